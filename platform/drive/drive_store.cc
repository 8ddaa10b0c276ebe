/*
 * Keeps Drive objects as files under StoreDir(). Each namespace has an "objects" directory with
 * one directory per object, holding a HEAD file that names the current version and a "versions"
 * directory of numbered version directories; each version holds meta.json, text/<key>.json and
 * metabinary/<name>. Lock files sit in a "locks" directory beside "objects". Every ns, id, key and
 * file name passes through EncodeName before it becomes a path component. CommitVersion builds a
 * version in a hidden staging directory, renames it to its number, journals the change and then
 * switches HEAD; ReadMeta and ListVersionNames ignore versions above HEAD, and PruneVersions drops
 * the oldest ones.
 */
#include "drive/drive_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "drive/drive_error.h"
#include "drive/drive_fs.h"
#include "drive/drive_indexer.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

constexpr size_t kMaxEncodedName = 240;  // below NAME_MAX with room for ".json" and ".lock"
// Eighteen digits keep every accepted version below 10^18, far under the uint64_t limit, so the h
// + 1 in CommitVersion cannot wrap.
constexpr size_t kMaxVersionDigits = 18;
// A pruned version is renamed to this prefix (hidden from every listing) before it is removed.
constexpr char kPrunedPrefix[] = ".pruned-";

// How many of the newest version numbers PruneVersions keeps. It is atomic so that SetKeptVersions
// may change it while other threads commit.
std::atomic<size_t> gKeptVersions{kDefaultKeptVersions};

// Only these bytes pass EncodeName unchanged. Everything else, '.', '/' and '%' included, is
// escaped, so an encoded name never contains '/' and never starts with '.', the mark of the
// staging and pruned entries that DirNames hides.
bool IsPlain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Only uppercase hex digits, as EncodeName writes them, so every name has exactly one encoding and
// "%2f" fails to decode.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts only the form std::to_string writes: 1 to 18 digits, no leading zero, not zero. "12"
// passes; "012", "0", "+1" and "" fail, so a name parsed here and printed back is unchanged.
bool ParseVersionNumber(const std::string& text, uint64_t& n) {
  if (text.empty() || text.size() > kMaxVersionDigits) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n > 0 && text[0] != '0';
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Entry names of `dir`; names starting with '.' only when `hidden`.
std::vector<std::string> DirNames(const std::string& dir, bool hidden = false) {
  std::vector<std::string> names;
  DirPtr d(::opendir(dir.c_str()));
  // A directory that cannot be opened lists as empty. Names come in readdir order, unsorted.
  if (!d) return names;
  while (dirent* e = ::readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_name[0] == '.' && !hidden) continue;
    names.emplace_back(e->d_name);
  }
  return names;
}

// Reads errno, so it must run before anything else can change errno after the failing call.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

// Records the code and message for ZOLTDriveErrCodeGet and logs them with their source position.
// It always returns false, so a failing check can return its result directly.
bool FailAt(const char* file, int line, int code, const std::string& message) {
  ZOLTDriveErrSet(code, message);
  ZOLTSyslog(LOG_ERR, "%s:%d %s", file, line, message.c_str());
  return false;
}

// Each byte outside IsPlain becomes '%' and two uppercase hex digits, so "a/b" becomes "a%2Fb" and
// "../x" becomes "%2E%2E%2Fx". A name may grow to three times its size, so lengths are checked on
// the encoded form.
std::string EncodeName(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (IsPlain(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The inverse of EncodeName. It rejects unescaped bytes outside IsPlain, short escapes and
// lowercase hex, and leaves `raw` untouched on failure.
bool DecodeName(std::string_view encoded, std::string& raw) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c != '%') {
      if (!IsPlain(static_cast<unsigned char>(c))) return false;
      out.push_back(c);
      continue;
    }
    // An escape needs two more characters: "%2F" at the end passes, "%2" does not.
    if (i + 2 >= encoded.size()) return false;
    int hi = HexValue(encoded[i + 1]);
    int lo = HexValue(encoded[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  raw.swap(out);
  return true;
}

std::string StoreDir() { return ZOLTRootPath("/var/packages/ZoltDrive/target/store"); }
std::string NsDir(const std::string& ns) { return StoreDir() + "/" + EncodeName(ns); }
std::string ObjectsDir(const std::string& ns) { return NsDir(ns) + "/objects"; }
std::string ObjectDir(const std::string& ns, const std::string& id) {
  return ObjectsDir(ns) + "/" + EncodeName(id);
}
std::string LockPath(const std::string& ns, const std::string& id) {
  return NsDir(ns) + "/locks/" + EncodeName(id) + ".lock";
}
std::string VersionsDir(const std::string& ns, const std::string& id) {
  return ObjectDir(ns, id) + "/versions";
}
std::string VersionDir(const std::string& ns, const std::string& id, const std::string& version) {
  return VersionsDir(ns, id) + "/" + version;
}
std::string TextFile(const std::string& versionDir, const std::string& key) {
  return versionDir + "/text/" + EncodeName(key) + ".json";
}
std::string MetaBinaryFile(const std::string& versionDir, const std::string& name) {
  return versionDir + "/metabinary/" + EncodeName(name);
}

// The limit applies to the encoded form. 240 plain bytes pass, while 81 bytes that all need
// escaping (243 encoded) fail. `out` changes only on success.
bool ParseName(const Json::Value& value, const char* what, std::string& out) {
  if (!value.isString() || value.asString().empty()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                           std::string("\"") + what + "\" must be a non-empty string");
  }
  std::string text = value.asString();
  if (EncodeName(text).size() > kMaxEncodedName) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, std::string("\"") + what + "\" is too long");
  }
  out.swap(text);
  return true;
}

