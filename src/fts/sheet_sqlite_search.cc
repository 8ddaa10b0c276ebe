// The search of the search store: parameter checks and the statement builder.
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "fts/sheet_sqlite.h"
#include "fts/sheet_sqlite_check.h"
#include "fts/token_processor.h"
#include "fts/utf8_text.h"

namespace {

struct SqlFree {
  void operator()(char* p) const { sqlite3_free(p); }
};
using SqlText = std::unique_ptr<char, SqlFree>;

constexpr const char* kTablePermUser = "perm_user";
constexpr const char* kTablePermGroup = "perm_group";
constexpr const char* kTableTagSheet = "tag_sheet";
constexpr const char* kTableMeta = "object_meta";

// The columns object_meta keeps beside each docid (the others are in the FTS table only).
bool IsMetaColumn(const std::string& column) {
  for (const char* c : {"object_id", "parent_id", "owner", "title", "ctime", "mtime", "atime"}) {
    if (column == c) return true;
  }
  return false;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// An ASCII letter or digit, whatever the process's locale says of other bytes.
bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII letters, digits and "_" only (the empty text too).
bool IsPlainName(const std::string& text) {
  for (unsigned char c : text) {
    if (!(IsAsciiAlnum(c) || c == '_')) return false;
  }
  return true;
}

// A uid in decimal: digits only, within 32 bits.
bool IsUidText(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (unsigned char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::strtoull(text.c_str(), nullptr, 10) <= 0xFFFFFFFFULL;
}

// ASCII upper case of a plain name.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Whether FTS4's default tokenizer keeps something of the word: it splits at every ASCII byte
// but letters and digits, and keeps every byte of a non-ASCII character.
bool HasTokenByte(const std::string& word) {
  for (unsigned char c : word) {
    if (c >= 0x80 || IsAsciiAlnum(c)) return true;
  }
  return false;
}

// " OR "-joined "column=value" conditions, each value quoted. Null when formatting failed.
bool AppendEqualsAny(std::string& strSql, const char* column,
                     const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    SqlText part(sqlite3_mprintf("%s%s=%Q", i == 0 ? "" : " OR ", column, values[i].c_str()));
    if (!part) return false;
    strSql += part.get();
  }
  return true;
}

struct FillState {
  std::vector<TABVALE_SHEET>* result;
};

int fillList(void* arg, int nColumns, char** values, char** names) {
  auto* state = static_cast<FillState*>(arg);
  for (int i = 0; i < nColumns; ++i) {
    if (names[i] != nullptr && std::strcmp(names[i], "object_id") == 0) {
      TABVALE_SHEET sheet;
      sheet.object_id = values[i] != nullptr ? values[i] : "";
      state->result->push_back(std::move(sheet));
      break;
    }
  }
  return 0;
}

}  // namespace

namespace zoltsh::fts {

std::string BuildMatchQuery(const std::string& strProcessed, size_t* pnWords) {
  std::istringstream in(strProcessed);
  std::vector<std::string> words;
  std::string word;
  bool lastKept = false;
  while (in >> word) {
    // Inside a phrase "^" still anchors a token to the start of the column and "*" still makes
    // the token before it a prefix: both are mere separators here. A double quote would end the
    // phrase (a full-width one becomes ASCII in the token processing): a separator too.
    for (char& c : word) {
      if (c == '^' || c == '*' || c == '"') c = ' ';
    }
    const size_t first = word.find_first_not_of(' ');
    word = first == std::string::npos ? ""
                                      : word.substr(first, word.find_last_not_of(' ') + 1 - first);
    lastKept = HasTokenByte(word);
    if (lastKept) words.push_back(word);
  }
  if (pnWords != nullptr) *pnWords = words.size();
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back('"');
    out += words[i];
    // The last word of the text is a prefix; a dropped last word takes its "*" along.
    if (i + 1 == words.size() && lastKept) out.push_back('*');
    out.push_back('"');
  }
  return out;
}

std::string GroupIdList(const Json::Value& jsGid) {
  std::string list = ZOLTDriveObjectEscapeStringArray(jsGid);
  if (list.size() < 3 || list == "()") return "(NULL)";
  return list;
}

}  // namespace zoltsh::fts

int TabvaleSheetSQLite::sheetFTS(const std::string& strQuery, std::vector<TABVALE_SHEET>& vResult,
                                 const std::string& strWhere, const std::string& strUserID,
                                 const std::vector<std::string>& vParentIDs,
                                 const std::vector<std::string>& vTagIDs, uint64_t ctimeFrom,
                                 uint64_t ctimeTo, uint64_t mtimeFrom, uint64_t mtimeTo,
                                 const std::string& strOrderBy, const std::string& strCompare,
                                 int offset, int limit, const std::string& strOwner) {
  return sheetGetPrivate(strQuery, vResult, strWhere, "MATCH", strUserID, vParentIDs, vTagIDs,
                         ctimeFrom, ctimeTo, mtimeFrom, mtimeTo, strOrderBy, strCompare, offset,
                         limit, strOwner);
}

