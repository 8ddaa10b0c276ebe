/*
 * Serves the object requests of the Drive store (get, check permission, set, create, copy, delete,
 * download) on ZOLT_DRIVE_OBJECT, plus the field-selection and JSON-comparison helpers they use.
 * Each request runs under a RootSection, checks the shape of its request members, reads the
 * object's HEAD and that version's meta, and compares the requester's PermLevel with the level it
 * needs. A write takes the object's file lock, builds a NewVersion from the current meta and
 * commits it with CommitVersion. Once the lock is released, the sequence number of the journalled
 * change goes to IndexOwnChange. Reads fill the object with ObjectAccess::Fill, which loads the
 * selected texts at once; writes use FillWritten, which defers the text until get_ref_text asks
 * for it.
 */
#include "drive/drive_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/zolt_syslog.h"
#include "drive/drive_access.h"
#include "drive/drive_change.h"
#include "drive/drive_error.h"
#include "drive/drive_fs.h"
#include "drive/drive_indexer.h"
#include "drive/drive_store.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

// Only a JSON bool true counts: 1, "true" or a non-empty object are false here.
bool IsTrue(const Json::Value& v) { return v.isBool() && v.asBool(); }

// Null or a bool selects all keys or none; an object selects the keys whose value is true, so
// {"a":true,"b":false,"c":1} gives keys {a} with all false. Any other type is a bad request.
// `keys` is cleared first, so nothing from an earlier call survives.
bool ParseKeySet(const Json::Value& v, const char* what, bool& all, std::set<std::string>& keys) {
  keys.clear();
  if (v.isNull() || v.isBool()) {
    all = IsTrue(v);
    return true;
  }
  if (!v.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                           std::string("\"field\" \"") + what + "\" must be a bool or an object");
  }
  all = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (IsTrue(*it)) keys.insert(it.name());
  }
  return true;
}

// An optional time member; false (1006) when present but not an integer.
bool ParseTime(const Json::Value& request, const char* name, int64_t& out, bool& given) {
  const Json::Value& v = request[name];
  // An explicit null counts as absent, just like a missing member.
  given = !v.isNull();
  // When absent, `out` keeps the value it had: Create presets ctime to Now() and relies on this.
  if (!given) return true;
  if (!v.isIntegral()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                           std::string("\"") + name + "\" must be an integer");
  }
  out = v.asInt64();
  return true;
}

// Same rules as ParseTime, for strings: null or missing means not given and leaves `out`
// untouched.
bool ParseOptionalString(const Json::Value& request, const char* name, std::string& out,
                         bool& given) {
  const Json::Value& v = request[name];
  given = !v.isNull();
  if (!given) return true;
  if (!v.isString()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                           std::string("\"") + name + "\" must be a string");
  }
  out = v.asString();
  return true;
}

// A perm entry is an object whose "perm" is missing or a string and whose "inherit" is missing or
// a bool; neither the perm string's content nor any other member is checked.
bool CheckPermEntry(const Json::Value& entry) {
  if (!entry.isObject()) return false;
  if (!entry["perm"].isNull() && !entry["perm"].isString()) return false;
  return entry["inherit"].isNull() || entry["inherit"].isBool();
}

// An acl as drive_object.h describes it.
bool CheckAcl(const Json::Value& acl) {
  if (!acl.isObject()) return false;
  if (!acl["enabled"].isNull() && !acl["enabled"].isBool()) return false;
  // "public" may be an empty object or a perm entry.
  if (!acl["public"].isNull() &&
      !(acl["public"].isObject() && (acl["public"].empty() || CheckPermEntry(acl["public"])))) {
    return false;
  }
  // Each key of these maps must parse as a uid (handed to ParseUid as a JSON string), and each
  // value must be a perm entry. Members of the acl other than those checked here pass unchecked.
  for (const char* member : {"vexo_user", "vexo_group"}) {
    const Json::Value& map = acl[member];
    if (map.isNull()) continue;
    if (!map.isObject()) return false;
    for (auto it = map.begin(); it != map.end(); ++it) {
      unsigned id = 0;
      if (!ParseUid(Json::Value(it.name()), id) || !CheckPermEntry(*it)) return false;
    }
  }
  return true;
}

// Applies the request's "metatext" (null removes a key) to `metatext`.
bool ApplyMetatext(const Json::Value& request, Json::Value& metatext) {
  // Merges rather than replaces: stored {"a":1,"b":2} with request {"b":null,"c":3} gives
  // {"a":1,"c":3}. A missing "metatext" changes nothing, since iterating a null value yields no
  // members.
  const Json::Value& given = request["metatext"];
  // Done before the request is checked, so `metatext` is an object afterwards even when the call
  // fails.
  if (!metatext.isObject()) metatext = Json::Value(Json::objectValue);
  if (!given.isNull() && !given.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"metatext\" must be an object");
  }
  for (auto it = given.begin(); it != given.end(); ++it) {
    if (it->isNull()) {
      metatext.removeMember(it.name());
    } else {
      metatext[it.name()] = *it;
    }
  }
  return true;
}

