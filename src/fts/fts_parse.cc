// Reading a spreadsheet's searchable text from its stored fields (contract in fts/fts_parse.h).
#include "fts/fts_parse.h"

#include <fcntl.h>
#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/runas.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "fts/value_handler.h"
#include "json/json_text.h"

namespace zoltsh::fts {

namespace {

// Every field and sheet file is looked up in this Drive namespace.
constexpr const char* kNamespace = "Tabvale";
constexpr size_t kReadBuffer = 65536;

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a stored file for reading, as root.
File OpenAsRoot(const std::string& path) {
  // The descriptor is opened inside the switch to root, and the FILE wraps it afterwards; when the
  // switch fails, nothing is opened and an empty File is returned.
  int fd = -1;
  IF_RUN_AS(0, 0) { fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
  else {
    ZOLTSH_LOG_ERR("Failed to get permission");
    return File();
  }
  if (fd < 0) return File();
  FILE* fp = ::fdopen(fd, "rb");
  // When fdopen fails, the bare descriptor is closed here because no FILE owns it; the null File
  // then signals failure, and errno still holds the cause for the caller's "%m".
  if (fp == nullptr) ::close(fd);
  return File(fp);
}

// The value of text field `key` of the object, read from its file. False when the field is
// missing or its file does not parse (logged).
bool ReadTextField(const std::string& strObjectId, const std::string& key, Json::Value& value) {
  std::string path;
  bool found = false;
  IF_RUN_AS(0, 0) { found = ZOLTDriveGetTextPath(kNamespace, strObjectId, key, path); }
  else {
    ZOLTSH_LOG_ERR("Failed to get permission");
    return false;
  }
  if (!found) {
    ZOLTSH_LOG_ERR("Failed to get path %s [%s]", strObjectId.c_str(), key.c_str());
    return false;
  }
  File fp = OpenAsRoot(path);
  if (!fp) {
    ZOLTSH_LOG_ERR("Failed to open file: %s %m", path.c_str());
    // errno is cleared once "%m" has been logged, so later code does not see this stale error.
    errno = 0;
    return false;
  }
  std::string content;
  // The whole field file is read into memory in 64 KiB pieces; fread returning 0 ends the loop at
  // end of file and also on a read error.
  std::vector<char> buffer(kReadBuffer);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), fp.get())) > 0)
    content.append(buffer.data(), n);
  if (!Json::fromString(value, content)) {
    ZOLTSH_LOG_ERR("Failed to parse field %s of %s", key.c_str(), strObjectId.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool ParseSheet(const std::string& strPath, std::string& strText) {
  File fp = OpenAsRoot(strPath);
  if (!fp) {
    ZOLTSH_LOG_ERR("Failed to open file: %s %m", strPath.c_str());
    errno = 0;
    return false;
  }
  std::vector<char> buffer(kReadBuffer);
  rapidjson::FileReadStream stream(fp.get(), buffer.data(), buffer.size());
  ValueHandler handler(strText);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  // The warning about left-out values is logged even when the parse below fails.
  if (handler.skippedValues() > 0) {
    ZOLTSH_LOG_WARN("%zu cell values of %s are neither texts, numbers nor booleans: left out",
                    handler.skippedValues(), strPath.c_str());
  }
  if (!result.IsError()) return true;
  // kParseErrorTermination means the handler stopped the reader. That counts as success only when
  // the handler reached kDone (the end of "cells"); a stop anywhere else is an error.
  if (result.Code() == rapidjson::kParseErrorTermination &&
      handler.state() == ValueHandler::kDone) {
    return true;
  }
  ZOLTSH_LOG_ERR("Failed to parse sheet: %s %s", strPath.c_str(),
                 rapidjson::GetParseError_En(result.Code()));
  return false;
}

bool Parse(const std::string& strObjectId, std::string& strText) {
  Json::Value title;
  // A missing or non-text title is not fatal. In that case strText keeps what the caller passed,
  // and the sheets are still appended.
  if (ReadTextField(strObjectId, "title", title) && title.isString()) strText = title.asString();

  Json::Value index;
  if (!ReadTextField(strObjectId, "index", index)) return false;
  if (!index.isObject()) {
    ZOLTSH_LOG_ERR("index of %s is not an object", strObjectId.c_str());
    return false;
  }
  const Json::Value& sheets = index["sheets"];
  // An index without "sheets" still gives true, with the title alone.
  if (!sheets.isObject()) {
    ZOLTSH_LOG_WARN("index of %s has no sheets", strObjectId.c_str());
    return true;
  }
  for (auto it = sheets.begin(); it != sheets.end(); ++it) {
    const Json::Value& sheet = *it;
    const std::string sheetId = it.name();
    // Only an explicit boolean true "deleted" skips a sheet. An entry that is not an object is
    // still read by its key, with an empty title.
    if (sheet.isObject() && sheet["deleted"].isBool() && sheet["deleted"].asBool()) continue;
    std::string path;
    bool found = false;
    // There is no else branch here: a failed switch to root leaves found false and is logged like
    // a missing field.
    IF_RUN_AS(0, 0) { found = ZOLTDriveGetTextPath(kNamespace, strObjectId, sheetId, path); }
    if (!found) {
      ZOLTSH_LOG_ERR("Failed to get text path: %s %s", strObjectId.c_str(), sheetId.c_str());
      continue;
    }
    std::string cells;
    if (!ParseSheet(path, cells)) {
      ZOLTSH_LOG_ERR("Failed to parse: %s", path.c_str());
      continue;
    }
    const Json::Value& sheetTitle =
        sheet.isObject() ? sheet["title"] : Json::Value::nullSingleton();
    // Example: title "Budget" and a sheet titled "Q1" give "Budget Q1 " followed by that sheet's
    // cell text; a second sheet appends " its title " and its cells again.
    strText += " ";
    if (sheetTitle.isString()) strText += sheetTitle.asString();
    strText += " ";
    strText += cells;
  }
  return true;
}

}  // namespace zoltsh::fts
