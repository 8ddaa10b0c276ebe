// Users and groups kept in root-only JSON files under the appliance root (format in account.h).
#include "account/account.h"

#include "account/account_files.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "json/json_text.h"

namespace ZOLT::Account {
namespace {

// These are the PBKDF2-SHA256 parameters for new password records. A stored record carries its own
// iteration count, which CheckPassword uses instead.
constexpr int kIterations = 100000;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;
// This is the lowest gid AddMissingGroups hands out to a group created without an explicit gid.
constexpr unsigned kFirstGid = 1000;

std::string EtcDir() { return ZOLTRootPath("/etc/zolt"); }

// Creates each ancestor of EtcDir() in turn with mode 0755 and accepts ones that already exist.
// For "/r/etc/zolt" it tries "/r", then "/r/etc", then the whole path once find returns npos.
bool EnsureEtcDir() {
  std::string dir = EtcDir();
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

namespace internal {

// Takes an exclusive flock on a lock file in the account folder and blocks until any other holder
// closes its descriptor. An open or flock failure leaves fd_ at -1.
ChangeLock::ChangeLock() {
  if (!EnsureEtcDir()) return;
  std::string path = EtcDir() + "/.accounts.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ChangeLock::~ChangeLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Writes two lowercase hex digits per byte, high nibble first, so byte 0x3a becomes "3a".
std::string Hex(const unsigned char* data, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Reverses Hex. It accepts only an even count of lowercase hex digits and fails on anything else,
// such as uppercase or an odd length, so "3a" gives the single byte 0x3a. On failure, out may be
// partly filled.
bool Unhex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out += static_cast<char>(v);
  }
  return true;
}

// Fills out with kHashLen derived bytes. It returns true only when OpenSSL reports success.
bool Pbkdf2(const std::string& password, const std::string& salt, int iterations,
            std::array<unsigned char, kHashLen>& out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

// Builds {algo, iter, salt, hash} with a fresh random kSaltLen-byte salt, with salt and hash
// hex-encoded. record is replaced only after both the random draw and the derivation succeed.
bool MakePasswordRecord(const std::string& password, Json::Value& record) {
  std::array<unsigned char, kSaltLen> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  std::array<unsigned char, kHashLen> hash{};
  if (!Pbkdf2(password, std::string(reinterpret_cast<char*>(salt.data()), salt.size()), kIterations,
              hash)) {
    return false;
  }
  record = Json::Value(Json::objectValue);
  record["algo"] = "pbkdf2-sha256";
  record["iter"] = kIterations;
  record["salt"] = Hex(salt.data(), salt.size());
  record["hash"] = Hex(hash.data(), hash.size());
  return true;
}

// Reads {"<member>": [...]}; a missing file is an empty list, a malformed one is an error.
//
// Lookups come often (a listing names the owner of every row) while the files change seldom, and
// every change replaces a file by a new one (a new inode): the parsed list of each path is kept
// with the identity of the file it came from (device, inode, size, change and modification
// times, read from the descriptor that was parsed) and used again while the path still names that
// very file.
bool ReadList(const std::string& path, const char* member, Json::Value& list) {
  // member is checked along with the file identity, so the same path read under another member
  // name is parsed again.
  struct Cached {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
    std::string member;
    Json::Value list;
  };
  static std::mutex mutex;
  static std::map<std::string, Cached> cache;
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };

  list = Json::Value(Json::arrayValue);
  ZOLTUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A missing file reads as an empty list. Any other open failure is an error, including a link at
  // the path, which O_NOFOLLOW refuses.
  if (fd.get() < 0) return errno == ENOENT;
  struct stat st {};
  // O_NONBLOCK keeps a FIFO at the path from blocking the open, and the type check then rejects
  // anything that is not a regular file.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  {
    // The mutex is held only for this lookup and for the final store, not while reading and
    // parsing. Two threads can therefore parse the same file, and the later store replaces the
    // earlier one.
    std::lock_guard<std::mutex> guard(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && same(it->second.mtime, st.st_mtim) &&
        same(it->second.ctime, st.st_ctim) && it->second.member == member) {
      list = it->second.list;
      return true;
    }
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  Json::Value doc;
  std::string error;
  // The document must be an object whose member is an array, so {"users": {}} is rejected as
  // malformed.
  if (!Json::fromString(doc, text, &error) || !doc.isObject() || !doc[member].isArray()) {
    ZOLTSyslog(LOG_ERR, "account/account:%d %s is malformed: %s", __LINE__, path.c_str(),
               error.c_str());
    return false;
  }
  list = doc[member];
  std::lock_guard<std::mutex> guard(mutex);
  cache[path] = Cached{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, member, list};
  return true;
}

// Writes a sibling temporary file created with O_EXCL, syncs it, and renames it over path, so a
// reader opening path gets either the old file or the whole new one.
bool WriteAtomically(const std::string& path, const std::string& text, std::string* error) {
  // dir is the text before the last slash and is used only to sync the directory after the rename.
  std::string dir = path.substr(0, path.rfind('/'));
  std::array<unsigned char, 8> rnd{};
  // The random suffix keeps concurrent temporary names apart, and O_EXCL refuses a name that
  // already exists.
  RAND_bytes(rnd.data(), static_cast<int>(rnd.size()));
  std::string tmp = path + ".tmp-" + Hex(rnd.data(), rnd.size());
  {
    ZOLTUniqueFd fd(
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (error) *error = "cannot create " + tmp + ": " + std::strerror(errno);
      return false;
    }
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that returns zero bytes ends the loop, and the size check below then reports the
      // failure.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // fchmod sets 0600 whatever the umask did to the create mode.
    if (done != text.size() || ::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
      if (error) *error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::unlink(tmp.c_str());
      return false;
    }
  }
  // On a rename failure the old file stays at path untouched and the temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot rename " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable. The outcome of this step does not
  // change the return value.
  ZOLTUniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return true;
}

// Wraps list as {member: list} and writes it with a trailing newline, replacing the whole file.
bool WriteList(const std::string& path, const char* member, const Json::Value& list,
               std::string* error) {
  Json::Value doc(Json::objectValue);
  doc[member] = list;
  return WriteAtomically(path, Json::toString(doc) + "\n", error);
}

// A row needs a string name and a uid that fits unsigned. admin is true only for an explicit
// boolean true, and groups entries that are not strings are skipped.
std::optional<User> UserFromJson(const Json::Value& v) {
  if (!v.isObject() || !v["name"].isString() || !v["uid"].isUInt()) return std::nullopt;
  User user;
  user.name = v["name"].asString();
  user.uid = v["uid"].asUInt();
  user.admin = v["admin"].isBool() && v["admin"].asBool();
  for (const Json::Value& g : v["groups"]) {
    if (g.isString()) user.groups.push_back(g.asString());
  }
  return user;
}

// expire stays unset when the row has no "expire" member, and IsUserExpired reads an unset expiry
// as never expiring.
UserPolicy PolicyFromJson(const Json::Value& v) {
  UserPolicy policy;
  // A malformed expiry is read as already expired rather than as never: the account was meant to
  // end at some time.
  if (v.isMember("expire")) {
    policy.expire = v["expire"].isInt64() ? v["expire"].asInt64() : 0;
  }
  const Json::Value& privileges = v["privileges"];
  if (privileges.isObject()) {
    for (const std::string& privilege : privileges.getMemberNames()) {
      const Json::Value& rules = privileges[privilege];
      if (!rules.isObject()) continue;
      for (const std::string& address : rules.getMemberNames()) {
        // A malformed rule denies: only an explicit true grants against a rule.
        policy.privileges[privilege][address] = rules[address].isBool() && rules[address].asBool();
      }
    }
  }
  return policy;
}

// Hashes the stored record's algo, iteration count, salt and hash, joined by newlines, and
// hex-encodes the digest. The stamp changes whenever the password is set again, because the salt
// is new. It is empty when the row has no password object or hashing fails.
std::string StampOf(const Json::Value& user) {
  const Json::Value& pw = user["password"];
  if (!pw.isObject()) return "";
  std::string text = pw["algo"].asString() + "\n" + std::to_string(pw["iter"].asInt()) + "\n" +
                     pw["salt"].asString() + "\n" + pw["hash"].asString();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
    return "";
  }
  return Hex(digest.data(), len);
}

// A group needs a string name and a gid that fits unsigned. Other rows are skipped by the callers.
std::optional<Group> GroupFromJson(const Json::Value& v) {
  if (!v.isObject() || !v["name"].isString() || !v["gid"].isUInt()) return std::nullopt;
  return Group{v["name"].asString(), v["gid"].asUInt()};
}

// A privilege name or client address: not empty, no whitespace or control characters.
bool ValidWord(const std::string& word) {
  // At most 255 bytes. Tabs and other control bytes fall under u < 0x20, and bytes of 0x80 and
  // above are allowed.
  if (word.empty() || word.size() > 255) return false;
  return std::none_of(word.begin(), word.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == ' ' || u < 0x20 || u == 0x7f;
  });
}

// Besides the ValidWord rules, it also refuses '/' and ':', and the names "." and "..".
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '/' || c == ':' || c == ' ' || u < 0x20 || u == 0x7f;
  });
}

}  // namespace internal