// Only the type of "text" is checked here.
bool CheckText(const Json::Value& request) {
  const Json::Value& text = request["text"];
  if (!text.isNull() && !text.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"text\" must be an object");
  }
  return true;
}

// Only the type of the member is checked; its elements are not.
bool CheckArray(const Json::Value& request, const char* name) {
  const Json::Value& v = request[name];
  if (!v.isNull() && !v.isArray()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST,
                           std::string("\"") + name + "\" must be an array");
  }
  return true;
}

// A missing or null commit_msg gives an empty object, so a new version never inherits the previous
// version's message.
bool CommitMsgOf(const Json::Value& request, Json::Value& out) {
  const Json::Value& v = request["commit_msg"];
  if (v.isNull()) {
    out = Json::Value(Json::objectValue);
    return true;
  }
  if (!v.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"commit_msg\" must be an object");
  }
  out = v;
  return true;
}

// Makes the namespace's lock directory and takes the lock of `id`.
bool LockObject(const std::string& ns, const std::string& id, FileLock& lock) {
  // The locks directory is made on every call before the per-object lock file from LockPath is
  // taken; errno comes from whichever step failed.
  const std::string dir = NsDir(ns) + "/locks";
  if (!MakeDirs(dir) || !lock.Acquire(LockPath(ns, id))) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                           "cannot lock \"" + id + "\": " + std::string(std::strerror(errno)));
  }
  return true;
}

bool ObjectExists(const std::string& ns, const std::string& id) {
  // An object exists only when its HEAD file does: a directory left by a create that died before
  // writing HEAD counts as absent.
  return ::access((ObjectDir(ns, id) + "/HEAD").c_str(), F_OK) == 0;
}

// The id for a new object: the request's member `name`, or a fresh random one.
bool NewId(const Json::Value& request, const char* name, const std::string& ns, std::string& id) {
  // A given id must pass ParseName; otherwise RandomHex(8) is drawn until no object has that id.
  if (!request[name].isNull()) return ParseName(request[name], name, id);
  // This check runs without the object's lock; CommitNewObject checks again under the lock and
  // refuses an id taken meanwhile.
  do {
    id = RandomHex(8);
  } while (ObjectExists(ns, id));
  return true;
}

// Reads the current record and the requester's right, checking it against `needed`.
bool ReadCurrent(const std::string& ns, const std::string& id, unsigned requester, int needed,
                 std::string& head, Json::Value& meta, int& level) {
  // Reads the meta of the HEAD version. `level` is set even when the check fails.
  if (!ReadHead(ns, id, head) || !ReadMeta(ns, id, head, head, meta)) return false;
  level = PermLevel(meta, requester);
  if (level < needed) {
    // Below read-only the message says "access"; a requester who can read but lacks the needed
    // level gets "change". Both are permission errors.
    if (level < kPermRo) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION,
                             "uid " + std::to_string(requester) + " may not access \"" + id + "\"");
    }
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION,
                           "uid " + std::to_string(requester) + " may not change \"" + id + "\"");
  }
  return true;
}

