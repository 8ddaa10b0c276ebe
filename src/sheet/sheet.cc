// The spreadsheet record: making, releasing, clearing and the accessors (contract in
// sheet/sheet.h).
#include <new>

#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"

// Makes, releases and clears spreadsheet records whose fields live in an Impl owned through
// m_impl. Construct allocates a record, turning a failed allocation into null, and hands the value
// to fromJson, which reads nothing. Every getter and setter reads or writes one Impl field
// directly, with no checks. Clear rebuilds the Impl from its defaults but keeps the index and the
// viewer. Records are freed by the caller with one of the Destruct overloads.
ZOLT_SH_SHEET::ZOLT_SH_SHEET() : m_impl(std::make_unique<Impl>()) {}

ZOLT_SH_SHEET::~ZOLT_SH_SHEET() = default;

// The record is held in a ZOLTSHSheetPtr until release, so its deleter (Destruct) owns it
// meanwhile. Only std::bad_alloc is caught, and it gives nullptr; fromJson's result is not
// checked.
ZOLT_SH_SHEET* ZOLT_SH_SHEET::Construct(const Json::Value& value) {
  ZOLTSHSheetPtr sheet;
  try {
    sheet.reset(new ZOLT_SH_SHEET());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  sheet->fromJson(value);
  return sheet.release();
}

void ZOLT_SH_SHEET::Destruct(ZOLT_SH_SHEET* sheet) { delete sheet; }

// Every pointer is deleted and the vector emptied, so none of the freed pointers stay behind in
// it.
void ZOLT_SH_SHEET::Destruct(std::vector<ZOLT_SH_SHEET*>& sheets) {
  for (ZOLT_SH_SHEET* sheet : sheets) delete sheet;
  sheets.clear();
}

bool ZOLT_SH_SHEET::fromJson(const Json::Value& /*value*/) { return true; }

// A fresh Impl supplies the defaults. Its category is cleared by hand, so after Clear it is ""
// rather than the default "sheet".
void ZOLT_SH_SHEET::Clear() {
  Impl cleared;
  cleared.category.clear();
  // The swap moves the index into the new Impl without copying it; the old one ends up in cleared
  // and is discarded with it.
  cleared.index.swap(m_impl->index);
  // The viewer is copied so a cleared record still belongs to the uid it was filled for.
  cleared.viewer = m_impl->viewer;
  *m_impl = std::move(cleared);
}

// Each getter returns a reference into the Impl; a later setter, Clear or Destruct changes or ends
// what it refers to.
bool ZOLT_SH_SHEET::GetAvailable() const { return m_impl->available; }
const std::string& ZOLT_SH_SHEET::GetObjectId() const { return m_impl->objectId; }
const std::string& ZOLT_SH_SHEET::GetCategory() const { return m_impl->category; }
const std::string& ZOLT_SH_SHEET::GetTitle() const { return m_impl->title; }
const std::string& ZOLT_SH_SHEET::GetBrief() const { return m_impl->brief; }
const Json::Value& ZOLT_SH_SHEET::GetAcl() const { return m_impl->acl; }
unsigned ZOLT_SH_SHEET::GetOwner() const { return m_impl->owner; }
const std::string& ZOLT_SH_SHEET::GetVersion() const { return m_impl->version; }
long ZOLT_SH_SHEET::GetCreateTime() const { return m_impl->ctime; }
long ZOLT_SH_SHEET::GetModifyTime() const { return m_impl->mtime; }
const std::string& ZOLT_SH_SHEET::GetParentId() const { return m_impl->parentId; }
bool ZOLT_SH_SHEET::GetEncrypt() const { return m_impl->encrypt; }
const Json::Value& ZOLT_SH_SHEET::GetThumb() const { return m_impl->thumb; }
const Json::Value& ZOLT_SH_SHEET::GetAttachment() const { return m_impl->attachment; }
const Json::Value& ZOLT_SH_SHEET::GetExtraInfo() const { return m_impl->extraInfo; }
const std::string& ZOLT_SH_SHEET::GetPerm() const { return m_impl->perm; }
const Json::Value& ZOLT_SH_SHEET::GetTag() const { return m_impl->tag; }
bool ZOLT_SH_SHEET::GetRecycle() const { return m_impl->recycle; }
const std::string& ZOLT_SH_SHEET::GetOldParentId() const { return m_impl->oldParentId; }
const std::string& ZOLT_SH_SHEET::GetLinkId() const { return m_impl->linkId; }
const Json::Value& ZOLT_SH_SHEET::GetCommitMsg() const { return m_impl->commitMsg; }
bool ZOLT_SH_SHEET::GetShortcut() const { return m_impl->shortcut; }
unsigned ZOLT_SH_SHEET::GetViewer() const { return m_impl->viewer; }

// Each setter stores its value as given, with no validation; there is no setter for the category.
void ZOLT_SH_SHEET::SetAvailable(bool value) { m_impl->available = value; }
void ZOLT_SH_SHEET::SetObjectId(const std::string& value) { m_impl->objectId = value; }
void ZOLT_SH_SHEET::SetTitle(const std::string& value) { m_impl->title = value; }
void ZOLT_SH_SHEET::SetBrief(const std::string& value) { m_impl->brief = value; }
void ZOLT_SH_SHEET::SetAcl(const Json::Value& value) { m_impl->acl = value; }
void ZOLT_SH_SHEET::SetOwner(unsigned value) { m_impl->owner = value; }
void ZOLT_SH_SHEET::SetVersion(const std::string& value) { m_impl->version = value; }
void ZOLT_SH_SHEET::SetCreateTime(long value) { m_impl->ctime = value; }
void ZOLT_SH_SHEET::SetModifyTime(long value) { m_impl->mtime = value; }
void ZOLT_SH_SHEET::SetParentId(const std::string& value) { m_impl->parentId = value; }
void ZOLT_SH_SHEET::SetEncrypt(bool value) { m_impl->encrypt = value; }
void ZOLT_SH_SHEET::SetThumb(const Json::Value& value) { m_impl->thumb = value; }
void ZOLT_SH_SHEET::SetAttachment(const Json::Value& value) { m_impl->attachment = value; }
void ZOLT_SH_SHEET::SetExtraInfo(const Json::Value& value) { m_impl->extraInfo = value; }
void ZOLT_SH_SHEET::SetPerm(const std::string& value) { m_impl->perm = value; }
void ZOLT_SH_SHEET::SetTag(const Json::Value& value) { m_impl->tag = value; }
void ZOLT_SH_SHEET::SetRecycle(bool value) { m_impl->recycle = value; }
void ZOLT_SH_SHEET::SetOldParentId(const std::string& value) { m_impl->oldParentId = value; }
void ZOLT_SH_SHEET::SetLinkId(const std::string& value) { m_impl->linkId = value; }
void ZOLT_SH_SHEET::SetCommitMsg(const Json::Value& value) { m_impl->commitMsg = value; }
void ZOLT_SH_SHEET::SetShortcut(bool value) { m_impl->shortcut = value; }
// Only the viewer changes; dumpJson later uses it to decide how much of the acl to show.
void ZOLT_SH_SHEET::SetViewer(unsigned value) { m_impl->viewer = value; }