using namespace internal;

namespace {

// Appends groups named but missing to `groups` (under the change lock).
void AddMissingGroups(const std::vector<std::string>& names, Json::Value& groups) {
  // Each new group takes the lowest gid at or above kFirstGid that is not yet used, and next never
  // moves back. With 1000 and 1002 taken, groups x and y get 1001 and 1003. A name listed twice is
  // added once because known is updated.
  std::set<unsigned> used;
  std::set<std::string> known;
  for (const Json::Value& g : groups) {
    if (auto group = GroupFromJson(g)) {
      used.insert(group->gid);
      known.insert(group->name);
    }
  }
  unsigned next = kFirstGid;
  for (const std::string& name : names) {
    if (known.count(name)) continue;
    while (used.count(next)) ++next;
    Json::Value row(Json::objectValue);
    row["name"] = name;
    row["gid"] = next;
    groups.append(row);
    used.insert(next);
    known.insert(name);
  }
}

}  // namespace

std::string UsersPath() { return ZOLTRootPath("/etc/zolt/users.json"); }
std::string GroupsPath() { return ZOLTRootPath("/etc/zolt/groups.json"); }

// A missing, unreadable or malformed file gives an empty vector, and rows that do not parse as
// users are skipped.
std::vector<User> ListUsers() {
  std::vector<User> out;
  Json::Value list;
  if (!ReadList(UsersPath(), "users", list)) return out;
  for (const Json::Value& v : list) {
    if (auto user = UserFromJson(v)) out.push_back(std::move(*user));
  }
  return out;
}