// Case-insensitive suffix match, first hit wins: "photo.JPG" gives image/jpeg, and a name with no
// listed extension gives application/octet-stream.
const char* MimeTypeOf(const std::string& name) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{".png", "image/png"},     {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
                {".gif", "image/gif"},     {".bmp", "image/bmp"},         {".webp", "image/webp"},
                {".svg", "image/svg+xml"}, {".json", "application/json"}, {".txt", "text/plain"}};
  for (const auto& t : kTypes) {
    size_t n = std::strlen(t.ext);
    if (name.size() >= n && strcasecmp(name.c_str() + name.size() - n, t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace

// With no "field", texts, metatext and metabinary info are all selected or all dropped according
// to `byDefault`. In an object, a missing "text" or "metatext" member is null and so selects
// nothing: {"field":{}} selects nothing even when `byDefault` is true. `out` is written only on
// success.
bool ParseFieldSelection(const Json::Value& field, bool byDefault, FieldSelection& out) {
  FieldSelection sel;
  if (field.isNull()) {
    sel.allText = sel.allMetatext = sel.metabinaryInfo = byDefault;
    out = sel;
    return true;
  }
  if (!field.isObject()) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"field\" must be an object");
  }
  if (!ParseKeySet(field["text"], "text", sel.allText, sel.textKeys) ||
      !ParseKeySet(field["metatext"], "metatext", sel.allMetatext, sel.metatextKeys)) {
    return false;
  }
  // Metabinary info is kept only when the member is exactly true.
  sel.metabinaryInfo = IsTrue(field["metabinary_info"]);
  out = sel;
  return true;
}

// Compares JSON by value: numbers across their int, uint and real types; arrays in order; objects
// by their members, whatever their order.
bool JsonSame(const Json::Value& a, const Json::Value& b) {
  // Bools are kept out of the numeric path, and the type check below then fails, so true never
  // equals 1.
  if (a.isNumeric() && b.isNumeric() && !a.isBool() && !b.isBool()) {
    if (a.isIntegral() && b.isIntegral()) {
      // Integers are split by sign so a negative never equals a large unsigned one: -1 and
      // 18446744073709551615 differ, though asUInt64 of -1 would give that bit pattern.
      bool aNeg = a.isInt64() && a.asInt64() < 0;
      bool bNeg = b.isInt64() && b.asInt64() < 0;
      // A negative equals only a negative with the same int64 value.
      if (aNeg || bNeg) return aNeg && bNeg && a.asInt64() == b.asInt64();
      return a.asUInt64() == b.asUInt64();
    }
    return a.asDouble() == b.asDouble();
  }
  if (a.type() != b.type()) return false;
  if (a.isArray()) {
    if (a.size() != b.size()) return false;
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      if (!JsonSame(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.isObject()) {
    if (a.size() != b.size()) return false;
    // The member counts are equal, so a member of `a` missing from `b` is the only way the keys
    // can differ.
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.isMember(it.name()) || !JsonSame(*it, b[it.name()])) return false;
    }
    return true;
  }
  // Strings, bools and null fall through to Json::Value equality.
  return a == b;
}

// When both are arrays, `wanted` is a subset test: each wanted element must occur somewhere in
// `stored`, regardless of order and duplicates. For example, stored ["a","b"] with wanted ["b"]
// matches, and an empty wanted array matches any stored array. A wanted array against a stored
// scalar goes to JsonSame and fails.
bool JsonMatches(const Json::Value& stored, const Json::Value& wanted) {
  if (wanted.isArray() && stored.isArray()) {
    for (const Json::Value& w : wanted) {
      bool found = false;
      for (const Json::Value& s : stored) {
        if (JsonSame(s, w)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return JsonSame(stored, wanted);
}

bool ObjectAccess::Fill(ZOLT_DRIVE_OBJECT& obj, const Json::Value& meta,
                        const std::string& versionDir, const FieldSelection& sel, int level) {
  // Built in a local and moved into `obj` only at the end, so `obj` is untouched when a text
  // cannot be read.
  ZOLT_DRIVE_OBJECT out;
  FillWritten(out, meta, versionDir, level);
  // FillWritten marks the texts as pending; clearing that here means Fill reads the selected texts
  // now instead of on first access.
  out.pendingTextDir_.clear();
  out.pendingTextKeys_ = Json::Value();
  out.text_ = Json::Value(Json::objectValue);
  // Only string entries of text_keys are read, and only those the selection names; one ReadText
  // failure fails the whole Fill.
  for (const Json::Value& k : meta["text_keys"]) {
    if (!k.isString()) continue;
    const std::string key = k.asString();
    if (!sel.allText && sel.textKeys.count(key) == 0) continue;
    if (!ReadText(versionDir, key, out.text_[key])) return false;
  }
  // Keeps only the selected metatext keys that the meta actually has; a selected key that is
  // missing is simply left out.
  if (!sel.allMetatext) {
    Json::Value picked(Json::objectValue);
    for (const std::string& key : sel.metatextKeys) {
      if (out.metatext_.isMember(key)) picked[key] = out.metatext_[key];
    }
    out.metatext_.swap(picked);
  }
  if (!sel.metabinaryInfo) out.metabinaryInfo_ = Json::Value(Json::objectValue);
  obj = std::move(out);
  return true;
}

void ObjectAccess::FillWritten(ZOLT_DRIVE_OBJECT& obj, const Json::Value& meta,
                               const std::string& versionDir, int level) {
  // Copies the meta into the fields. A missing or non-string category or parent_id becomes empty,
  // and a non-object acl, commit_msg, metatext or metabinary_info becomes an empty object.
  obj.ns_ = meta["ns"].asString();
  obj.id_ = meta["id"].asString();
  obj.version_ = meta["version"].asString();
  obj.category_ = meta["category"].isString() ? meta["category"].asString() : std::string();
  obj.parentId_ = meta["parent_id"].isString() ? meta["parent_id"].asString() : std::string();
  // The owner is preset to the anonymous uid before ParseUid, whose result is not checked.
  obj.owner_ = kAnonymousUid;
  ParseUid(meta["owner"], obj.owner_);
  obj.ctime_ = meta["ctime"].asInt64();
  obj.mtime_ = meta["mtime"].asInt64();
  obj.acl_ = meta["acl"].isObject() ? meta["acl"] : Json::Value(Json::objectValue);
  obj.commitMsg_ =
      meta["commit_msg"].isObject() ? meta["commit_msg"] : Json::Value(Json::objectValue);
  obj.metatext_ = meta["metatext"].isObject() ? meta["metatext"] : Json::Value(Json::objectValue);
  obj.metabinaryInfo_ =
      meta["metabinary_info"].isObject() ? meta["metabinary_info"] : Json::Value(Json::objectValue);
  obj.permLevel_ = level;
  obj.perm_ = PermWord(level);
  // No text is read here: the version directory and its text_keys are kept so LoadPendingText can
  // read them on first use of get_ref_text.
  obj.text_ = Json::Value(Json::objectValue);
  obj.pendingTextDir_ = versionDir;
  obj.pendingTextKeys_ = meta["text_keys"];
}

void ObjectAccess::FillId(ZOLT_DRIVE_OBJECT& obj, const std::string& ns, const std::string& id) {
  // Resets everything, so the object has deny level and the anonymous owner, with only ns and id
  // set.
  obj.clear();
  obj.ns_ = ns;
  obj.id_ = id;
}

}  // namespace zoltdrive

using namespace zoltdrive;

ZOLT_DRIVE_OBJECT::ZOLT_DRIVE_OBJECT() { clear(); }

void ZOLT_DRIVE_OBJECT::clear() {
  ns_.clear();
  id_.clear();
  version_.clear();
  category_.clear();
  parentId_.clear();
  // An object that was never filled grants nothing.
  perm_ = PermWord(kPermDeny);
  permLevel_ = kPermDeny;
  owner_ = kAnonymousUid;
  ctime_ = mtime_ = 0;
  acl_ = Json::Value(Json::objectValue);
  commitMsg_ = Json::Value(Json::objectValue);
  metatext_ = Json::Value(Json::objectValue);
  metabinaryInfo_ = Json::Value(Json::objectValue);
  text_ = Json::Value(Json::objectValue);
  pendingTextDir_.clear();
  // A null key list together with an empty directory means no text is pending.
  pendingTextKeys_ = Json::Value();
}

void ZOLT_DRIVE_OBJECT::LoadPendingText() const {
  // Runs at most once per fill: the pending directory is cleared at the end, so later calls return
  // at once.
  if (pendingTextDir_.empty()) return;
  RootSection root;
  Json::Value text(Json::objectValue);
  for (const Json::Value& k : pendingTextKeys_) {
    if (!k.isString()) continue;
    // `text[...]` creates the member before the read; a failed read removes it again rather than
    // failing the call.
    if (!ReadText(pendingTextDir_, k.asString(), text[k.asString()])) {
      // The version was deleted meanwhile: the text stays as far as it could be read.
      text.removeMember(k.asString());
    }
  }
  // Replaces text_ as a whole with what was read.
  text_.swap(text);
  pendingTextDir_.clear();
  pendingTextKeys_ = Json::Value();
}

// Both overloads load the pending text first, so a caller never sees the empty placeholder that
// FillWritten leaves.
const Json::Value& ZOLT_DRIVE_OBJECT::get_ref_text() const {
  LoadPendingText();
  return text_;
}

Json::Value& ZOLT_DRIVE_OBJECT::get_ref_text() {
  LoadPendingText();
  return text_;
}

// A member is left out only when `field` is an object holding it as an explicit false; any other
// `field` gives every member.
bool ZOLT_DRIVE_OBJECT::toJson(const Json::Value& field, Json::Value& out, bool withText) const {
  auto wanted = [&field](const char* name) {
    return !(field.isObject() && field[name].isBool() && !field[name].asBool());
  };
  Json::Value json(Json::objectValue);
  if (wanted("id")) json["id"] = id_;
  if (wanted("ns")) json["ns"] = ns_;
  if (wanted("version")) json["version"] = version_;
  if (wanted("category")) json["category"] = category_;
  if (wanted("owner")) json["owner"] = owner_;
  if (wanted("ctime")) json["ctime"] = static_cast<Json::Int64>(ctime_);
  if (wanted("mtime")) json["mtime"] = static_cast<Json::Int64>(mtime_);
  if (wanted("parent_id")) json["parent_id"] = parentId_;
  if (wanted("acl")) json["acl"] = acl_;
  if (wanted("perm")) json["perm"] = perm_;
  if (wanted("perm_level")) json["perm_level"] = permLevel_;
  if (wanted("commit_msg")) json["commit_msg"] = commitMsg_;
  if (wanted("metatext")) json["metatext"] = metatext_;
  if (wanted("metabinary_info")) json["metabinary_info"] = metabinaryInfo_;
  // The text is added only when `withText`; get_ref_text may have to read the text files first.
  if (withText && wanted("text")) json["text"] = get_ref_text();
  // The old contents of `out` are discarded; this always returns true.
  out.swap(json);
  return true;
}

bool ZOLT_DRIVE_OBJECT::fromJson(const Json::Value& json) {
  // A non-object, or an id or ns that is not a non-empty string, is refused with the object left
  // as it was.
  if (!json.isObject() || !json["id"].isString() || json["id"].asString().empty() ||
      !json["ns"].isString() || json["ns"].asString().empty()) {
    return false;
  }
  // A string member is taken as is and an unsigned integer is turned into its decimal text (5
  // gives "5"); anything else gives an empty string.
  auto text = [&json](const char* name) {
    const Json::Value& v = json[name];
    if (v.isString()) return v.asString();
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    return std::string();
  };
  auto object = [&json](const char* name) {
    return json[name].isObject() ? json[name] : Json::Value(Json::objectValue);
  };
  // Starts from a cleared object, so members the JSON lacks take the values clear() gives.
  ZOLT_DRIVE_OBJECT out;
  out.ns_ = text("ns");
  out.id_ = text("id");
  out.version_ = text("version");
  out.category_ = text("category");
  out.parentId_ = text("parent_id");
  ParseUid(json["owner"], out.owner_);
  out.ctime_ = json["ctime"].isIntegral() ? json["ctime"].asInt64() : 0;
  out.mtime_ = json["mtime"].isIntegral() ? json["mtime"].asInt64() : 0;
  out.acl_ = object("acl");
  out.commitMsg_ = object("commit_msg");
  out.metatext_ = object("metatext");
  out.metabinaryInfo_ = object("metabinary_info");
  // An integer perm_level wins over the "perm" word, and perm_ is then derived from the level
  // again, so the two always agree.
  out.permLevel_ =
      json["perm_level"].isInt() ? json["perm_level"].asInt() : LevelOfWord(json["perm"]);
  out.perm_ = PermWord(out.permLevel_);
  out.text_ = object("text");
  *this = std::move(out);
  return true;
}

bool ZOLT_DRIVE_OBJECT::Get(const Json::Value& request) {
  RootSection root;
  std::string ns, id, version, head;
  unsigned requester = 0;
  FieldSelection sel;
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester) || !ParseVersion(request, version) ||
      !ParseFieldSelection(request["field"], true, sel)) {
    return false;
  }
  Json::Value meta;
  int level = 0;
  // Permission is checked against the HEAD version's meta, even when an older version is asked
  // for.
  if (!ReadCurrent(ns, id, requester, kPermRo, head, meta, level)) return false;
  // An empty version or the head itself uses the meta already read; any other version has its own
  // meta read, replacing the head's.
  if (!version.empty() && version != head) {
    if (!ReadMeta(ns, id, version, head, meta)) return false;
  } else {
    version = head;
  }
  return ObjectAccess::Fill(*this, meta, VersionDir(ns, id, version), sel, level);
}

bool ZOLT_DRIVE_OBJECT::CheckPerm(const Json::Value& request, int needed, int& level) {
  RootSection root;
  // Reports level 0 when the request does not parse.
  level = 0;
  std::string ns, id, head;
  unsigned requester = 0;
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester)) {
    return false;
  }
  Json::Value meta;
  return ReadCurrent(ns, id, requester, needed, head, meta, level);
}

