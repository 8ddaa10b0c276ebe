// One entry of a shortcut listing (contract in shortcut/shortcut.h).
#include "shortcut/shortcut.h"

#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"

// An entry's values. A new or cleared entry holds empty strings, a null acl and tag, a zero owner
// and times, and encrypt false.
struct ZOLT_SH_SHORTCUT::Impl {
  std::string id;
  std::string category;
  std::string title;
  Json::Value acl;
  Json::Value tag;
  unsigned owner = 0;
  long mtime = 0;
  long ctime = 0;
  bool encrypt = false;
};

ZOLT_SH_SHORTCUT::ZOLT_SH_SHORTCUT() : m_impl(std::make_unique<Impl>()) {}
ZOLT_SH_SHORTCUT::~ZOLT_SH_SHORTCUT() = default;

// The unique_ptr frees the entry if fromJson throws; the value itself is not read.
ZOLT_SH_SHORTCUT* ZOLT_SH_SHORTCUT::Construct(const Json::Value& value) {
  std::unique_ptr<ZOLT_SH_SHORTCUT> entry(new ZOLT_SH_SHORTCUT());
  entry->fromJson(value);
  return entry.release();
}

void ZOLT_SH_SHORTCUT::Destruct(ZOLT_SH_SHORTCUT* entry) { delete entry; }

// Each entry is deleted and the vector is emptied, so no pointer to a deleted entry stays behind.
void ZOLT_SH_SHORTCUT::Destruct(std::vector<ZOLT_SH_SHORTCUT*>& entries) {
  for (ZOLT_SH_SHORTCUT* entry : entries) delete entry;
  entries.clear();
}

// Reads nothing and always succeeds; entries are filled through the setters.
bool ZOLT_SH_SHORTCUT::fromJson(const Json::Value& /*value*/) { return true; }

const std::string& ZOLT_SH_SHORTCUT::GetId() const { return m_impl->id; }
const std::string& ZOLT_SH_SHORTCUT::GetCategory() const { return m_impl->category; }
const std::string& ZOLT_SH_SHORTCUT::GetTitle() const { return m_impl->title; }
const Json::Value& ZOLT_SH_SHORTCUT::GetAcl() const { return m_impl->acl; }
const Json::Value& ZOLT_SH_SHORTCUT::GetTag() const { return m_impl->tag; }
unsigned ZOLT_SH_SHORTCUT::GetOwner() const { return m_impl->owner; }
long ZOLT_SH_SHORTCUT::GetCreateTime() const { return m_impl->ctime; }
long ZOLT_SH_SHORTCUT::GetModifyTime() const { return m_impl->mtime; }
bool ZOLT_SH_SHORTCUT::GetEncrypt() const { return m_impl->encrypt; }
void ZOLT_SH_SHORTCUT::SetId(const std::string& id) { m_impl->id = id; }
void ZOLT_SH_SHORTCUT::SetTitle(const std::string& title) { m_impl->title = title; }
void ZOLT_SH_SHORTCUT::SetCategory(const std::string& category) { m_impl->category = category; }
void ZOLT_SH_SHORTCUT::SetAcl(const Json::Value& acl) { m_impl->acl = acl; }
void ZOLT_SH_SHORTCUT::SetTag(const Json::Value& tag) { m_impl->tag = tag; }
void ZOLT_SH_SHORTCUT::SetOwner(unsigned owner) { m_impl->owner = owner; }
void ZOLT_SH_SHORTCUT::SetCreateTime(long ctime) { m_impl->ctime = ctime; }
void ZOLT_SH_SHORTCUT::SetModifyTime(long mtime) { m_impl->mtime = mtime; }
void ZOLT_SH_SHORTCUT::SetEncrypt(bool encrypt) { m_impl->encrypt = encrypt; }

// The id is swapped into a default Impl, which then replaces the old one, so every other field is
// reset in one move.
void ZOLT_SH_SHORTCUT::Clear() {
  Impl fresh;
  fresh.id.swap(m_impl->id);
  *m_impl = std::move(fresh);
}

bool ZOLT_SH_SHORTCUT::toJson(const Json::Value& field, Json::Value& jRet) const {
  // A null out is refused too, so the caller must pass an object.
  if (ZOLTSH_FAIL_SET(!jRet.isObject(), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  // Members already in out are dropped before anything is written.
  jRet.clear();
  jRet["object_id"] = m_impl->id;
  jRet["category"] = m_impl->category;
  jRet["title"] = m_impl->title;
  jRet["ctime"] = static_cast<Json::Int64>(m_impl->ctime);
  jRet["mtime"] = static_cast<Json::Int64>(m_impl->mtime);
  jRet["acl"] = m_impl->acl;
  jRet["encrypt"] = m_impl->encrypt;
  // Tags are written only for a boolean true; every other member is always written.
  if (field.isObject() && field["tag"].isBool() && field["tag"].asBool()) {
    jRet["tag"] = m_impl->tag;
  }
  jRet["owner"]["uid"] = m_impl->owner;
  // The display name is looked up anew from the owner uid on each call.
  jRet["owner"]["display_name"] = ZOLTSHGetUsername(m_impl->owner);
  return true;
}
