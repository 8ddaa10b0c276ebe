// One tag value and its JSON forms (contract in tag/tag.h).
#include "tag/tag.h"

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"

// Kept behind a pointer so that Clear can reset every field at once by assigning a fresh Impl with
// these defaults.
struct ZOLT_SH_TAG::Impl {
  std::string objectId;
  std::string category = "tag";
  std::string title;
  std::string color;
  int total = 0;
  uint64_t position = UINT64_MAX;
  Json::Value items{Json::arrayValue};
  Json::Value extraInfo;
};

ZOLT_SH_TAG::ZOLT_SH_TAG() : m_impl(std::make_unique<Impl>()) {}
ZOLT_SH_TAG::~ZOLT_SH_TAG() = default;

ZOLT_SH_TAG* ZOLT_SH_TAG::Construct(const Json::Value& value) {
  // The unique_ptr frees the tag if fromJson throws; once released, the caller owns the raw
  // pointer and must pass it to Destruct.
  std::unique_ptr<ZOLT_SH_TAG> tag(new ZOLT_SH_TAG());
  tag->fromJson(value);
  return tag.release();
}

void ZOLT_SH_TAG::Destruct(ZOLT_SH_TAG* tag) { delete tag; }

void ZOLT_SH_TAG::Destruct(std::vector<ZOLT_SH_TAG*>& tags) {
  // Each pointer is deleted once, so the vector must not hold the same tag twice.
  for (ZOLT_SH_TAG* tag : tags) delete tag;
  tags.clear();
}

bool ZOLT_SH_TAG::fromJson(const Json::Value& /*value*/) { return true; }

const std::string& ZOLT_SH_TAG::GetObjectId() const { return m_impl->objectId; }
const std::string& ZOLT_SH_TAG::GetCategory() const { return m_impl->category; }
const std::string& ZOLT_SH_TAG::GetTitle() const { return m_impl->title; }
const Json::Value& ZOLT_SH_TAG::GetItems() const { return m_impl->items; }
const Json::Value& ZOLT_SH_TAG::GetExtraInfo() const { return m_impl->extraInfo; }
const std::string& ZOLT_SH_TAG::GetColor() const { return m_impl->color; }
int ZOLT_SH_TAG::GetTotalPerTag() const { return m_impl->total; }
uint64_t ZOLT_SH_TAG::GetPosition() const { return m_impl->position; }
void ZOLT_SH_TAG::SetObjectId(const std::string& id) { m_impl->objectId = id; }
void ZOLT_SH_TAG::SetTitle(const std::string& title) { m_impl->title = title; }
void ZOLT_SH_TAG::SetItems(const Json::Value& items) { m_impl->items = items; }
void ZOLT_SH_TAG::SetExtraInfo(const Json::Value& info) { m_impl->extraInfo = info; }
void ZOLT_SH_TAG::SetColor(const std::string& color) { m_impl->color = color; }
void ZOLT_SH_TAG::SetTotalPerTag(int total) { m_impl->total = total; }
void ZOLT_SH_TAG::SetPosition(uint64_t position) { m_impl->position = position; }

void ZOLT_SH_TAG::Clear() { *m_impl = Impl(); }

bool ZOLT_SH_TAG::toJson(Json::Value& jRet) const {
  if (ZOLTSH_FAIL_SET(!jRet.isObject(), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  // clear() drops the members but keeps jRet an object; extraInfo is never written.
  jRet.clear();
  jRet["object_id"] = m_impl->objectId;
  jRet["category"] = m_impl->category;
  jRet["color"] = m_impl->color;
  jRet["total"] = m_impl->total;
  jRet["title"] = m_impl->title;
  jRet["items"] = m_impl->items;
  // The cast keeps the full unsigned 64-bit value, including the default all-ones position,
  // instead of narrowing it.
  jRet["position"] = static_cast<Json::UInt64>(m_impl->position);
  return true;
}

bool ZOLT_SH_TAG::driveObjToJson(const ZOLT_DRIVE_OBJECT& obj, unsigned long long /*uid*/,
                                 Json::Value& out) {
  Json::Value result(Json::objectValue);
  result["object_id"] = obj.get_ref_id();
  const Json::Value& metatext = obj.get_ref_metatext();
  // get's "" default applies only to an object metatext; any other metatext, or a non-string
  // title, also yields an empty title.
  const Json::Value title = metatext.isObject() ? metatext.get("title", "") : Json::Value("");
  result["title"] = title.isString() ? title.asString() : std::string();
  out.swap(result);
  return true;
}
