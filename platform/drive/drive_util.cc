/*
 * Resolves the stored files of an object's version, tests whether an object exists, stores and
 * reads a namespace's settings, and builds SQL IN-list text from JSON arrays. VersionOf is the
 * shared path: it checks ns and id, checks an optional version text, reads HEAD, then loads that
 * version's record and directory. The path functions then look in the record for the key or file
 * before building its path, so a name the version lacks fails even if a file by that name exists.
 * Every function but the two list builders opens a RootSection for its duration.
 */
#include "drive/drive_util.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drive/drive_error.h"
#include "drive/drive_fs.h"
#include "drive/drive_store.h"
#include "json/json_text.h"

using namespace zoltdrive;

namespace {

// The directory of version `version` of an object ("": the current one), and its record.
bool VersionOf(const std::string& ns, const std::string& id, const std::string& version,
               std::string& dir, Json::Value& meta) {
  std::string head;
  // Only the checks matter here: head is scratch space and is overwritten by ReadHead below.
  if (!ParseName(Json::Value(ns), "ns", head) || !ParseName(Json::Value(id), "id", head)) {
    return false;
  }
  std::string wanted;
  // The version goes through a one-member request so it gets the same check as a request's
  // "version"; text that is not a version name, such as "../1", fails here.
  if (!version.empty()) {
    Json::Value request(Json::objectValue);
    request["version"] = version;
    if (!ParseVersion(request, wanted)) return false;
  }
  if (!ReadHead(ns, id, head)) return false;
  if (wanted.empty()) wanted = head;
  // Passing head lets ReadMeta refuse a version numbered above HEAD, the leftover of a crashed
  // write.
  if (!ReadMeta(ns, id, wanted, head, meta)) return false;
  dir = VersionDir(ns, id, wanted);
  return true;
}

bool CurrentVersion(const std::string& ns, const std::string& id, std::string& dir,
                    Json::Value& meta) {
  return VersionOf(ns, id, "", dir, meta);
}

}  // namespace

bool ZOLTDriveGetTextPath(const std::string& ns, const std::string& id, const std::string& key,
                          std::string& path) {
  RootSection root;
  std::string dir;
  Json::Value meta;
  if (!CurrentVersion(ns, id, dir, meta)) return false;
  // Only the record's sorted text_keys list is consulted; the text file itself is not opened.
  if (Json::searchArrayIndex(meta["text_keys"], Json::Value(key)) == Json::kNotFound) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND,
                           "no text key \"" + key + "\" in \"" + id + "\"");
  }
  path = TextFile(dir, key);
  return true;
}

bool ZOLTDriveGetMetaBinaryPath(const std::string& ns, const std::string& id,
                                const std::string& name, std::string& path) {
  return ZOLTDriveGetMetaBinaryPath(ns, id, "", name, path);
}

bool ZOLTDriveGetMetaBinaryPath(const std::string& ns, const std::string& id,
                                const std::string& version, const std::string& name,
                                std::string& path) {
  RootSection root;
  std::string dir;
  Json::Value meta;
  if (!VersionOf(ns, id, version, dir, meta)) return false;
  // A record without a metabinary_info object reads as having no files.
  if (!meta["metabinary_info"].isObject() || !meta["metabinary_info"].isMember(name)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND,
                           "no metabinary \"" + name + "\" in \"" + id + "\"");
  }
  path = MetaBinaryFile(dir, name);
  return true;
}

bool ZOLTDriveIDIsExist(const std::string& ns, const std::string& id) {
  // Empty names return before a path is built and set no error code, unlike the ParseName checks
  // elsewhere.
  if (ns.empty() || id.empty()) return false;
  RootSection root;
  return ::access((ObjectDir(ns, id) + "/HEAD").c_str(), F_OK) == 0;
}

bool ZOLTDriveSettingsIndexSet(const std::string& ns, const Json::Value& settings) {
  RootSection root;
  std::string checked;
  if (!ParseName(Json::Value(ns), "ns", checked)) return false;
  const std::string dir = NsDir(ns);
  if (!MakeDirs(dir) ||
      !ReplaceFile(dir, "settings.json", Json::toString(settings), "settings-staged")) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot store the settings of \"" + ns +
                                                  "\": " + std::string(std::strerror(errno)));
  }
  return true;
}

bool ZOLTDriveSettingsIndexGet(const std::string& ns, Json::Value& settings) {
  RootSection root;
  std::string checked, error;
  if (!ParseName(Json::Value(ns), "ns", checked)) return false;
  const std::string path = NsDir(ns) + "/settings.json";
  if (!Json::fromFile(settings, path, &error)) {
    // Absence is reported only when the file is missing; an unreadable file or bad JSON is an I/O
    // error carrying the parser's message.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND, "no settings for \"" + ns + "\"");
    }
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot read " + path + ": " + error);
  }
  return true;
}

std::string ZOLTDriveObjectEscapeStringArray(const Json::Value& array) {
  std::string out = "(";
  bool first = true;
  if (array.isArray()) {
    for (const Json::Value& v : array) {
      std::string text;
      if (v.isString()) {
        text = v.asString();
      } else if (v.isIntegral() && !v.isBool()) {
        // Unsigned 64-bit is tried first so values above the signed range keep their value.
        text = v.isUInt64() ? std::to_string(v.asUInt64()) : std::to_string(v.asInt64());
      } else {
        continue;
      }
      if (text.find('\0') != std::string::npos) continue;
      if (!first) out.push_back(',');
      first = false;
      out.push_back('\'');
      for (char c : text) {
        // Doubling the quote keeps it inside the literal: b'c becomes 'b''c'.
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
      }
      out.push_back('\'');
    }
  }
  // No element was written, so "()" would be invalid SQL; "(NULL)" matches nothing.
  if (first) return "(NULL)";
  out.push_back(')');
  return out;
}

std::string ZOLTDriveObjectEscapeUIntArray(const Json::Value& array) {
  std::string out = "(";
  bool first = true;
  if (array.isArray()) {
    for (const Json::Value& v : array) {
      if (v.isBool()) continue;
      Json::UInt64 n = 0;
      // Negative numbers fail this test and fall to the skip below.
      if (v.isUInt64()) {
        n = v.asUInt64();
      } else if (v.isString()) {
        const std::string text = v.asString();
        // At most 19 digits always fits in 64 bits, so stoull cannot overflow; a 20-digit text is
        // skipped even when its value would fit.
        if (text.empty() || text.size() > 19 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
          continue;
        }
        n = std::stoull(text);
      } else {
        continue;
      }
      if (!first) out.push_back(',');
      first = false;
      out += std::to_string(n);
    }
  }
  if (first) return "(NULL)";
  out.push_back(')');
  return out;
}