bool ParseNs(const Json::Value& request, std::string& ns) {
  if (!request.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "request must be a JSON object");
  }
  return ParseName(request["ns"], "ns", ns);
}

// Takes an unsigned integer, the integer -1 for the anonymous uid, or a decimal string that fits
// in 32 bits. The strings "-1", "+5" and "4294967296" fail, as do floats. On failure `uid` is left
// as it was, so callers preset a default.
bool ParseUid(const Json::Value& value, unsigned& uid) {
  if (value.isUInt()) {
    uid = value.asUInt();
    return true;
  }
  if (value.isIntegral() && value.asInt64() == -1) {
    uid = kAnonymousUid;
    return true;
  }
  if (value.isString()) {
    const std::string text = value.asString();
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
      uid = n;
      return true;
    }
  }
  return false;
}

bool ParseRequester(const Json::Value& request, unsigned& uid) {
  const Json::Value& value = request["requester"];
  if (value.isNull()) {
    uid = kSystemUid;
    return true;
  }
  if (!ParseUid(value, uid)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"requester\" must be a uid");
  }
  return true;
}

// An absent or empty "version" falls back to "ver"; if both are absent or empty, `version` stays
// empty, meaning the current version. A number such as 3 becomes "3". A text that is not a
// canonical version number, such as "03", is reported as not found rather than malformed.
bool ParseVersion(const Json::Value& request, std::string& version) {
  const Json::Value* value = &request["version"];
  if (value->isNull() || (value->isString() && value->asString().empty())) value = &request["ver"];
  version.clear();
  if (value->isNull() || (value->isString() && value->asString().empty())) return true;
  std::string text;
  if (value->isString()) {
    text = value->asString();
  } else if (value->isUInt64()) {
    text = std::to_string(value->asUInt64());
  } else {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"version\" must be a version name");
  }
  uint64_t n = 0;
  if (!ParseVersionNumber(text, n)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND, "no version \"" + text + "\"");
  }
  version.swap(text);
  return true;
}

bool ReadHead(const std::string& ns, const std::string& id, std::string& version) {
  Json::Value head;
  std::string path = ObjectDir(ns, id) + "/HEAD";
  std::string error;
  // A parse failure counts as not found only when the file is missing. An existing file that
  // cannot be read or parsed, or whose "version" is not a canonical number, is an I/O error.
  if (!Json::fromFile(head, path, &error)) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND,
                             "no object \"" + id + "\" in \"" + ns + "\"");
    }
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot read " + path + ": " + error);
  }
  uint64_t n = 0;
  if (!head["version"].isString() || !ParseVersionNumber(head["version"].asString(), n)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "damaged " + path);
  }
  version = head["version"].asString();
  return true;
}

bool ReadMeta(const std::string& ns, const std::string& id, const std::string& version,
              const std::string& head, Json::Value& meta) {
  uint64_t n = 0, h = 0;
  // Versions above `head` are rejected without touching the disk. With head "5", version "6" is
  // not found even when its directory exists.
  if (!ParseVersionNumber(version, n) || !ParseVersionNumber(head, h) || n > h) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND,
                           "no version \"" + version + "\" of \"" + id + "\"");
  }
  std::string path = VersionDir(ns, id, version) + "/meta.json";
  std::string error;
  if (!Json::fromFile(meta, path, &error)) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND,
                             "no version \"" + version + "\" of \"" + id + "\"");
    }
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot read " + path + ": " + error);
  }
  if (!meta.isObject()) return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "damaged " + path);
  return true;
}