namespace {

// The write of Set under the object's lock (released when this returns); `seq` names the
// journalled change.
bool SetLocked(ZOLT_DRIVE_OBJECT& self, const Json::Value& request, const std::string& ns,
               const std::string& id, const std::string& base, unsigned requester, uint64_t& seq) {
  std::string head;
  FileLock lock;
  if (!LockObject(ns, id, lock)) return false;
  Json::Value meta;
  int level = 0;
  // Writing needs at least read-write level on the current HEAD.
  if (!ReadCurrent(ns, id, requester, kPermRw, head, meta, level)) return false;
  // A given base version must have readable meta; it is discarded after, and the new version is
  // still built on HEAD.
  if (!base.empty() && base != head) {
    Json::Value baseMeta;
    if (!ReadMeta(ns, id, base, head, baseMeta)) return false;
  }

  NewVersion next;
  // Starts from the HEAD meta, so every member the request does not mention carries over.
  next.meta = meta;
  std::string text;
  bool given = false;
  if (!ParseOptionalString(request, "category", text, given)) return false;
  if (given) next.meta["category"] = text;
  if (!ParseOptionalString(request, "parent_id", text, given)) return false;
  if (given) next.meta["parent_id"] = text;
  int64_t t = 0;
  if (!ParseTime(request, "ctime", t, given)) return false;
  if (given) next.meta["ctime"] = static_cast<Json::Int64>(t);
  if (!ParseTime(request, "mtime", t, given)) return false;
  // mtime always changes: to the given value, or to Now() when none is given.
  next.meta["mtime"] = static_cast<Json::Int64>(given ? t : Now());
  if (!request["acl"].isNull()) {
    // Changing the acl needs owner level, checked before the acl's shape.
    if (level < kPermOwner) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION, "only the owner may share \"" + id + "\"");
    }
    if (!CheckAcl(request["acl"])) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "malformed \"acl\"");
    }
    next.meta["acl"] = request["acl"];
  }
  if (!request["owner"].isNull()) {
    unsigned owner = 0;
    // A malformed or anonymous owner is a bad request even for a requester who is not the owner;
    // only a well-formed one is then checked for owner level.
    if (!ParseUid(request["owner"], owner) || owner == kAnonymousUid) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"owner\" must be a uid");
    }
    if (level < kPermOwner) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION,
                             "only the owner may give \"" + id + "\" away");
    }
    next.meta["owner"] = owner;
  }
  // The new version's commit_msg replaces the old one, empty when the request has none.
  if (!CommitMsgOf(request, next.meta["commit_msg"])) return false;
  if (!ApplyMetatext(request, next.meta["metatext"])) return false;
  const Json::Value& removeTag = request["remove_tag"];
  if (!removeTag.isNull()) {
    if (!removeTag.isString()) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"remove_tag\" must be a string");
    }
    Json::Value kept(Json::arrayValue);
    // Filters the tags stored in the HEAD meta, not any tag list this request's metatext just set,
    // and replaces next.meta's list with the result. Stored ["a","b"] minus "a" gives ["b"]; with
    // no tag array stored the list becomes [].
    for (const Json::Value& tag : meta["metatext"]["tag"]) {
      if (!JsonSame(tag, removeTag)) kept.append(tag);
    }
    next.meta["metatext"]["tag"] = kept;
  }
  const Json::Value& addTag = request["add_tag"];
  if (!addTag.isNull()) {
    if (!addTag.isString() || addTag.asString().empty()) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"add_tag\" must be a non-empty string");
    }
    // Runs after the removal, so removing and adding one tag in one request moves it to the end.
    // ["b"] plus "c" gives ["b","c"], plus "b" leaves it as is, and a non-array tag member becomes
    // [addTag].
    Json::Value& tags = next.meta["metatext"]["tag"];
    Json::Value grown(Json::arrayValue);
    bool present = false;
    if (tags.isArray()) {
      for (const Json::Value& tag : tags) {
        present = present || JsonSame(tag, addTag);
        grown.append(tag);
      }
    }
    if (!present) grown.append(addTag);
    tags = grown;
  }

  // Points into `request`, which therefore has to stay alive until CommitVersion returns.
  next.text = request["text"].isObject() ? &request["text"] : nullptr;
  if (IsTrue(request["reset_parent_id"])) {
    // Reads the parent of the HEAD meta. When it is non-empty, it is saved as the text key
    // "parent_id" unless the request's text already gives one, and the meta's parent_id is
    // emptied. This overrides a parent_id set at the top of this request.
    const std::string parent = meta["parent_id"].asString();
    if (!parent.empty()) {
      if (next.text == nullptr || !next.text->isMember("parent_id")) {
        next.ownText["parent_id"] = parent;
      }
      next.meta["parent_id"] = "";
    }
  }
  // The new version is based on HEAD's directory, text keys and metabinary info.
  next.baseDir = VersionDir(ns, id, head);
  next.baseTextKeys = meta["text_keys"];
  next.baseMetabinary = meta["metabinary_info"];
  next.metabinaryFiles = request["metabinary_files"];
  next.removeMetabinary = request["remove_metabinary"];
  // The change is derived from the request, the old meta and the new meta before anything is
  // written.
  next.change = SetChange(id, request, meta, next.meta, next.ownText);

  std::string version;
  // CommitVersion commits on top of `head` and sets next.seq to the journalled change.
  if (!CommitVersion(ns, id, head, next, version)) return false;
  seq = next.seq;
  // The level is recomputed from the new meta, since this write may have changed its acl or owner.
  ObjectAccess::FillWritten(self, next.meta, VersionDir(ns, id, version),
                            PermLevel(next.meta, requester));
  return true;
}

}  // namespace