std::vector<Group> ListGroups() {
  std::vector<Group> out;
  Json::Value list;
  if (!ReadList(GroupsPath(), "groups", list)) return out;
  for (const Json::Value& v : list) {
    if (auto group = GroupFromJson(v)) out.push_back(std::move(*group));
  }
  return out;
}

std::optional<User> GetUserByName(const std::string& name) {
  for (User& user : ListUsers()) {
    if (user.name == name) return std::move(user);
  }
  return std::nullopt;
}

// Reads the raw rows instead of calling ListUsers so the stamp comes from the same row as the
// user. The first row with the uid is the one returned.
std::optional<User> GetUserByUid(unsigned uid, std::string* passwordStamp) {
  Json::Value list;
  if (!ReadList(UsersPath(), "users", list)) return std::nullopt;
  for (const Json::Value& v : list) {
    std::optional<User> user = UserFromJson(v);
    if (!user || user->uid != uid) continue;
    if (passwordStamp) *passwordStamp = StampOf(v);
    return user;
  }
  return std::nullopt;
}

std::optional<Group> GetGroupByName(const std::string& name) {
  for (Group& group : ListGroups()) {
    if (group.name == name) return std::move(group);
  }
  return std::nullopt;
}

std::optional<Group> GetGroupByGid(unsigned gid) {
  for (Group& group : ListGroups()) {
    if (group.gid == gid) return std::move(group);
  }
  return std::nullopt;
}