std::vector<std::string> ListVersionNames(const std::string& ns, const std::string& id,
                                          const std::string& head) {
  uint64_t h = 0;
  std::vector<uint64_t> numbers;
  // Only canonical numbers at or below `head` are listed, newest first. Hidden staging and pruned
  // entries never appear, and std::to_string gives back the stored names. A bad `head` lists
  // nothing.
  if (!ParseVersionNumber(head, h)) return {};
  for (const std::string& name : DirNames(VersionsDir(ns, id))) {
    uint64_t n = 0;
    if (ParseVersionNumber(name, n) && n <= h) numbers.push_back(n);
  }
  std::sort(numbers.rbegin(), numbers.rend());
  std::vector<std::string> names;
  names.reserve(numbers.size());
  for (uint64_t n : numbers) names.push_back(std::to_string(n));
  return names;
}

std::vector<std::string> ListObjectIds(const std::string& ns) {
  std::vector<std::string> ids;
  const std::string dir = ObjectsDir(ns);
  for (const std::string& name : DirNames(dir)) {
    std::string id;
    // Entries that are not EncodeName output are skipped. So are object directories without HEAD,
    // such as one whose first commit has not yet written HEAD. The ids are sorted by their decoded
    // bytes.
    if (!DecodeName(name, id)) continue;
    if (::access((dir + "/" + name + "/HEAD").c_str(), F_OK) != 0) continue;
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool ReadText(const std::string& versionDir, const std::string& key, Json::Value& value) {
  std::string error;
  std::string path = TextFile(versionDir, key);
  if (!Json::fromFile(value, path, &error)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot read " + path + ": " + error);
  }
  return true;
}

int LevelOfWord(const Json::Value& word) {
  if (!word.isString()) return kPermDeny;
  const std::string w = word.asString();
  if (w == "owner") return kPermOwner;
  if (w == "rw") return kPermRw;
  if (w == "ro") return kPermRo;
  return kPermDeny;
}

const char* PermWord(int level) {
  if (level >= kPermOwner) return "owner";
  if (level >= kPermRw) return "rw";
  if (level >= kPermRo) return "ro";
  return "deny";
}

// The system requester owns everything, and an owner owns its object; the anonymous uid never
// matches an owner. Otherwise nothing is granted unless "enabled" is boolean true. Public grants
// are capped at rw and are all the anonymous viewer gets; other uids get the highest of public,
// their user entry and their groups' entries. Example: enabled, public ro, vexo_user {"1001":
// owner} gives uid 1001 owner, uid 1002 ro and anonymous ro.
int PermLevel(const Json::Value& meta, unsigned requester) {
  if (requester == kSystemUid) return kPermOwner;
  unsigned owner = kAnonymousUid;
  ParseUid(meta["owner"], owner);
  if (requester != kAnonymousUid && requester == owner) return kPermOwner;
  const Json::Value& acl = meta["acl"];
  if (!acl.isObject() || !acl["enabled"].isBool() || !acl["enabled"].asBool()) return kPermDeny;
  int level = LevelOfWord(acl["public"]["perm"]);
  level = std::min(level, kPermRw);  // the public never owns an object
  if (requester == kAnonymousUid) return level;
  const Json::Value& users = acl["vexo_user"];
  if (users.isObject()) {
    level = std::max(level, LevelOfWord(users[std::to_string(requester)]["perm"]));
  }
  const Json::Value& groups = acl["vexo_group"];
  if (groups.isObject() && !groups.empty()) {
    for (unsigned gid : GroupsForRights(requester)) {
      level = std::max(level, LevelOfWord(groups[std::to_string(gid)]["perm"]));
    }
  }
  return level;
}

int64_t Now() { return static_cast<int64_t>(::time(nullptr)); }

// Writes version head + 1 ("1" when `head` is empty) from `next`. Base files are linked or copied,
// request data is written over them, and then the directory is published by rename, the change
// journaled and HEAD replaced. `version` is set only on success.
bool CommitVersion(const std::string& ns, const std::string& id, const std::string& head,
                   NewVersion& next, std::string& version) {
  uint64_t h = 0;
  if (!head.empty() && !ParseVersionNumber(head, h)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "damaged HEAD of \"" + id + "\"");
  }
  const std::string name = std::to_string(h + 1);
  const std::string versionsDir = VersionsDir(ns, id);
  if (!MakeDirs(versionsDir)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot create " + versionsDir + ": " + ErrnoText());
  }
  // Leftovers of crashed writes: staging directories, versions above HEAD and versions set aside
  // by an interrupted pruning.
  for (const std::string& entry : DirNames(versionsDir, true)) {
    uint64_t n = 0;
    if ((ParseVersionNumber(entry, n) && n > h) || entry.rfind(".staging-", 0) == 0 ||
        entry.rfind(kPrunedPrefix, 0) == 0) {
      RemoveTree(versionsDir + "/" + entry);
    }
  }

  // The hidden name with its random suffix cannot collide with a version name. staging.keep() is
  // reached only after the rename has succeeded.
  TempPath staging(versionsDir + "/.staging-" + name + "-" + RandomHex(6));
  const std::string& dir = staging.path();
  if (::mkdir(dir.c_str(), 0700) != 0 || ::mkdir((dir + "/text").c_str(), 0700) != 0 ||
      ::mkdir((dir + "/metabinary").c_str(), 0700) != 0) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot create " + dir + ": " + ErrnoText());
  }

  // Text keys: the base version's, with the request's written over them.
  std::set<std::string> keys;
  // A base key is linked only when the request does not name it, with or without a null value, so
  // a null value removes the key. Base keys a and b with text {"b": null, "c": 1} give text_keys
  // ["a", "c"].
  if (!next.baseDir.empty()) {
    for (const Json::Value& k : next.baseTextKeys) {
      if (!k.isString()) continue;
      const std::string key = k.asString();
      if ((next.text != nullptr && next.text->isMember(key)) || next.ownText.isMember(key))
        continue;
      if (!LinkOrCopy(TextFile(next.baseDir, key), TextFile(dir, key))) {
        return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                               "cannot keep text \"" + key + "\": " + ErrnoText());
      }
      keys.insert(key);
    }
  }
  // Null values are skipped. In the second call, keys that `next.text` already holds are skipped
  // too, so the request text wins over ownText. Only new keys are length-checked. `keys` is a set,
  // so text_keys ends up sorted and without duplicates.
  auto writeKeys = [&](const Json::Value& text, const Json::Value* winner) {
    if (!text.isObject()) return true;
    for (auto it = text.begin(); it != text.end(); ++it) {
      const std::string key = it.name();
      if (it->isNull() || (winner != nullptr && winner->isMember(key))) continue;
      if (key.empty() || EncodeName(key).size() > kMaxEncodedName) {
        return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "bad text key \"" + key + "\"");
      }
      if (!WriteNewFile(TextFile(dir, key), Json::toString(*it)) || !FaultPoint("text-staged")) {
        return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                               "cannot write text \"" + key + "\": " + ErrnoText());
      }
      keys.insert(key);
    }
    return true;
  };
  if (next.text != nullptr && !writeKeys(*next.text, nullptr)) return false;
  if (!writeKeys(next.ownText, next.text)) return false;

  // Metabinary files: the base version's unless removed or replaced, then the new ones.
  Json::Value info(Json::objectValue);
  // Names being removed or replaced; neither kind is linked from the base, and the loop below
  // stores each replacement.
  std::set<std::string> dropped;
  for (const Json::Value& n : next.removeMetabinary) {
    if (n.isString()) dropped.insert(n.asString());
  }
  for (const Json::Value& f : next.metabinaryFiles) {
    if (f.isObject() && f["name"].isString()) dropped.insert(f["name"].asString());
  }
  if (!next.baseDir.empty() && next.baseMetabinary.isObject()) {
    for (auto it = next.baseMetabinary.begin(); it != next.baseMetabinary.end(); ++it) {
      const std::string file = it.name();
      if (dropped.count(file) != 0) continue;
      if (!LinkOrCopy(MetaBinaryFile(next.baseDir, file), MetaBinaryFile(dir, file))) {
        return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                               "cannot keep metabinary \"" + file + "\": " + ErrnoText());
      }
      info[file] = *it;
    }
  }
  for (const Json::Value& f : next.metabinaryFiles) {
    if (!f.isObject() || !f["name"].isString() || !f["path"].isString() ||
        f["name"].asString().empty() || EncodeName(f["name"].asString()).size() > kMaxEncodedName) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                             "\"metabinary_files\" entries need \"name\" and \"path\"");
    }
    const std::string file = f["name"].asString();
    const std::string target = MetaBinaryFile(dir, file);
    if (!CopyNewFile(f["path"].asString(), target) || !FaultPoint("text-staged")) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot store metabinary \"" + file + "\" from " +
                                                    f["path"].asString() + ": " + ErrnoText());
    }
    // Zero-initialised, so a failed stat records size 0.
    struct stat st {};
    ::stat(target.c_str(), &st);
    Json::Value entry(Json::objectValue);
    entry["format"] = f["format"].isString() ? f["format"].asString() : std::string("raw");
    entry["size"] = static_cast<Json::Int64>(st.st_size);
    info[file] = entry;
  }

  Json::Value textKeys(Json::arrayValue);
  for (const std::string& key : keys) textKeys.append(key);
  // These four members are always set here and overwrite whatever the caller put in next.meta.
  next.meta["version"] = name;
  next.meta["time"] = static_cast<Json::Int64>(Now());
  next.meta["text_keys"] = std::move(textKeys);
  next.meta["metabinary_info"] = std::move(info);
  // meta.json is written and all three directories are synced before the rename, so a published
  // version is complete on disk.
  if (!WriteNewFile(dir + "/meta.json", Json::toString(next.meta)) || !SyncDir(dir + "/text") ||
      !SyncDir(dir + "/metabinary") || !SyncDir(dir)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot write version record: " + ErrnoText());
  }
  if (!FaultPoint("version-staged")) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot publish version: " + ErrnoText());
  }
  const std::string published = versionsDir + "/" + name;
  // The rename publishes the version whole or not at all. From here `undo` covers the published
  // directory until HEAD names it.
  if (::rename(dir.c_str(), published.c_str()) != 0) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot publish version: " + ErrnoText());
  }
  staging.keep();
  TempPath undo(published);  // above HEAD until HEAD names it
  if (!SyncDir(versionsDir) || !FaultPoint("version-published")) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot publish version: " + ErrnoText());
  }
  // The change is journaled with the new version name before HEAD moves; a journal failure returns
  // false with HEAD untouched.
  if (!next.change.isNull()) {
    next.change["version"] = name;
    if (!RecordChange(ns, std::move(next.change), next.seq)) return false;
  }
  Json::Value headValue(Json::objectValue);
  headValue["version"] = name;
  // Replacing HEAD is the commit point. After it the version is current, which is why undo.keep()
  // follows.
  if (!ReplaceFile(ObjectDir(ns, id), "HEAD", Json::toString(headValue), "head-staged")) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot update HEAD: " + ErrnoText());
  }
  undo.keep();
  version = name;
  // Pruning failures are only logged, because the commit has already succeeded.
  PruneVersions(ns, id, h + 1);
  return true;
}