bool ZOLT_DRIVE_OBJECT::Set(const Json::Value& request) {
  RootSection root;
  std::string ns, id, base;
  unsigned requester = 0;
  // Every shape that can be checked without the object is checked before SetLocked takes the lock.
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester) || !ParseVersion(request, base) || !CheckText(request) ||
      !CheckArray(request, "metabinary_files") || !CheckArray(request, "remove_metabinary")) {
    return false;
  }
  uint64_t seq = 0;
  if (!SetLocked(*this, request, ns, id, base, requester, seq)) return false;
  // Runs after SetLocked has released the lock; Set returns true whatever IndexOwnChange does.
  IndexOwnChange(ns, seq);
  return true;
}

namespace {

// Writes `next` as the first version of a new object ns/id under the object's lock, refusing an
// id that is taken; on failure nothing of the object is left behind. The lock is released when
// this returns; `next.seq` names the journalled change.
bool CommitNewObject(ZOLT_DRIVE_OBJECT& object, const std::string& ns, const std::string& id,
                     NewVersion& next, unsigned requester) {
  FileLock lock;
  if (!LockObject(ns, id, lock)) return false;
  // The check under the lock is the one that counts; NewId's earlier check can be overtaken by
  // another create.
  if (ObjectExists(ns, id)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_EXISTS, "object \"" + id + "\" exists already");
  }
  // A directory without HEAD is the leftover of a create that died, so it is removed before the
  // new one is made.
  RemoveTree(ObjectDir(ns, id));  // leftovers of a create that crashed before its HEAD
  if (!MakeDirs(ObjectDir(ns, id))) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot create the directory of \"" + id +
                                                  "\": " + std::string(std::strerror(errno)));
  }
  // Every new object, a copy included, gets a fresh incarnation.
  next.meta["incarnation"] = RandomHex(8);
  // Overwrites any change the caller put in `next`: a new object is always journalled as a
  // new-object change.
  next.change = NewObjectChange(id);
  std::string version;
  // An empty head commits a first version; on failure the whole object directory goes, so nothing
  // of it stays.
  if (!CommitVersion(ns, id, "", next, version)) {
    RemoveTree(ObjectDir(ns, id));
    return false;
  }
  ObjectAccess::FillWritten(object, next.meta, VersionDir(ns, id, version),
                            PermLevel(next.meta, requester));
  return true;
}

}  // namespace

