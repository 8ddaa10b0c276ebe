/*
 * Keeps login sessions as small JSON files in one directory, one file per sid of 64 random hex
 * digits. CreateSession writes a record tied to the user's password stamp. LookupSession checks
 * the sid's shape, then the record's age and stamp against the account store. RemoveSession
 * deletes the file. Each entry point checks the sid before building a path from it.
 */
#include "host/session_store.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "account/account.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "json/json_text.h"

namespace ZOLT::Host {
namespace {

// A sid is exactly 64 lowercase hex digits, as CreateSession makes them; anything else, including
// a sid with '/' or '.', is refused before it becomes part of a path.
bool ValidSid(const std::string& sid) {
  if (sid.size() != 64) return false;
  for (char c : sid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool MakeDir(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

}  // namespace

std::string SessionDir() { return ZOLTRootPath("/var/run/zolt-webapi/sessions"); }

bool PrepareSessionDir() {
  std::string dir = SessionDir();
  // Makes each ancestor in turn: for /a/b/c the loop makes /a and /a/b with 0755, then, once find
  // returns npos, the whole path with 0700.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    if (!MakeDir(dir.substr(0, pos), pos == std::string::npos ? 0700 : 0755)) return false;
  }
  // A directory that already existed keeps its old mode, so this chmod sets 0700 either way.
  return ::chmod(dir.c_str(), 0700) == 0;
}

std::string CreateSession(unsigned uid, const std::string& name, const std::string& passwordStamp) {
  if (passwordStamp.empty()) return "";
  std::array<unsigned char, 32> rnd{};
  // The 32 random bytes become 64 hex digits, two per byte with the high nibble first, matching
  // what ValidSid accepts.
  if (RAND_bytes(rnd.data(), static_cast<int>(rnd.size())) != 1) return "";
  std::string sid;
  for (unsigned char c : rnd) {
    sid += "0123456789abcdef"[c >> 4];
    sid += "0123456789abcdef"[c & 15];
  }
  Json::Value record(Json::objectValue);
  record["uid"] = uid;
  record["name"] = name;
  record["created"] = static_cast<Json::Int64>(::time(nullptr));
  record["stamp"] = passwordStamp;
  std::string text = Json::toString(record);
  std::string path = SessionDir() + "/" + sid;
  // O_EXCL makes a colliding sid fail instead of overwriting another session's file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ZOLTSyslog(LOG_ERR, "host/session_store:%d cannot create a session file [%m]", __LINE__);
    return "";
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A short write removes the file, so a half-written record is never looked up.
  if (!ok) {
    ::unlink(path.c_str());
    return "";
  }
  return sid;
}

std::optional<Session> LookupSession(const std::string& sid) {
  if (!ValidSid(sid)) return std::nullopt;
  std::string path = SessionDir() + "/" + sid;
  struct stat st {};
  // lstat with S_ISREG refuses a symlink or anything but a regular file under the sid's name.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Json::Value record;
  if (!Json::fromFile(record, path) || !record.isObject() || !record["uid"].isUInt() ||
      !record["name"].isString() || !record["created"].isInt64()) {
    return std::nullopt;
  }
  time_t created = static_cast<time_t>(record["created"].asInt64());
  // Example: with the lifetime of 604800 s and created at 1000, a lookup at 605801 is 604801 s
  // later, so the file is removed.
  if (::time(nullptr) - created > kSessionLifetime) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  Session session{record["uid"].asUInt(), record["name"].asString()};
  std::string stamp;
  std::optional<Account::User> user = Account::GetUserByUid(session.uid, &stamp);
  // The login still holds only when the uid maps to a user of the same name whose current stamp is
  // non-empty and equal to the one stored at login.
  if (user && user->name == session.name && !stamp.empty() && record["stamp"].isString() &&
      record["stamp"].asString() == stamp) {
    return session;
  }
  // Ended: the user is gone, renamed, or has another password since this login. An unreadable
  // user file finds nobody either; the session then stays for when the file is whole again.
  if (user || !Account::ListUsers().empty()) {
    ZOLTSyslog(LOG_INFO, "host/session_store:%d session of %s ended: %s", __LINE__,
               session.name.c_str(),
               user && user->name == session.name ? "password changed" : "user removed");
    ::unlink(path.c_str());
  }
  return std::nullopt;
}

bool RemoveSession(const std::string& sid) {
  if (!ValidSid(sid)) return false;
  return ::unlink((SessionDir() + "/" + sid).c_str()) == 0;
}

}  // namespace ZOLT::Host