int TabvaleSheetSQLite::sheetGetPrivate(
    const std::string& strQuery, std::vector<TABVALE_SHEET>& vResult, const std::string& strWhere,
    const std::string& strMatchType, const std::string& strUserID,
    const std::vector<std::string>& vParentIDs, const std::vector<std::string>& vTagIDs,
    uint64_t ctimeFrom, uint64_t ctimeTo, uint64_t mtimeFrom, uint64_t mtimeTo,
    const std::string& strOrderBy, const std::string& strCompare, int offset, int limit,
    const std::string& strOwner) {
  const std::string strTable = getTableName();
  vResult.clear();

  // Every text goes into the statement as a C string: one holding a NUL would be cut short there
  // and ask for something else.
  bool anyNul = HasNul(strQuery) || HasNul(strUserID) || HasNul(strOwner);
  for (const std::string& id : vParentIDs) anyNul = anyNul || HasNul(id);
  for (const std::string& id : vTagIDs) anyNul = anyNul || HasNul(id);
  if (ZOLTSH_FAIL_SET(anyNul, ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;

  // Names that become part of the statement.
  if (!IsPlainName(strWhere) || !IsPlainName(strOrderBy) || !IsPlainName(strCompare)) {
    ZOLTSH_LOG_ERR("IllegalStr: %s, %s, %s", strWhere.c_str(), strOrderBy.c_str(),
                   strCompare.c_str());
    ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "IllegalStr");
    return SHEETSQLITE_ERR;
  }
  if (strMatchType != "MATCH" && strMatchType != "=") {
    ZOLTSH_LOG_ERR("strMatchType must be MATCH or =");
    ZOLTSHErrSetEx(ZOLTSH_ERR_BAD_PARAMETER, ZOLTSH_FILE, __LINE__, "strMatchType");
    return SHEETSQLITE_ERR;
  }
  if (!strWhere.empty() && !IsColumnName(strWhere)) {
    ZOLTSH_LOG_ERR("strWhere is not a valid column name: %s", strWhere.c_str());
    ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "strWhere");
    return SHEETSQLITE_ERR;
  }
  if (!strOrderBy.empty() && !IsColumnName(strOrderBy)) {
    ZOLTSH_LOG_ERR("strOrderBy is not a valid column name: %s", strOrderBy.c_str());
    ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "strOrderBy");
    return SHEETSQLITE_ERR;
  }
  if (!strCompare.empty() && Upper(strCompare) != "ASC" && Upper(strCompare) != "DESC") {
    ZOLTSH_LOG_ERR("strCompare must be ASC or DESC: %s", strCompare.c_str());
    ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "strCompare");
    return SHEETSQLITE_ERR;
  }
  // The user id picks the user's groups: anything but a uid would pick someone else's.
  if (!strUserID.empty() && !IsUidText(strUserID)) {
    ZOLTSH_LOG_ERR("strUserID is not a valid user id: %s", strUserID.c_str());
    ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "strUserID");
    return SHEETSQLITE_ERR;
  }

  // The search text: without double quotes, processed like the stored tokens.
  std::string strProcessed;
  for (char c : strQuery) {
    if (c != '"') strProcessed.push_back(c);
  }
  if (!strQuery.empty() && strProcessed.empty()) return SHEETSQLITE_OK;
  std::string strMatch;
  if (!strProcessed.empty()) {
    if (!ZOLT_SH_TokenProcessor::ProcessQuery(strProcessed)) {
      // The steps appended their frames to whatever the stack held: this failure starts here.
      ZOLTSH_LOG_ERR("ProcessQuery %s failed", strQuery.c_str());
      ZOLTSHErrSetEx(ZOLTSH_ERR_SEARCH, ZOLTSH_FILE, __LINE__, "ProcessQuery failed");
      return SHEETSQLITE_ERR;
    }
    // The indexed words are folded to lower case beyond ASCII too (fts/fts_analyzer.h).
    zoltsh::fts::FoldCase(strProcessed);
    if (strMatchType == "MATCH") {
      size_t nWords = 0;
      strMatch = zoltsh::fts::BuildMatchQuery(strProcessed, &nWords);
      // Nothing searchable is left (only symbols): nothing matches.
      if (nWords == 0) return SHEETSQLITE_OK;
      if (nWords > kMaxQueryWords) {
        ZOLTSH_LOG_ERR("too many search words: %zu", nWords);
        ZOLTSHErrSetEx(ZOLTSH_ERR_USER_INPUT, ZOLTSH_FILE, __LINE__, "too many search words");
        return SHEETSQLITE_ERR;
      }
    } else {
      strMatch = strProcessed + "*";
    }
  }

  // The statement starts from object_meta, which holds each document's docid and the fields
  // filtered and sorted on; the FTS table gives only the docids that match, so no document's
  // text is read unless the order asks for one of the columns kept only there.
  const std::string strMeta = kTableMeta;
  std::string strSql = "SELECT " + strMeta + ".object_id FROM " + strMeta + " ";

  if (!strUserID.empty()) {
    Json::Value jsGid;
    if (ZOLTSH_FAIL_SET(
            !ZOLTDriveGetAllGID((uid_t)strtoull(strUserID.c_str(), NULL, 10), jsGid, true),
            ZOLTSH_ERR_SEARCH)) {
      return SHEETSQLITE_ERR;
    }
    SqlText szPerm(sqlite3_mprintf(
        " INNER JOIN (SELECT object_id FROM %s WHERE user_id=%Q UNION SELECT object_id FROM %s ",
        kTablePermUser, strUserID.c_str(), kTablePermGroup));
    if (ZOLTSH_FAIL_SET(!szPerm, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szPerm.get();
    strSql += " WHERE group_id IN " + zoltsh::fts::GroupIdList(jsGid) + ") AS permission " +
              " ON permission.object_id = " + strMeta + ".object_id ";
  }

  if (!vTagIDs.empty()) {
    std::string strTagCond;
    const std::string column = std::string(kTableTagSheet) + ".tag_object_id";
    if (ZOLTSH_FAIL_SET(!AppendEqualsAny(strTagCond, column.c_str(), vTagIDs), ZOLTSH_ERR_ALLOC)) {
      return SHEETSQLITE_ERR;
    }
    SqlText szTag(sqlite3_mprintf(" INNER JOIN %s on ((%s) AND %s.object_id=%s.object_id) ",
                                  kTableTagSheet, strTagCond.c_str(), kTableTagSheet,
                                  strMeta.c_str()));
    if (ZOLTSH_FAIL_SET(!szTag, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szTag.get();
  }

  const std::string strOrder = strOrderBy.empty() ? "ctime" : strOrderBy;
  const bool orderInMeta = IsMetaColumn(strOrder);
  if (!orderInMeta) {
    strSql += " INNER JOIN " + strTable + " ON " + strTable + ".docid = " + strMeta + ".docid ";
  }

  if (!strProcessed.empty()) {
    const std::string strColumn = strWhere.empty() ? strTable : strTable + "." + strWhere;
    // With a user, the documents the user may see lead and each is looked up among the matches
    // ("+": the docids of the matches are not used to look documents up); without one, the
    // matches lead.
    SqlText szWhere(sqlite3_mprintf(" WHERE %s%s.docid IN (SELECT docid FROM %s WHERE %s %s %Q) ",
                                    strUserID.empty() ? "" : "+", strMeta.c_str(), strTable.c_str(),
                                    strColumn.c_str(), strMatchType.c_str(), strMatch.c_str()));
    if (ZOLTSH_FAIL_SET(!szWhere, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szWhere.get();
  } else {
    strSql += " WHERE 1 ";
  }

  if (!vParentIDs.empty()) {
    std::string strParentCond;
    const std::string column = strMeta + ".parent_id";
    if (ZOLTSH_FAIL_SET(!AppendEqualsAny(strParentCond, column.c_str(), vParentIDs),
                        ZOLTSH_ERR_ALLOC)) {
      return SHEETSQLITE_ERR;
    }
    strSql += " AND (" + strParentCond + ")";
  }

  if (ctimeFrom != 0 && ctimeTo != 0) {
    SqlText szTime(sqlite3_mprintf(" AND %s.ctime BETWEEN %llu AND %llu ", strMeta.c_str(),
                                   static_cast<unsigned long long>(ctimeFrom),
                                   static_cast<unsigned long long>(ctimeTo)));
    if (ZOLTSH_FAIL_SET(!szTime, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szTime.get();
  }
  if (mtimeFrom != 0 && mtimeTo != 0) {
    SqlText szTime(sqlite3_mprintf(" AND %s.mtime BETWEEN %llu AND %llu ", strMeta.c_str(),
                                   static_cast<unsigned long long>(mtimeFrom),
                                   static_cast<unsigned long long>(mtimeTo)));
    if (ZOLTSH_FAIL_SET(!szTime, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szTime.get();
  }

  if (!strOwner.empty() && !strUserID.empty() && (strOwner == "self" || strOwner == "other")) {
    SqlText szOwner(sqlite3_mprintf(strOwner == "self" ? " AND %s.owner=%Q " : " AND %s.owner!=%Q ",
                                    strMeta.c_str(), strUserID.c_str()));
    if (ZOLTSH_FAIL_SET(!szOwner, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
    strSql += szOwner.get();
  }

  // Only the tag join can give a document twice (once per matching tag).
  if (!vTagIDs.empty()) strSql += " GROUP BY " + strMeta + ".object_id";
  const std::string strDirection = strCompare.empty() ? "DESC" : Upper(strCompare);
  strSql += " ORDER BY " + (orderInMeta ? strMeta : strTable) + "." + strOrder + " " + strDirection;
  if (strOrder != "ctime") strSql += ", " + strMeta + ".ctime DESC";
  strSql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);

  std::vector<TABVALE_SHEET> result;
  FillState state{&result};
  if (SHEETSQLITE_EXEC_FAILED(Exec(strSql.c_str(), fillList, &state, [&result] { result.clear(); }),
                              ZOLTSH_ERR_SEARCH)) {
    return SHEETSQLITE_ERR;
  }
  vResult.swap(result);
  return SHEETSQLITE_OK;
}
