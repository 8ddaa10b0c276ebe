// Permission evaluation from the catalogue's permission rows (contract in common/zoltsh_perm.h).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account/zolt_user.h"
#include "common/db_connect.h"
#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "common/zoltsh_perm.h"
#include "drive/drive_util.h"
#include "webapi/cgi.h"

namespace {

// The all-ones 32-bit uid, used for a caller who is not signed in. ParseId rejects ids equal to
// it.
constexpr unsigned kNoUid = 4294967295u;

// A level column: one of the three levels, else false (a row of any other level grants nothing).
bool ParseLevel(const char* text, int& level) {
  // Null or empty text is no level, not level 0.
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // errno is cleared first so that an ERANGE comes from this call alone, and cleared again
  // afterwards so callers see no leftover. The check on end rejects trailing text such as "100x".
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  const bool ok = errno == 0 && *end == '\0';
  errno = 0;
  // Only exactly 100, 200 or 300 is accepted. "150" or "0" return false and leave level untouched.
  if (!ok ||
      (v != kZOLTSHPermLevelRead && v != kZOLTSHPermLevelWrite && v != kZOLTSHPermLevelOwner)) {
    return false;
  }
  level = static_cast<int>(v);
  return true;
}

// An id column or list element: a decimal uid or gid below 4294967295.
bool ParseId(const std::string& text, unsigned& id) {
  // The text must be digits only and at most ten of them, so strtoull cannot overflow. Texts such
  // as "-1", "+1" and " 5" fail on the sign or space.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v >= kNoUid) return false;
  id = static_cast<unsigned>(v);
  return true;
}

bool ParseId(const Json::Value& value, unsigned& id) {
  if (value.isString()) return ParseId(value.asString(), id);
  // A number must be a non-negative integer that fits in 32 bits and is not the not-signed-in uid.
  // Booleans are refused.
  if (!value.isIntegral() || value.isBool() || !value.isUInt() || value.asUInt() == kNoUid) {
    return false;
  }
  id = value.asUInt();
  return true;
}

// The public row's level (untouched without a row), whoever owns the spreadsheet.
bool QueryPublicLevel(ZOLTDBConn* pConn, const std::string& objectId, int& level) {
  // The object id fills the single @ZOLT:VAR slot. A null statement means the builder refused it
  // and is recorded as 1009.
  ZOLTDBSqlPtr szEscape(ZOLTDBTemplateBuild(
      pConn, "SELECT perm FROM perm_public WHERE object_id='@ZOLT:VAR'", {objectId}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szEscape.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  // Only the first row is read. A missing row, or a level other than the three, leaves level as
  // the caller set it and still returns true.
  const int row = ZOLTDBFetchRow(pResult.get());
  int found = 0;
  if (row >= 0 && ParseLevel(ZOLTDBFetchField(pResult.get(), row, "perm"), found)) level = found;
  return true;
}

// readable is always true because an entry is written only for a level of at least read. swap
// replaces any earlier entry under the same key.
void SetEntry(Json::Value& out, const std::string& key, bool writable) {
  Json::Value entry(Json::objectValue);
  entry["readable"] = true;
  entry["writable"] = writable;
  out[key].swap(entry);
}

// Runs `statement` (its one "@ZOLT:VAR" is the object id) and reads each row's `idColumn` and
// "perm" into `rows`, skipping rows whose id or level cannot be read. False, with the failure
// recorded (1009 for the template, 1000 for the statement), when it could not run.
bool QueryLevels(ZOLTDBConn* pConn, const std::string& statement, const std::string& objectId,
                 const char* idColumn, std::vector<std::pair<unsigned, int>>& rows) {
  ZOLTDBSqlPtr szEscape(ZOLTDBTemplateBuild(pConn, statement.c_str(), {objectId}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szEscape.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  // Rows are fetched until the index goes negative. A row whose id is null or not a uid, or whose
  // level is not one of the three, is dropped without failing the query.
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* idText = ZOLTDBFetchField(pResult.get(), row, idColumn);
    unsigned id = 0;
    int level = 0;
    if (idText != nullptr && ParseId(std::string(idText), id) &&
        ParseLevel(ZOLTDBFetchField(pResult.get(), row, "perm"), level)) {
      rows.emplace_back(id, level);
    }
  }
  return true;
}

}  // namespace

bool ZOLTSHGetPerm(const std::string& objectId, unsigned uid, std::string& perm) {
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  ZOLTDBSqlPtr szEscape;
  // A caller who is not signed in reads only the public row.
  if (uid == kNoUid) {
    szEscape.reset(ZOLTDBTemplateBuild(
        pConn, "SELECT perm FROM perm_public WHERE object_id = '@ZOLT:VAR' LIMIT 1;", {objectId}));
  } else {
    Json::Value jsGid;
    const unsigned requester = uid;
    // The third argument true includes the users group in the list. A failure to get the list is
    // recorded as 1006.
    if (ZOLTSH_FAIL_SET(!ZOLTDriveGetAllGID(requester, jsGid, true), ZOLTSH_ERR_USER_INPUT)) {
      return false;
    }
    // Each branch of the union gives at most one row for the object: the user's own row, the
    // highest of his groups' rows, and the public row. The outer MAX keeps the highest. Example:
    // own 100, a group 200, no public row gives 200, which is "rw".
    const std::string tmpl =
        "SELECT MAX(perm) as perm FROM ("
        "(SELECT object_id, perm FROM perm_user WHERE uid=@ZOLT:LLINT AND "
        " object_id='@ZOLT:VAR' "
        " LIMIT 1) "
        " UNION (SELECT object_id, max(perm) FROM perm_group WHERE "
        " object_id='@ZOLT:VAR' "
        " AND gid IN " +
        ZOLTDriveObjectEscapeUIntArray(jsGid) +
        " GROUP BY object_id)"
        " UNION (SELECT object_id, perm FROM perm_public WHERE "
        " object_id='@ZOLT:VAR' "
        " LIMIT 1)) AS permission GROUP BY object_id";
    // Arguments fill the placeholders in order: uid into @ZOLT:LLINT, then the object id into each
    // of the three @ZOLT:VAR slots. The gid list is already spliced in, escaped.
    szEscape.reset(ZOLTDBTemplateBuild(pConn, tmpl.c_str(), {uid, objectId, objectId, objectId}));
  }
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szEscape.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  // The connection is closed before the rows are read; they stay in pResult.
  ZOLTSHCloseConn(pConn);
  const int row = ZOLTDBFetchRow(pResult.get());
  int level = 0;
  // No row means no permission. That gives false with nothing recorded on the error stack.
  if (row < 0 || !ParseLevel(ZOLTDBFetchField(pResult.get(), row, "perm"), level)) return false;
  return ZOLTSHGetPermFromLevel(level, perm);
}

bool ZOLTSHHasTabvalePriv(unsigned uid, bool useClientIp) {
  bool held = false;
  // The account files are root's: the whole question is asked as root.
  ENTERCriticalSection;
  ZOLTUserInfo* raw = nullptr;
  if (!ZOLTUserGetByUID(static_cast<uid_t>(uid), &raw)) {
    ZOLTSH_LOG_ERR("ZOLTUserGetByUID(%u) failed. [0x%04X %s:%d]", uid, ZOLTErrCodeGet(),
                   ZOLTErrFileGet(), ZOLTErrLineGet());
  } else {
    ZOLTUserInfoPtr user(raw);
    // Without useClientIp, the privilege is asked for the loopback address.
    std::string address = "127.0.0.1";
    // Any nonzero answer from the expiry check denies, whatever the account's grants.
    if (ZOLTUserIsExpired(user.get()) != 0) {
      held = false;
    } else if (useClientIp && !ZOLTCgiGetRemoteAddr(address, 64)) {
      ZOLTSH_LOG_ERR("Failed to get Client IP");
    } else {
      // Only an answer of exactly 1 grants; any other value denies.
      held = ZOLTPrivUserHas(user->name, kZOLTSHAppPrivilege, address) == 1;
    }
  }
  // The section is left on every path, including a failed lookup.
  LEAVECriticalSection;
  return held;
}

bool ZOLTSHGetPublicPerm(const std::string& objectId, unsigned owner, int& level) {
  // The privilege is checked first, so a share by an owner who may not use the application is
  // ignored and no connection is opened.
  if (!ZOLTSHHasTabvalePriv(owner, false)) return false;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  const bool ok = QueryPublicLevel(pConn, objectId, level);
  ZOLTSHCloseConn(pConn);
  return ok;
}

bool ZOLTSHGetGroupPerm(const std::string& objectId, std::map<unsigned, int>& levels) {
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  std::vector<std::pair<unsigned, int>> rows;
  if (!QueryLevels(pConn, "SELECT gid, perm FROM perm_group WHERE object_id='@ZOLT:VAR' ", objectId,
                   "gid", rows)) {
    return false;
  }
  // levels is not cleared first, so entries for gids that have no row here remain.
  for (const auto& [gid, level] : rows) levels[gid] = level;  // a later row replaces
  ZOLTSHCloseConn(pConn);
  return true;
}

bool ZOLTSHGetPerm(const std::string& objectId, unsigned owner, bool readOnly,
                   const Json::Value& uids, Json::Value& out) {
  // out is reset first, so after a failure it may be empty or only partly filled.
  out = Json::Value(Json::objectValue);
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;

  // The users asked about, each once; elements that name no user are left out.
  Json::Value jsUid(Json::arrayValue);
  std::map<unsigned, int> userLevels;
  for (const Json::Value& element : uids) {
    unsigned uid = 0;
    // Duplicates and unreadable elements are dropped. Example: [5, "5", "x", -1] gives the single
    // uid 5.
    if (!ParseId(element, uid) || userLevels.count(uid) != 0) continue;
    // Each requested user starts at 0, so rows for users who were not asked about are ignored
    // below.
    userLevels[uid] = 0;
    jsUid.append(uid);
  }

  // A public share counts only while its owner may use the application; an owner who may not
  // (expired, denied) leaves the users' own and group rows in force.
  int iPublicLevel = 0;
  // ZOLTSHGetPublicPerm returns false when the owner lacks the privilege. Calling it only when the
  // privilege holds keeps a denied owner from failing the whole evaluation.
  if (ZOLTSHHasTabvalePriv(owner, false)) {
    if (ZOLTSH_FAIL_SET(!ZOLTSHGetPublicPerm(objectId, owner, iPublicLevel),
                        ZOLTSH_ERR_OPERATION_FAILED)) {
      return false;
    }
  }
  // A public "owner" row, or any other level, counts as no public share.
  if (iPublicLevel != kZOLTSHPermLevelRead && iPublicLevel != kZOLTSHPermLevelWrite) {
    iPublicLevel = 0;
  }
  if (iPublicLevel == kZOLTSHPermLevelRead) SetEntry(out, kZOLTSHPublicKey, false);

  std::map<unsigned, int> mGidLevels;
  // With a public "rw" share, mGidLevels stays empty, so the per-user group scan below is skipped
  // too.
  if (iPublicLevel == kZOLTSHPermLevelWrite) {
    SetEntry(out, kZOLTSHPublicKey, !readOnly);
  } else {
    if (ZOLTSH_FAIL_SET(!ZOLTSHGetGroupPerm(objectId, mGidLevels), ZOLTSH_ERR_OPERATION_FAILED)) {
      return false;
    }
    // Only the object id goes through the template slot. The uid list is escaped and spliced into
    // the statement text.
    const std::string tmpl =
        "SELECT uid, perm FROM perm_user WHERE object_id='@ZOLT:VAR' AND uid IN " +
        ZOLTDriveObjectEscapeUIntArray(jsUid);
    std::vector<std::pair<unsigned, int>> rows;
    if (!QueryLevels(pConn, tmpl, objectId, "uid", rows)) return false;
    for (const auto& [uid, level] : rows) {
      auto at = userLevels.find(uid);
      // Only requested users are updated, each keeping the highest of his rows.
      if (at != userLevels.end() && level > at->second) at->second = level;
    }
  }
  ZOLTSHCloseConn(pConn);

  // The effective level is the highest of the public level, the user's own row and each of his
  // groups' rows. Example: public 100, own 0, a group at 200 gives 200, so writable unless
  // readOnly.
  for (const auto& [uid, ownLevel] : userLevels) {
    int level = iPublicLevel;
    if (ownLevel > level) level = ownLevel;
    // The group lookup is skipped once write is reached, or when the spreadsheet has no group
    // rows. A failed lookup leaves the level as it is.
    if (level < kZOLTSHPermLevelWrite && !mGidLevels.empty()) {
      Json::Value jsGid;
      if (ZOLTDriveGetAllGID(uid, jsGid, true)) {
        for (const Json::Value& gidValue : jsGid) {
          unsigned gid = 0;
          if (!ParseId(gidValue, gid)) continue;
          auto it = mGidLevels.find(gid);
          if (it == mGidLevels.end()) continue;
          if (it->second > level) level = it->second;
          // Write already decides the entry, since owner level is also reported as writable, so
          // the scan stops early.
          if (level >= kZOLTSHPermLevelWrite) break;
        }
      }
    }
    const std::string key = std::to_string(uid);
    // Owner level 300 also lands here, so entries report only read and write, never ownership.
    if (level >= kZOLTSHPermLevelWrite) {
      SetEntry(out, key, !readOnly);
    } else if (level == kZOLTSHPermLevelRead) {
      SetEntry(out, key, false);
    }
  }
  return true;
}
