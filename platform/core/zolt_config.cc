/*
 * Reads values from plain key=value files and from INI files with [section] headers. Both readers
 * trim each line, skip blank and comment lines, split at the first '=' and compare the trimmed
 * key. They scan the whole file and keep the last match, dropping one pair of surrounding quotes.
 * ZOLTConfigKeyValueIs builds an exact comparison on ZOLTConfigGetKeyValue.
 */
#include "core/zolt_config.h"

#include <fstream>

namespace {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // A line of only whitespace trims to "".
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ZOLTConfigGetKeyValue(const std::string& path, const std::string& key, std::string* value) {
  std::ifstream in(path);
  if (!in) return false;
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    // Lines without '=' are skipped. For example, ` name = "x" ` matches key "name" and gives x.
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != key) continue;
    std::string v = Trim(t.substr(eq + 1));
    // Quotes are stripped only when both ends carry one; a lone `"` (size 1) stays as it is.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (value != nullptr) *value = v;
    // The loop goes on after a match, so a later line for the same key overwrites *value.
    found = true;
  }
  return found;
}

bool ZOLTConfigKeyValueIs(const std::string& path, const std::string& key,
                          const std::string& value) {
  std::string v;
  return ZOLTConfigGetKeyValue(path, key, &v) && v == value;
}

bool ZOLTConfigGetSectionKeyValue(const std::string& path, const std::string& section,
                                  const std::string& key, std::string* value) {
  std::ifstream in(path);
  if (!in) return false;
  bool found = false;
  bool inSection = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      // Each header turns matching on or off, so a section that appears twice is matched in both
      // places.
      inSection = Trim(t.substr(1, t.size() - 2)) == section;
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)) != key) continue;
    std::string v = Trim(t.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (value != nullptr) *value = v;
    found = true;
  }
  return found;
}
