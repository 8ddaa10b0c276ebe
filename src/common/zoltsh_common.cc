// Names and ids of users and groups (contract in common/zoltsh_common.h).
#include "common/zoltsh_common.h"

#include <map>

#include "account/zolt_user.h"
#include "common/runas.h"
#include "common/zoltsh_log.h"
#include "drive/drive_util.h"

namespace {

constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);

// A process-wide uid-to-gid map filled by ZOLTSHGetGID(user, uid, gid); entries are never removed.
std::map<uid_t, gid_t>& GidCache() {
  static std::map<uid_t, gid_t> cache;
  return cache;
}

}  // namespace

std::string ZOLTSHGetUsername(uid_t uid) {
  // uid -1 is the anonymous requester. Any other uid gets whatever name ZOLTDriveGetUserName
  // writes, and the result stays "" if it writes none.
  if (uid == kNoUid) return kZOLTSHAnonymous;
  std::string name;
  ZOLTDriveGetUserName(uid, name);
  return name;
}

std::string ZOLTSHGetGroupName(gid_t gid) {
  if (gid == kNoGid) return kZOLTSHAnonymous;
  std::string name;
  ZOLTDriveGetGroupName(gid, name);
  return name;
}

uid_t ZOLTSHGetUID(const std::string& name) {
  if (name.empty()) return kNoUid;
  ZOLTUserInfo info;
  bool ok = false;
  ENTERCriticalSection;
  ok = ZOLTUserGet(name, &info);
  LEAVECriticalSection;
  if (!ok) {
    ZOLTSH_LOG_ERR("ZOLTUserGet(%s) failed. [0x%04X %s:%d]", name.c_str(), ZOLTErrCodeGet(),
                   ZOLTErrFileGet(), ZOLTErrLineGet());
    return kNoUid;
  }
  return info.uid;
}

gid_t ZOLTSHGetGID(const std::string& name) {
  if (name.empty()) return kNoGid;
  gid_t gid = kNoGid;
  bool ok = false;
  ENTERCriticalSection;
  ok = ZOLTGroupGetGID(name, &gid);
  LEAVECriticalSection;
  // Unlike ZOLTSHGetUID, a failed group lookup is not logged.
  return ok ? gid : kNoGid;
}

bool ZOLTSHGetGID(const std::string& user, uid_t uid, gid_t& gid) {
  if (uid == kNoUid) return false;
  auto& cache = GidCache();
  // A cached gid is returned without asking the platform. The key is uid alone, so a later call
  // with the same uid and another user name gets this gid.
  if (auto it = cache.find(uid); it != cache.end()) {
    gid = it->second;
    return true;
  }
  uid_t foundUid = kNoUid;
  gid_t foundGid = kNoGid;
  bool ok = false;
  ENTERCriticalSection;
  ok = ZOLTUserGetUGID(user, &foundUid, &foundGid);
  LEAVECriticalSection;
  if (!ok) {
    ZOLTSH_LOG_ERR("ZOLTUserGetUGID(%s) failed. [0x%04X %s:%d]", user.c_str(), ZOLTErrCodeGet(),
                   ZOLTErrFileGet(), ZOLTErrLineGet());
    return false;
  }
  // The platform's gid is stored under the caller's uid; the uid that the platform reports is not
  // used.
  cache[uid] = foundGid;
  gid = foundGid;
  return true;
}
