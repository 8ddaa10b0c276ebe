/*
 * Changes and restores the process's effective uid, gid and supplementary groups. RootSection
 * raises the effective ids to root for a scope and restores the saved uid, gid and sorted groups
 * on Leave or destruction. __ switches to a given uid/gid or named account for a scope, taking the
 * target account's groups when it is a non-root user, and restores in its destructor. uid and gid
 * changes go through setresuid/setresgid on the effective id only, so root can be regained later.
 * Failures go to syslog under the auth facility; OrThrow turns a failed switch into runas_error,
 * and ZOLTSHSetEUGID switches without any restore.
 */
#include "common/runas.h"

#include <grp.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "account/account.h"
#include "common/zoltsh_log.h"

namespace {

// As setresuid/setresgid arguments these leave that id unchanged; as a target they mean "keep the
// current one".
constexpr uid_t kNoUid = static_cast<uid_t>(-1);
constexpr gid_t kNoGid = static_cast<gid_t>(-1);
constexpr int kAuthErr = LOG_AUTH | LOG_ERR;

// getgroups(0) gives the count and a second call fills the vector; a failed second call yields an
// empty list. Sorting lets SameGroups compare with == whatever order the kernel returns.
std::vector<gid_t> CurrentGroups() {
  int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  if (n > 0) {
    n = ::getgroups(n, groups.data());
    groups.resize(n > 0 ? n : 0);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

bool SameGroups(const std::vector<gid_t>& sortedSaved) { return CurrentGroups() == sortedSaved; }

// The supplementary groups of the account `name` with primary group `gid`: its groups in the
// system's account database when it is there, else those of the appliance's account files; `gid`
// is always one of them.
std::vector<gid_t> AccountGroups(const char* name, gid_t gid) {
  std::vector<gid_t> groups;
  if (name != nullptr && *name != '\0') {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      // Starts with 32 slots. When getgrouplist reports too few, it stores the needed count in
      // want, so the next try uses that count or doubles. After 4 failed tries groups is empty and
      // only gid is added below.
      int n = 32;
      for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(n);
        int want = n;
        if (::getgrouplist(name, gid, groups.data(), &want) >= 0) {
          groups.resize(want);
          break;
        }
        n = want > n ? want : n * 2;
        groups.clear();
      }
    } else {
      // The name is unknown to the system database, so the appliance account service is asked
      // instead.
      for (const ZOLT::Account::Group& g : ZOLT::Account::GetUserGroups(name)) {
        groups.push_back(static_cast<gid_t>(g.gid));
      }
    }
  }
  // Example: a name found nowhere with gid 100 yields {100}.
  if (gid != kNoGid && std::find(groups.begin(), groups.end(), gid) == groups.end()) {
    groups.push_back(gid);
  }
  return groups;
}

std::string NameOfUid(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  if (auto user = ZOLT::Account::GetUserByUid(uid)) return user->name;
  return {};
}

// Restores the effective uid, gid and supplementary groups (sorted) saved earlier. Root is regained
// first when needed, since only root may set the groups or another gid. True on success.
bool RestoreIdentity(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  const uid_t curUid = ::geteuid();
  const gid_t curGid = ::getegid();
  const bool groupsDiffer = !SameGroups(groups);
  // kNoUid/kNoGid skip that check, so a call that changes neither id nor groups does nothing.
  if ((uid == kNoUid || uid == curUid) && (gid == kNoGid || gid == curGid) && !groupsDiffer) {
    return true;
  }
  const uid_t finalUid = uid != kNoUid ? uid : curUid;
  bool ok = true;
  // Root comes first because setgroups and setresgid to another gid need it. The final uid is set
  // last, once those steps are done.
  if (curUid != 0 && ::setresuid(kNoUid, 0, kNoUid) < 0) ok = false;
  if (groupsDiffer && ::setgroups(groups.size(), groups.data()) != 0) ok = false;
  if (gid != kNoGid && gid != ::getegid() && ::setresgid(kNoGid, gid, kNoGid) != 0) ok = false;
  if (::geteuid() != finalUid && ::setresuid(kNoUid, finalUid, kNoUid) != 0) ok = false;
  // Success is judged by the ids actually in force, not only by return codes.
  return ok && ::geteuid() == finalUid && (gid == kNoGid || ::getegid() == gid);
}

}  // namespace