// Groups come back in the user's order. A name missing from the group file is left out, and a name
// listed twice yields the group twice.
std::vector<Group> GetUserGroups(const std::string& name) {
  std::vector<Group> out;
  std::optional<User> user = GetUserByName(name);
  if (!user) return out;
  std::vector<Group> all = ListGroups();
  for (const std::string& groupName : user->groups) {
    for (const Group& group : all) {
      if (group.name == groupName) out.push_back(group);
    }
  }
  return out;
}

std::optional<User> CheckPassword(const std::string& name, const std::string& password,
                                  std::string* passwordStamp) {
  Json::Value list;
  // record points into list, which lives until the function returns. When the name occurs in more
  // than one row, the last matching row is used.
  const Json::Value* record = nullptr;
  if (ReadList(UsersPath(), "users", list)) {
    for (const Json::Value& v : list) {
      if (v.isObject() && v["name"].isString() && v["name"].asString() == name) record = &v;
    }
  }
  // An unknown name still costs one derivation, so timing does not reveal which names exist.
  std::string salt(kSaltLen, '\0');
  // With no usable record the derivation still runs on placeholder salt and expected hash. usable
  // stays false, so the result is refused whatever the comparison gives.
  std::string expected(kHashLen, '\1');
  int iterations = kIterations;
  bool usable = false;
  if (record != nullptr) {
    const Json::Value& pw = (*record)["password"];
    // A record is usable only with the expected algorithm, a positive int iteration count, a salt
    // in valid hex, and a hash of exactly 64 hex digits, which decode to kHashLen bytes.
    usable = pw.isObject() && pw["algo"].asString() == "pbkdf2-sha256" && pw["iter"].isInt() &&
             pw["iter"].asInt() > 0 && Unhex(pw["salt"].asString(), salt) &&
             Unhex(pw["hash"].asString(), expected) && expected.size() == kHashLen;
    if (usable) iterations = pw["iter"].asInt();
  }
  std::array<unsigned char, kHashLen> hash{};
  if (!Pbkdf2(password, salt, iterations, hash)) return std::nullopt;
  // CRYPTO_memcmp takes the same time whatever the contents of the kHashLen bytes being compared.
  bool same = CRYPTO_memcmp(hash.data(), expected.data(), kHashLen) == 0;
  if (!usable || !same) return std::nullopt;
  if (passwordStamp) *passwordStamp = StampOf(*record);
  return UserFromJson(*record);
}

