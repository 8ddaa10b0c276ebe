// Shared folders and rights on them (contract in account/share.h).
#include "account/share.h"

#include <errno.h>
#include <sys/stat.h>

#include "account/account.h"
#include "account/account_files.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"

namespace ZOLT::Account {
namespace {

// Fallback gid returned by GetUserPrimaryGid when the user has no known group and the group file
// has no "users" group.
constexpr unsigned kUsersGid = 100;

// Entries without a string "name" and "path" are rejected; a "users" or "groups" member that is
// not an object is skipped, and rights that are not strings are dropped. Right strings are not
// checked against "ro", "rw" or "na" here.
std::optional<Share> ShareFromJson(const Json::Value& v) {
  if (!v.isObject() || !v["name"].isString() || !v["path"].isString()) return std::nullopt;
  Share share;
  share.name = v["name"].asString();
  share.path = v["path"].asString();
  for (const char* member : {"users", "groups"}) {
    const Json::Value& rights = v[member];
    if (!rights.isObject()) continue;
    auto& out = std::string(member) == "users" ? share.users : share.groups;
    for (const std::string& who : rights.getMemberNames()) {
      if (rights[who].isString()) out[who] = rights[who].asString();
    }
  }
  return share;
}

bool ValidRight(const std::string& right) {
  return right == "ro" || right == "rw" || right == "na";
}

// An absolute path without empty, "." or ".." components (a trailing "/" is not allowed).
bool ValidSharePath(const std::string& path) {
  // A size below 2 rejects "" and "/". A doubled "//" is caught below as an empty component.
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 1;
  // Walks the components between slashes: "/a/b" yields "a" then "b", and start ends at size + 1.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Makes each prefix in turn: "/r/v/docs" gives "/r", "/r/v", then "/r/v/docs". Intermediate
// folders get 0755. The leaf is chmod-ed even when it already existed, because mkdir's mode is
// masked by the umask.
bool MakeDirs(const std::string& dir, mode_t leafMode) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    const bool leaf = pos == std::string::npos;
    if (::mkdir(part.c_str(), leaf ? leafMode : 0755) != 0 && errno != EEXIST) return false;
    if (leaf && ::chmod(part.c_str(), leafMode) != 0) return false;
  }
  return true;
}

}  // namespace

std::string SharesPath() { return ZOLTRootPath("/etc/zolt/shares.json"); }

std::vector<Share> ListShares() {
  std::vector<Share> out;
  Json::Value list;
  // A malformed file gives an empty list, the same as a missing one. Malformed entries are left
  // out one by one.
  if (!internal::ReadList(SharesPath(), "shares", list)) return out;
  for (const Json::Value& v : list) {
    if (auto share = ShareFromJson(v)) out.push_back(std::move(*share));
  }
  return out;
}

std::optional<Share> GetShare(const std::string& name) {
  // Returns the first share of that name; every call reads the file again.
  for (Share& share : ListShares()) {
    if (share.name == name) return std::move(share);
  }
  return std::nullopt;
}

bool AddShare(const std::string& name, const std::string& path, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (!internal::ValidName(name)) return fail("invalid share name");
  if (!ValidSharePath(path)) return fail("invalid share path: " + path);
  // The lock is taken before reading, so the duplicate check and the write cannot interleave with
  // another change. A lock failure is reported as a read failure.
  internal::ChangeLock lock;
  Json::Value shares;
  if (!lock.ok() || !internal::ReadList(SharesPath(), "shares", shares)) {
    return fail("cannot read " + SharesPath());
  }
  for (const Json::Value& v : shares) {
    if (auto other = ShareFromJson(v); other && other->name == name) {
      return fail("share exists: " + name);
    }
  }
  const std::string real = ZOLTRootPath(path);
  struct stat st {};
  // Anything already at the path, even a non-folder, is accepted as it is. The folder is made only
  // when lstat fails.
  if (::lstat(real.c_str(), &st) != 0 && !MakeDirs(real, 0777)) {
    return fail("cannot make " + real);
  }
  Json::Value row(Json::objectValue);
  row["name"] = name;
  row["path"] = path;
  row["users"] = Json::Value(Json::objectValue);
  row["groups"] = Json::Value(Json::objectValue);
  shares.append(row);
  if (!internal::WriteList(SharesPath(), "shares", shares, error)) return false;
  ZOLTSyslog(LOG_INFO, "account/share:%d added share %s at %s", __LINE__, name.c_str(),
             path.c_str());
  return true;
}

bool SetShareRight(const std::string& share, bool group, const std::string& who,
                   const std::string& right, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  // An empty right means removal. The user or group is looked up before the lock is taken.
  if (!right.empty() && !ValidRight(right)) return fail("invalid right: " + right);
  if (group ? !GetGroupByName(who) : !GetUserByName(who)) {
    return fail(std::string(group ? "no such group: " : "no such user: ") + who);
  }
  internal::ChangeLock lock;
  Json::Value shares;
  if (!lock.ok() || !internal::ReadList(SharesPath(), "shares", shares)) {
    return fail("cannot read " + SharesPath());
  }
  for (Json::Value& v : shares) {
    // Only the first share whose name matches is changed; the whole list is then written back.
    if (!v.isObject() || v["name"] != share) continue;
    Json::Value& rights = v[group ? "groups" : "users"];
    // A missing or non-object rights member is replaced by an empty object.
    if (!rights.isObject()) rights = Json::Value(Json::objectValue);
    if (right.empty()) {
      rights.removeMember(who);
    } else {
      rights[who] = right;
    }
    return internal::WriteList(SharesPath(), "shares", shares, error);
  }
  return fail("no such share: " + share);
}

std::optional<ShareRight> GetUserShareRight(const std::string& shareName, const std::string& user) {
  std::optional<Share> share = GetShare(shareName);
  std::optional<User> account = GetUserByName(user);
  if (!share || !account) return std::nullopt;
  // Collects the user's own entry plus one entry for each of its groups that the group file knows.
  std::vector<std::string> given;
  if (auto it = share->users.find(user); it != share->users.end()) given.push_back(it->second);
  for (const Group& group : GetUserGroups(user)) {
    if (auto it = share->groups.find(group.name); it != share->groups.end()) {
      given.push_back(it->second);
    }
  }
  bool rw = false;
  bool ro = false;
  for (const std::string& right : given) {
    // Any "na" wins at once. Otherwise "rw" beats "ro", and unknown strings count for nothing. For
    // example, user "ro" with group "rw" gives RW; adding a group with "na" gives NA.
    if (right == "na") return kShareRightNA;
    rw = rw || right == "rw";
    ro = ro || right == "ro";
  }
  if (rw) return kShareRightRW;
  if (ro) return kShareRightRO;
  return kShareRightNA;
}

unsigned GetUserPrimaryGid(const std::string& user) {
  std::vector<Group> groups = GetUserGroups(user);
  // Takes the first group in the order GetUserGroups returns them.
  if (!groups.empty()) return groups.front().gid;
  if (auto users = GetGroupByName("users")) return users->gid;
  return kUsersGid;
}

std::optional<std::string> GetUserHome(const std::string& user) {
  std::optional<Share> homes = GetShare(kHomesShare);
  if (!homes) return std::nullopt;
  // The user's existence is not checked; the name is appended as given.
  return homes->path + "/" + user;
}

}  // namespace ZOLT::Account