// Zero restores the default. Returns the count that was in force before.
size_t SetKeptVersions(size_t count) {
  return gKeptVersions.exchange(count == 0 ? kDefaultKeptVersions : count);
}

void PruneVersions(const std::string& ns, const std::string& id, uint64_t head) {
  const uint64_t keep = gKeptVersions.load();
  // Keeps the `keep` highest numbers: with head 12 and keep 10, versions 1 and 2 go; with head 10
  // nothing does.
  if (head <= keep) return;
  const uint64_t newestPruned = head - keep;
  const std::string versionsDir = VersionsDir(ns, id);
  std::vector<uint64_t> old;
  for (const std::string& entry : DirNames(versionsDir)) {
    uint64_t n = 0;
    if (ParseVersionNumber(entry, n) && n <= newestPruned) old.push_back(n);
  }
  // Oldest first, so that whatever stops the pruning leaves the newest versions.
  std::sort(old.begin(), old.end());
  for (uint64_t n : old) {
    const std::string from = versionsDir + "/" + std::to_string(n);
    const std::string aside =
        versionsDir + "/" + kPrunedPrefix + std::to_string(n) + "-" + RandomHex(6);
    // Each version is first renamed to a hidden name, so a half-removed tree never carries a
    // version name, and a crash leaves an entry the next CommitVersion sweeps away. A failed
    // rename stops this pruning pass.
    if (::rename(from.c_str(), aside.c_str()) != 0) {
      ZOLTSyslog(LOG_WARNING, "%s:%d cannot prune version %s of \"%s\": %s", ZOLTSH_FILE, __LINE__,
                 std::to_string(n).c_str(), id.c_str(), ErrnoText().c_str());
      return;
    }
    if (!FaultPoint("version-pruned")) return;
    RemoveTree(aside);
  }
}

}  // namespace zoltdrive