// Names and password are checked before the lock is taken. Under the lock both files are read
// again, a duplicate name or uid is refused, and the group file is rewritten first, only when new
// groups were added, followed by the user file.
bool AddUser(const User& user, const std::string& password, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (!ValidName(user.name)) return fail("invalid user name");
  if (password.empty()) return fail("empty password");
  for (const std::string& group : user.groups) {
    if (!ValidName(group)) return fail("invalid group name: " + group);
  }
  // The lock is held until return, so changes made through this lock in any process run one after
  // another.
  ChangeLock lock;
  if (!lock.ok()) return fail("cannot lock the account files");
  Json::Value users;
  Json::Value groups;
  if (!ReadList(UsersPath(), "users", users)) return fail("cannot read " + UsersPath());
  if (!ReadList(GroupsPath(), "groups", groups)) return fail("cannot read " + GroupsPath());
  for (const Json::Value& v : users) {
    std::optional<User> other = UserFromJson(v);
    if (!other) continue;
    if (other->name == user.name) return fail("user exists: " + user.name);
    if (other->uid == user.uid) return fail("uid taken: " + std::to_string(user.uid));
  }
  Json::Value row(Json::objectValue);
  row["name"] = user.name;
  row["uid"] = user.uid;
  row["admin"] = user.admin;
  row["groups"] = Json::Value(Json::arrayValue);
  for (const std::string& group : user.groups) row["groups"].append(group);
  if (!MakePasswordRecord(password, row["password"])) return fail("cannot hash the password");
  users.append(row);
  Json::ArrayIndex before = groups.size();
  AddMissingGroups(user.groups, groups);
  if (groups.size() != before && !WriteList(GroupsPath(), "groups", groups, error)) return false;
  if (!WriteList(UsersPath(), "users", users, error)) return false;
  ZOLTSyslog(LOG_INFO, "account/account:%d added user %s (uid %u)", __LINE__, user.name.c_str(),
             user.uid);
  return true;
}

// Gives the first row with this name a new salt and hash, which also changes the StampOf value for
// that user.
bool SetPassword(const std::string& name, const std::string& password, std::string* error) {
  if (password.empty()) {
    if (error) *error = "empty password";
    return false;
  }
  ChangeLock lock;
  Json::Value users;
  if (!lock.ok() || !ReadList(UsersPath(), "users", users)) {
    if (error) *error = "cannot read " + UsersPath();
    return false;
  }
  for (Json::Value& v : users) {
    if (v.isObject() && v["name"].isString() && v["name"].asString() == name) {
      if (!MakePasswordRecord(password, v["password"])) {
        if (error) *error = "cannot hash the password";
        return false;
      }
      if (!WriteList(UsersPath(), "users", users, error)) return false;
      ZOLTSyslog(LOG_INFO, "account/account:%d password of user %s changed", __LINE__,
                 name.c_str());
      return true;
    }
  }
  if (error) *error = "no such user: " + name;
  return false;
}

// Drops every row with this name and leaves the group file untouched. It fails when no row
// matched.
bool RemoveUser(const std::string& name, std::string* error) {
  ChangeLock lock;
  Json::Value users;
  if (!lock.ok() || !ReadList(UsersPath(), "users", users)) {
    if (error) *error = "cannot read " + UsersPath();
    return false;
  }
  Json::Value kept(Json::arrayValue);
  for (const Json::Value& v : users) {
    if (!(v.isObject() && v["name"].isString() && v["name"].asString() == name)) kept.append(v);
  }
  if (kept.size() == users.size()) {
    if (error) *error = "no such user: " + name;
    return false;
  }
  if (!WriteList(UsersPath(), "users", kept, error)) return false;
  ZOLTSyslog(LOG_INFO, "account/account:%d removed user %s", __LINE__, name.c_str());
  return true;
}

// An explicit gid is checked for uniqueness and used as given. Without one, AddMissingGroups picks
// the lowest free gid from kFirstGid.
bool AddGroup(const std::string& name, std::optional<unsigned> gid, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (!ValidName(name)) return fail("invalid group name");
  ChangeLock lock;
  Json::Value groups;
  if (!lock.ok() || !ReadList(GroupsPath(), "groups", groups)) {
    return fail("cannot read " + GroupsPath());
  }
  for (const Json::Value& v : groups) {
    std::optional<Group> other = GroupFromJson(v);
    if (!other) continue;
    if (other->name == name) return fail("group exists: " + name);
    if (gid && other->gid == *gid) return fail("gid taken: " + std::to_string(*gid));
  }
  if (gid) {
    Json::Value row(Json::objectValue);
    row["name"] = name;
    row["gid"] = *gid;
    groups.append(row);
  } else {
    AddMissingGroups({name}, groups);
  }
  return WriteList(GroupsPath(), "groups", groups, error);
}