namespace zoltsh::internal {

RootSection::RootSection(const char* file, int line)
    : file_(file), line_(line), uid_(::geteuid()), gid_(::getegid()), groups_(CurrentGroups()) {
  bool ok = true;
  if (gid_ != 0 && ::setresgid(kNoGid, 0, kNoGid) != 0) ok = false;
  if (uid_ != 0 && ::setresuid(kNoUid, 0, kNoUid) != 0) ok = false;
  // Without a saved gid of 0 the gid can only change once the uid is root.
  if (ok == false && ::geteuid() == 0 && ::getegid() != 0) {
    ok = ::setresgid(kNoGid, 0, kNoGid) == 0;
  }
  // Callers read the outcome from errno: EPERM on failure, 0 on success.
  if (!ok) {
    errno = EPERM;
    ZOLTSyslog(kAuthErr, "%s:%d ERROR: ENTERCriticalSection", file, line);
  } else {
    errno = 0;
  }
}

RootSection::~RootSection() {
  // Leave already restored the ids; the destructor must not restore a second time.
  if (left_) return;
  // errno is preserved so the restore does not overwrite the value an enclosing caller is about to
  // read.
  const int savedErrno = errno;
  if (!Restore()) {
    ZOLTSyslog(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: LEAVECriticalSection", file_, line_);
  }
  errno = savedErrno;
}

void RootSection::Leave(const char* file, int line) {
  // Set even when the restore fails, so the destructor does not try again.
  left_ = true;
  if (!Restore()) {
    errno = EPERM;
    ZOLTSyslog(kAuthErr, "%s:%d ERROR: LEAVECriticalSection", file, line);
  } else {
    errno = 0;
  }
}

bool RootSection::Restore() { return RestoreIdentity(uid_, gid_, groups_); }

}  // namespace zoltsh::internal

namespace _________ {

__::__(uid_t uid, gid_t gid, const char* file, int line, const char* name)
    : savedUid_(::geteuid()),
      savedGid_(::getegid()),
      file_(file),
      line_(line),
      name_(name),
      targetUid_(uid),
      targetGid_(gid),
      savedGroups_(CurrentGroups()) {
  // The ids and groups are saved in the initializer first, so both the destructor and a failed
  // Switch can return to them.
  Switch(uid, gid, nullptr);
  // A failed switch named "RUN_AS" is not logged here; OrThrow logs it if it is called.
  if (!switched_ && std::strcmp(name_, "RUN_AS") != 0) {
    ZOLTSyslog(kAuthErr, "%s:%d ERROR: %s(%d, %d)", file_, line_, name_, static_cast<int>(uid),
               static_cast<int>(gid));
  }
}

__::__(const char* account, const char* file, int line, const char* name)
    : savedUid_(::geteuid()),
      savedGid_(::getegid()),
      file_(file),
      line_(line),
      name_(name),
      targetUid_(kNoUid),
      targetGid_(kNoGid),
      savedGroups_(CurrentGroups()) {
  uid_t uid;
  gid_t gid;
  // A null or unknown account leaves switched_ false and both targets at kNoUid/kNoGid.
  if (account != nullptr && getugid(account, &uid, &gid)) {
    targetUid_ = uid;
    targetGid_ = gid;
    Switch(uid, gid, account);
  }
  if (!switched_) {
    ZOLTSyslog(kAuthErr, "%s:%d ERROR: %s(\"%s\")", file_, line_, name_,
               account != nullptr ? account : "");
  }
}

void __::Switch(uid_t uid, gid_t gid, const char* account) {
  const uid_t u = savedUid_;
  const gid_t g = savedGid_;
  // Already running as that identity: counts as switched without touching the groups.
  if (gid == g && uid == u) {
    switched_ = true;
    return;
  }
  bool ok = true;
  // Root is regained only when the uid changes; a gid-only change is tried under the current uid.
  if (u != 0 && uid != u && ::setresuid(kNoUid, 0, kNoUid) < 0) ok = false;
  // A switch to another non-root user takes that user's groups, so none of the previous
  // identity's groups (root's included) stays in force inside the block.
  if (ok && uid != u && uid != kNoUid && uid != 0) {
    std::string name = account != nullptr ? std::string(account) : NameOfUid(uid);
    // With gid kNoGid, the current gid g stands in as the primary group. An empty name, from a uid
    // unknown everywhere, yields only that one group.
    std::vector<gid_t> groups = AccountGroups(name.c_str(), gid != kNoGid ? gid : g);
    if (::setgroups(groups.size(), groups.data()) != 0) ok = false;
  }
  if (ok && gid != g && gid != kNoGid && ::setresgid(kNoGid, gid, kNoGid) != 0) ok = false;
  // The uid is set last because setgroups and setresgid above still need the root euid.
  if (ok && uid != u && uid != kNoUid && ::setresuid(kNoUid, uid, kNoUid) != 0) ok = false;
  if (ok) {
    switched_ = true;
    return;
  }
  // Undo a half-done switch at once: the alternative block must not run with it.
  const int savedErrno = errno;
  // Restoring from the saved values, not the targets, undoes whichever steps had already
  // succeeded.
  if (!RestoreIdentity(savedUid_, savedGid_, savedGroups_)) {
    ZOLTSyslog(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~%s(%d, %d)", file_, line_, name_,
               static_cast<int>(savedUid_), static_cast<int>(savedGid_));
  }
  errno = savedErrno;
}

__::~__() {
  const int savedErrno = errno;
  // Runs whether or not Switch succeeded; RestoreIdentity returns at once when nothing differs.
  if (!RestoreIdentity(savedUid_, savedGid_, savedGroups_)) {
    ZOLTSyslog(LOG_AUTH | LOG_CRIT, "%s:%d ERROR: ~%s(%d, %d)", file_, line_, name_,
               static_cast<int>(savedUid_), static_cast<int>(savedGid_));
  }
  errno = savedErrno;
}

bool __::OrThrow() const {
  // Either returns true or logs and throws, so it never returns false.
  if (switched_) return true;
  std::string text = std::string(name_) + "(" + std::to_string(static_cast<int>(targetUid_)) +
                     ", " + std::to_string(static_cast<int>(targetGid_)) + ")";
  ZOLTSyslog(kAuthErr, "%s:%d ERROR: %s", file_, line_, text.c_str());
  throw runas_error(text);
}

bool __::getugid(const char* name, uid_t* uid, gid_t* gid) {
  // sysconf gives -1 when there is no fixed limit, and 16384 is used then. Each ERANGE doubles the
  // size for up to 6 tries: from 16384, the last try uses 524288 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size == -1) size = 16384;
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(std::malloc(size)),
                                                    &std::free);
    if (!buf) {
      char text[256];
      const char* msg = strerror_r(errno, text, sizeof(text));
      ZOLTSH_LOG(kAuthErr, "ERROR: malloc(%ld) [%s]", size, msg);
      return false;
    }
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(name, &pw, buf.get(), size, &found);
    if (rc == ERANGE) {
      size *= 2;
      continue;
    }
    if (rc == 0 && found != nullptr) {
      *uid = found->pw_uid;
      *gid = static_cast<gid_t>(found->pw_uid);
      return true;
    }
    // rc 0 with no entry means the name is absent from the system database, as opposed to a lookup
    // error, which is handled below.
    if (rc == 0) {
      // Not a system account: the appliance's own accounts are the other place users live. Their
      // files are root's, as the appliance's account service is: read them as root.
      std::optional<ZOLT::Account::User> user;
      if (::geteuid() == 0) {
        user = ZOLT::Account::GetUserByName(name);
      } else {
        // Not yet root: the RootSection raises the ids for this lookup only and restores them when
        // it leaves scope.
        zoltsh::internal::RootSection root(ZOLTSH_FILE, __LINE__);
        user = ZOLT::Account::GetUserByName(name);
      }
      if (user) {
        *uid = static_cast<uid_t>(user->uid);
        *gid = static_cast<gid_t>(user->uid);
        return true;
      }
      ZOLTSH_LOG(kAuthErr, "ERROR: getpwnam(%s) [%s]", name, "Name not found");
      return false;
    }
    char text[256];
    const char* msg = strerror_r(rc, text, sizeof(text));
    ZOLTSH_LOG(kAuthErr, "ERROR: getpwnam(%s) [%s]", name, msg);
    return false;
  }
  // Reached only after 6 ERANGE results in a row.
  ZOLTSH_LOG(kAuthErr, "ERROR: getpwnam(%s) [%s]", name, "Numerical result out of range");
  return false;
}

}  // namespace _________