bool ZOLT_DRIVE_OBJECT::Create(const Json::Value& request) {
  RootSection root;
  std::string ns, id;
  unsigned requester = 0;
  if (!ParseNs(request, ns) || !ParseRequester(request, requester) ||
      !NewId(request, "id", ns, id) || !CheckText(request) ||
      !CheckArray(request, "metabinary_files")) {
    return false;
  }
  // Refused only after the request parsed, so malformed requests still get their bad-request error
  // first.
  if (requester == kAnonymousUid) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION, "the anonymous viewer cannot create objects");
  }
  unsigned owner = requester;
  if (!request["owner"].isNull()) {
    if (!ParseUid(request["owner"], owner) || owner == kAnonymousUid) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"owner\" must be a uid");
    }
    // Only the system uid may create for another uid; naming one's own uid is allowed.
    if (requester != kSystemUid && owner != requester) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION, "uid " + std::to_string(requester) +
                                                            " may not create for another uid");
    }
  }
  NewVersion next;
  Json::Value& meta = next.meta;
  meta = Json::Value(Json::objectValue);
  meta["id"] = id;
  meta["ns"] = ns;
  meta["owner"] = owner;
  std::string text;
  bool given = false;
  if (!ParseOptionalString(request, "category", text, given)) return false;
  meta["category"] = given ? text : std::string();
  if (!ParseOptionalString(request, "parent_id", text, given)) return false;
  meta["parent_id"] = given ? text : std::string();
  // ctime stays Now() when none is given, because ParseTime leaves it untouched.
  int64_t ctime = Now(), mtime = 0;
  if (!ParseTime(request, "ctime", ctime, given)) return false;
  if (!ParseTime(request, "mtime", mtime, given)) return false;
  meta["ctime"] = static_cast<Json::Int64>(ctime);
  // `given` here is mtime's, from the last ParseTime: with ctime 100 and no mtime, both become
  // 100.
  meta["mtime"] = static_cast<Json::Int64>(given ? mtime : ctime);
  meta["acl"] = Json::Value(Json::objectValue);
  if (!request["acl"].isNull()) {
    if (!CheckAcl(request["acl"])) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "malformed \"acl\"");
    }
    meta["acl"] = request["acl"];
  }
  if (!CommitMsgOf(request, meta["commit_msg"])) return false;
  if (!ApplyMetatext(request, meta["metatext"])) return false;
  next.text = request["text"].isObject() ? &request["text"] : nullptr;
  next.metabinaryFiles = request["metabinary_files"];

  if (!CommitNewObject(*this, ns, id, next, requester)) return false;
  IndexOwnChange(ns, next.seq);
  return true;
}