namespace {

// Runs change(row) on the row of user `name` under the change lock and writes the file back.
template <typename Change>
bool ChangeUser(const std::string& name, std::string* error, Change change) {
  // Only the first row with the name is changed, in place, and then the whole list is written
  // back.
  ChangeLock lock;
  Json::Value users;
  if (!lock.ok() || !ReadList(UsersPath(), "users", users)) {
    if (error) *error = "cannot read " + UsersPath();
    return false;
  }
  for (Json::Value& v : users) {
    if (v.isObject() && v["name"].isString() && v["name"].asString() == name) {
      change(v);
      return WriteList(UsersPath(), "users", users, error);
    }
  }
  if (error) *error = "no such user: " + name;
  return false;
}

}  // namespace

// at is stored as a 64-bit integer, and nullopt removes the field so the account no longer
// expires.
bool SetUserExpire(const std::string& name, std::optional<long long> at, std::string* error) {
  if (!ChangeUser(name, error, [&at](Json::Value& row) {
        if (at) {
          row["expire"] = static_cast<Json::Int64>(*at);
        } else {
          row.removeMember("expire");
        }
      })) {
    return false;
  }
  ZOLTSyslog(LOG_INFO, "account/account:%d expiry of user %s set", __LINE__, name.c_str());
  return true;
}

std::optional<UserPolicy> GetUserPolicy(const std::string& name) {
  Json::Value list;
  if (!ReadList(UsersPath(), "users", list)) return std::nullopt;
  for (const Json::Value& v : list) {
    if (v.isObject() && v["name"].isString() && v["name"].asString() == name) {
      return PolicyFromJson(v);
    }
  }
  return std::nullopt;
}

// An expiry equal to now already counts as expired, and an unset expiry never expires.
bool IsUserExpired(const UserPolicy& policy, long long now) {
  return policy.expire && *policy.expire <= now;
}

bool SetUserPrivilege(const std::string& name, const std::string& privilege,
                      const std::optional<std::string>& address, bool allow, std::string* error) {
  // "*" is refused as an address because it is kept for the rule that covers all other addresses.
  if (!ValidWord(privilege) || (address && (!ValidWord(*address) || *address == "*"))) {
    if (error) *error = "invalid privilege name or address";
    return false;
  }
  if (!ChangeUser(name, error, [&](Json::Value& row) {
        if (!row["privileges"].isObject()) row["privileges"] = Json::Value(Json::objectValue);
        Json::Value& rules = row["privileges"][privilege];
        // A call without an address clears every rule of the privilege. Allowing then leaves the
        // rules empty, so they are removed and the privilege is unrestricted, while denying stores
        // {"*": false}.
        if (!rules.isObject() || !address) rules = Json::Value(Json::objectValue);
        if (address) {
          rules[*address] = allow;
        } else if (!allow) {
          rules["*"] = false;
        }
        // Empty maps are removed, so a row without rules carries no "privileges" member at all.
        if (rules.empty()) row["privileges"].removeMember(privilege);
        if (row["privileges"].empty()) row.removeMember("privileges");
      })) {
    return false;
  }
  ZOLTSyslog(LOG_INFO, "account/account:%d privilege %s of user %s set", __LINE__,
             privilege.c_str(), name.c_str());
  return true;
}

bool UserHasPrivilege(const UserPolicy& policy, const std::string& privilege,
                      const std::string& address) {
  // No rules for the privilege means allowed. Otherwise an exact address rule decides, then the
  // "*" rule, and with neither the address is allowed. Rules {"a": true, "*": false} allow only
  // "a".
  auto rules = policy.privileges.find(privilege);
  if (rules == policy.privileges.end()) return true;
  auto rule = rules->second.find(address);
  if (rule != rules->second.end()) return rule->second;
  rule = rules->second.find("*");
  return rule == rules->second.end() || rule->second;
}

}  // namespace ZOLT::Account