bool ZOLTSHSetEUGID(const std::string& userName, uid_t uid, gid_t gid) {
  // Root is regained first because setgroups and setresgid need it. Nothing is restored
  // afterwards, so the new identity lasts until the next switch.
  if (::geteuid() != 0 && ::setresuid(kNoUid, 0, kNoUid) < 0) {
    uid_t r, e, s;
    ::getresuid(&r, &e, &s);
    ZOLTSH_LOG_ERR("Failed to seteuid to root, real uid:%u, euid:%u , %m", r, e);
    return false;
  }
  std::vector<gid_t> groups = AccountGroups(userName.c_str(), gid);
  if (::setgroups(groups.size(), groups.data()) != 0) {
    ZOLTSH_LOG_ERR("Failed to initgroup for user=%u, %m", uid);
  }
  if (::setresgid(kNoGid, gid, kNoGid) != 0) {
    ZOLTSH_LOG_ERR("Failed to setresgid(-1, %u, -1), %m", gid);
    return false;
  }
  // The effective uid changes last, after the gid, since setresgid needed the root euid.
  if (::setresuid(kNoUid, uid, kNoUid) != 0) {
    ZOLTSH_LOG_ERR("Failed to setresuid(-1, %u, -1), %m", uid);
    return false;
  }
  return true;
}