bool ZOLT_DRIVE_OBJECT::Copy(const Json::Value& request) {
  RootSection root;
  std::string ns, id, version, head, newId;
  unsigned requester = 0;
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester) || !ParseVersion(request, version) ||
      !CheckText(request) || !CheckArray(request, "metabinary_files")) {
    return false;
  }
  if (requester == kAnonymousUid) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_PERMISSION, "the anonymous viewer cannot copy objects");
  }
  Json::Value meta;
  int level = 0;
  // Copying needs only read access to the source, in whichever version is asked for.
  if (!ReadCurrent(ns, id, requester, kPermRo, head, meta, level)) return false;
  if (version.empty()) version = head;
  if (version != head && !ReadMeta(ns, id, version, head, meta)) return false;
  if (!NewId(request, "new_id", ns, newId)) return false;

  NewVersion next;
  next.meta = meta;
  next.meta["id"] = newId;
  unsigned owner = requester;
  // A non-system requester always owns the copy, and any "owner" in the request is ignored. The
  // system uid keeps the source's owner unless the request names another.
  if (requester == kSystemUid) {
    ParseUid(meta["owner"], owner);
    if (!request["owner"].isNull() && !ParseUid(request["owner"], owner)) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"owner\" must be a uid");
    }
  }
  next.meta["owner"] = owner;
  // The copy never inherits the source's sharing.
  next.meta["acl"] = Json::Value(Json::objectValue);
  std::string text;
  bool given = false;
  if (!ParseOptionalString(request, "category", text, given)) return false;
  if (given) next.meta["category"] = text;
  if (!ParseOptionalString(request, "parent_id", text, given)) return false;
  if (given) next.meta["parent_id"] = text;
  // ctime and mtime are not copied: they default to now, and mtime to ctime, as in Create.
  int64_t ctime = Now(), mtime = 0;
  if (!ParseTime(request, "ctime", ctime, given)) return false;
  if (!ParseTime(request, "mtime", mtime, given)) return false;
  next.meta["ctime"] = static_cast<Json::Int64>(ctime);
  next.meta["mtime"] = static_cast<Json::Int64>(given ? mtime : ctime);
  if (!CommitMsgOf(request, next.meta["commit_msg"])) return false;
  if (!ApplyMetatext(request, next.meta["metatext"])) return false;
  next.text = request["text"].isObject() ? &request["text"] : nullptr;
  // The copied version is the base, so its text and metabinary are what the copy builds on.
  next.baseDir = VersionDir(ns, id, version);
  next.baseTextKeys = meta["text_keys"];
  next.baseMetabinary = meta["metabinary_info"];
  next.metabinaryFiles = request["metabinary_files"];

  if (!CommitNewObject(*this, ns, newId, next, requester)) return false;
  IndexOwnChange(ns, next.seq);
  return true;
}

