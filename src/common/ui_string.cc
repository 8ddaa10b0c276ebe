// The package's interface strings by language (contract in common/zoltsh_common.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/zoltsh_common.h"
#include "common/zoltsh_log.h"
#include "core/zolt_config.h"
#include "core/zolt_root.h"

namespace {

constexpr size_t kMaxLanguage = 16;

// A language code names a folder: only letters, so it never leaves the strings folder.
bool PlainLanguage(const char* language) {
  size_t n = 0;
  for (const char* p = language; *p != '\0'; ++p, ++n) {
    const char c = *p;
    if (n >= kMaxLanguage || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return n > 0;
}

std::string StringsFile(const char* language) {
  char path[256];
  std::snprintf(path, sizeof(path), kZOLTSHStringsPath, language);
  return ZOLTRootPath(path);
}

// `text` cut to at most `max` bytes, never inside a UTF-8 character.
std::string Cut(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string ZOLTSHGetString(const char* language, const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return "";
  const char* lang = kZOLTSHDefaultLanguage;
  if (language != nullptr) {
    if (PlainLanguage(language)) {
      lang = language;
    } else {
      ZOLTSH_LOG_WARN("language code [%.32s] is not a plain code: using %s", language,
                      kZOLTSHDefaultLanguage);
    }
  }
  std::string file = StringsFile(lang);
  const int savedErrno = errno;
  if (::access(file.c_str(), R_OK) != 0) {
    file = StringsFile(kZOLTSHDefaultLanguage);
    if (::access(file.c_str(), R_OK) != 0) {
      errno = savedErrno;
      return "";
    }
  }
  errno = savedErrno;
  std::string value;
  if (!ZOLTConfigGetSectionKeyValue(file, section, key, &value)) {
    ZOLTSH_LOG_ERR("Failed to get text");
    return "";
  }
  return Cut(std::move(value), kZOLTSHMaxStringBytes);
}