bool ZOLT_DRIVE_OBJECT::Delete(const Json::Value& request) {
  RootSection root;
  std::string ns, id, head;
  unsigned requester = 0;
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester)) {
    return false;
  }
  const std::string trash = NsDir(ns) + "/trash";
  // The random suffix lets the same id be deleted again while an earlier copy still sits in the
  // trash.
  const std::string doomed = trash + "/" + EncodeName(id) + "." + RandomHex(6);
  uint64_t seq = 0;
  {
    FileLock lock;
    if (!LockObject(ns, id, lock)) return false;
    Json::Value meta;
    int level = 0;
    // Deleting needs owner level.
    if (!ReadCurrent(ns, id, requester, kPermOwner, head, meta, level)) return false;
    if (!MakeDirs(trash)) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                             "cannot delete \"" + id + "\": " + std::string(std::strerror(errno)));
    }
    // Journalled before the object goes: a delete that dies in between leaves a void removal.
    if (!RecordChange(ns, RemoveChange(id, meta), seq)) return false;
    // The whole object directory is moved aside in one rename under the lock, so after it the
    // object no longer exists for ObjectExists.
    if (::rename(ObjectDir(ns, id).c_str(), doomed.c_str()) != 0) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                             "cannot delete \"" + id + "\": " + std::string(std::strerror(errno)));
    }
    // Makes the removal from the objects directory durable before the lock is released.
    SyncDir(ObjectsDir(ns));
  }
  // The slow removal of the tree runs after the lock is released; a crash here leaves the tree in
  // the trash.
  RemoveTree(doomed);
  IndexOwnChange(ns, seq);
  return true;
}

// Without a descriptor the download goes to descriptor 1, standard output.
bool ZOLT_DRIVE_OBJECT::Download(const Json::Value& request) { return Download(request, 1); }

bool ZOLT_DRIVE_OBJECT::Download(const Json::Value& request, int fd) {
  RootSection root;
  std::string ns, id, version, head, name;
  unsigned requester = 0;
  if (!ParseNs(request, ns) || !ParseName(request["id"], "id", id) ||
      !ParseRequester(request, requester) || !ParseVersion(request, version) ||
      !ParseName(request["field"], "field", name)) {
    return false;
  }
  // "field" names the metabinary file or text key to send; the segment defaults to metabinary.
  const std::string segment =
      request["segment"].isString() ? request["segment"].asString() : "metabinary";
  if (segment != "metabinary" && segment != "text") {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"segment\" must be metabinary or text");
  }
  Json::Value meta;
  int level = 0;
  if (!ReadCurrent(ns, id, requester, kPermRo, head, meta, level)) return false;
  if (version.empty()) version = head;
  if (version != head && !ReadMeta(ns, id, version, head, meta)) return false;
  const std::string dir = VersionDir(ns, id, version);
  std::string path;
  if (segment == "metabinary") {
    // The name must be listed in that version's metabinary_info or text_keys, so only listed files
    // are read.
    if (!meta["metabinary_info"].isMember(name)) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND, "no metabinary \"" + name + "\"");
    }
    path = MetaBinaryFile(dir, name);
  } else {
    if (Json::searchArrayIndex(meta["text_keys"], Json::Value(name)) == Json::kNotFound) {
      return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_NOT_FOUND, "no text key \"" + name + "\"");
    }
    path = TextFile(dir, name);
  }
  std::string body;
  // The whole file is read into memory before anything is sent.
  if (!ReadFile(path, body)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                           "cannot read " + path + ": " + std::string(std::strerror(errno)));
  }
  std::string filename = request["filename"].isString() ? request["filename"].asString() : name;
  std::string safeName;
  // Quotes, backslashes and control bytes are dropped so the name cannot break out of the quoted
  // header value.
  for (char c : filename) {
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) safeName.push_back(c);
  }
  // A header block ended by a blank line, then the body; text is always sent as JSON, and the
  // length is the body's byte count.
  std::string headers = std::string("Content-Type: ") +
                        (segment == "text" ? "application/json" : MimeTypeOf(filename)) +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nContent-Disposition: attachment; filename=\"" + safeName +
                        "\"\r\n\r\n";
  // Once the headers are out, a failed body write cannot be taken back; the failure only reports
  // it.
  if (!WriteAll(fd, headers) || !WriteAll(fd, body)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO,
                           "cannot send \"" + name + "\": " + std::string(std::strerror(errno)));
  }
  return true;
}
