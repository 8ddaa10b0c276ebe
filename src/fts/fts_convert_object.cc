// The search indexing of spreadsheets (contract in fts/fts_convert_object.h).
#include "fts/fts_convert_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "fts/fts_analyzer.h"
#include "fts/fts_parse.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"

namespace {

constexpr const char* kNamespace = "Tabvale";
constexpr const char* kCategory = "sheet";

// The process's cached store connection and what it was opened against: the path, the process id,
// and the device and inode of the database file. Store() reuses the connection only while all of
// these still match, and tablesChecked starts false again with each new connection.
struct StoreSlot {
  std::unique_ptr<TabvaleSheetSQLite> store;
  std::string path;
  pid_t pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool tablesChecked = false;
};

// The file the store's path names now (0, 0 when there is none).
std::pair<dev_t, ino_t> FileId(const std::string& path) {
  struct stat st {};
  int rc = -1;
  ENTERCriticalSection;
  rc = ::stat(path.c_str(), &st);
  LEAVECriticalSection;
  // A missing file is an expected answer here (inode 0 marks it), so the ENOENT of a failed stat
  // is not left in errno.
  errno = 0;
  return rc == 0 ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t{0}, ino_t{0});
}

StoreSlot& Slot() {
  static StoreSlot slot;
  return slot;
}

// Reading a member of a value that is not an object gives null instead of indexing it, so
// malformed metatext or ACL parts read as absent.
const Json::Value& Member(const Json::Value& object, const char* name) {
  return object.isObject() ? object[name] : Json::Value::nullSingleton();
}

bool IsTrue(const Json::Value& value) { return value.isBool() && value.asBool(); }

std::string StringOf(const Json::Value& value) { return value.isString() ? value.asString() : ""; }

// JSON text of a value, the way the store keeps the non-text fields ("null" for none).
std::string JsonText(const Json::Value& value) { return Json::toString(value); }

// NUL bytes would cut a statement's text short: the store refuses them.
std::string WithoutNul(std::string text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Ids are 1 to 10 decimal digits: "1026" passes, while "", "12a" and an 11-digit key do not.
bool IsDecimalId(const std::string& key) {
  if (key.empty() || key.size() > 10) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsPermWord(const Json::Value& entry) {
  const Json::Value& perm = Member(entry, "perm");
  if (!perm.isString()) return false;
  const std::string word = perm.asString();
  return word == "owner" || word == "rw" || word == "ro";
}

// Entries of "vexo_user" / "vexo_group" with a known perm word, as {id: true}.
void AddEntries(const Json::Value& entries, Json::Value& out) {
  // Null means no entries and is not logged; any other non-object is logged and grants nothing.
  if (!entries.isObject()) {
    if (!entries.isNull()) ZOLTSH_LOG_ERR("jPermission error: %s", JsonText(entries).c_str());
    return;
  }
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // For example {"1026": {"perm": "rw"}} adds "1026": true, while {"abc": {"perm": "rw"}} or a
    // perm of "none" is logged and skipped.
    if (!IsDecimalId(it.name()) || !IsPermWord(*it)) {
      Json::Value bad(Json::objectValue);
      bad[it.name()] = *it;
      ZOLTSH_LOG_ERR("jPermission error: %s", JsonText(bad).c_str());
      continue;
    }
    out[it.name()] = true;
  }
}

// All three deletions are tried even after one fails, and each failure is appended to the error
// stack, so as many rows as possible are removed.
bool DeleteRows(TabvaleSheetSQLite& store, const std::string& id) {
  bool ok = true;
  if (ZOLTSH_FAIL_APPEND(store.sheetDeletePermissionByObjID(id) != SHEETSQLITE_OK)) ok = false;
  if (ZOLTSH_FAIL_APPEND(store.sheetDelete(id) != SHEETSQLITE_OK)) ok = false;
  if (ZOLTSH_FAIL_APPEND(store.sheetDeleteTag(id) != SHEETSQLITE_OK)) ok = false;
  return ok;
}

// The tables, once per store object.
bool EnsureTables(TabvaleSheetSQLite& store) {
  StoreSlot& slot = Slot();
  // The flag is set only after tableEnsure succeeds, so a failure is retried on the next call.
  if (slot.tablesChecked) return true;
  if (ZOLTSH_FAIL_APPEND(store.tableEnsure() != SHEETSQLITE_OK)) return false;
  slot.tablesChecked = true;
  return true;
}

uint64_t Seconds(int64_t t) { return t < 0 ? 0 : static_cast<uint64_t>(t); }

}  // namespace

TabvaleSheetSQLite& ZOLT_SH_FTS_CONVERT_OBJECT::Store() {
  StoreSlot& slot = Slot();
  const std::string path = ZOLTRootPath(TabvaleSheetSQLite::kDbPath);
  const pid_t pid = ::getpid();
  // A connection to a file that was removed or replaced would write where nobody reads.
  const std::pair<dev_t, ino_t> file = FileId(path);
  // A new connection is made when there is none, when the root path changed, when this is a forked
  // child (the pid differs), when the file is gone (inode 0), or when another file now sits at the
  // path. For example, a database deleted and recreated gets a new inode and forces a reconnect.
  if (!slot.store || slot.path != path || slot.pid != pid || file.second == 0 ||
      file != std::make_pair(slot.dev, slot.ino)) {
    slot.store = std::make_unique<TabvaleSheetSQLite>();
    slot.path = path;
    slot.pid = pid;
    slot.tablesChecked = false;
    // The file exists once the connection opened it.
    slot.store->initDb();
    // Reading the identity after initDb gives a first run, where no file existed before, a real
    // inode to compare against next time.
    const std::pair<dev_t, ino_t> opened = FileId(path);
    slot.dev = opened.first;
    slot.ino = opened.second;
  }
  return *slot.store;
}

Json::Value ZOLT_SH_FTS_CONVERT_OBJECT::Fields() {
  Json::Value field(Json::objectValue);
  field["metatext"] = true;
  for (const char* key : {"title", "files", "brief", "thumb", "recycle"}) {
    field["text"][key] = true;
  }
  return field;
}

Json::Value ZOLT_SH_FTS_CONVERT_OBJECT::Permission(const ZOLT_DRIVE_OBJECT& obj) {
  Json::Value permission(Json::objectValue);
  permission["user"] = Json::Value(Json::objectValue);
  permission["group"] = Json::Value(Json::objectValue);
  const Json::Value& acl = obj.get_ref_acl();
  // Sharing switched off grants nothing, whatever the entries say.
  if (IsTrue(Member(acl, "enabled"))) {
    AddEntries(Member(acl, "vexo_user"), permission["user"]);
    AddEntries(Member(acl, "vexo_group"), permission["group"]);
    const Json::Value& pub = Member(acl, "public");
    if (pub.isObject() && !pub.empty()) {
      if (IsPermWord(pub)) {
        permission["public"] = true;
      } else {
        ZOLTSH_LOG_ERR("jPermission error: %s", JsonText(pub).c_str());
      }
    }
  }
  // The owner is added after the sharing check, so an owner always finds the spreadsheet: owner
  // 1026 gives user {"1026": true} even with sharing off.
  permission["user"][std::to_string(obj.get_owner())] = true;
  return permission;
}

bool ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(const ZOLT_DRIVE_OBJECT* pObj,
                                             const Json::Value& /*jsParam*/) {
  if (ZOLTSH_FAIL_SET(pObj == nullptr, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  // Objects of other categories are not indexed here and count as success.
  if (pObj->get_ref_category() != kCategory) return true;
  const std::string& id = pObj->get_ref_id();
  TabvaleSheetSQLite& store = Store();
  if (!EnsureTables(store)) return false;

  const Json::Value& text = pObj->get_ref_text();
  const Json::Value& meta = pObj->get_ref_metatext();
  // A spreadsheet in the recycle bin is found by nobody.
  if (IsTrue(Member(text, "recycle"))) return DeleteRows(store, id);

  // Permission rows are written before the document row; a later failure leaves them in place.
  if (ZOLTSH_FAIL_APPEND(store.sheetSetPermissionByObjID(id, Permission(*pObj)) !=
                         SHEETSQLITE_OK)) {
    return false;
  }

  const bool encrypted = IsTrue(Member(meta, "encrypt"));
  TABVALE_SHEET doc;
  doc.object_id = id;
  doc.parent_id = WithoutNul(pObj->get_ref_parent_id());
  doc.owner = std::to_string(pObj->get_owner());
  doc.tag = WithoutNul(JsonText(Member(meta, "tag")));
  doc.title = WithoutNul(StringOf(Member(text, "title")));
  doc.files = WithoutNul(StringOf(Member(text, "files")));
  // A protected spreadsheet's brief is left out of the store.
  doc.brief = encrypted ? "" : WithoutNul(StringOf(Member(text, "brief")));
  doc.thumb = WithoutNul(JsonText(Member(text, "thumb")));
  // Stored as JSON text: "true", "false", or "null" when the member is absent.
  doc.encrypt = JsonText(Member(meta, "encrypt"));
  doc.ctime = Seconds(pObj->get_ctime());
  doc.mtime = Seconds(pObj->get_mtime());
  doc.atime = 0;

  // A protected spreadsheet's content cannot be read: its title alone is searchable.
  std::string content;
  if (encrypted) {
    content = StringOf(Member(text, "title"));
  } else if (!zoltsh::fts::Parse(id, content)) {
    ZOLTSH_LOG_ERR("Failed to index: %s", id.c_str());
  }
  std::string analyserError;
  // doc.fts_token receives the words of every piece even when this fails, so the document is still
  // updated.
  if (!zoltsh::fts::AnalyzeText(content, doc.fts_token, &analyserError)) {
    ZOLTSH_LOG_ERR("%s", analyserError.c_str());
    ZOLTSH_LOG_ERR("Failed to process tokens, title: %s obj_id: %s", doc.title.c_str(), id.c_str());
  }
  // Swapping with an empty string frees the content's memory before the store write, not just its
  // length.
  std::string().swap(content);

  if (store.sheetUpdate(doc) != SHEETSQLITE_OK) {
    ZOLTSH_LOG_ERR("sheetUpdate failed");
    ZOLTSHErrAppendEx(ZOLTSH_FILE, __LINE__, "sheetUpdate(doc) != SHEETSQLITE_OK");
    return false;
  }

  std::vector<std::string> tags;
  const Json::Value& tagList = Member(meta, "tag");
  if (tagList.isArray()) {
    for (const Json::Value& tag : tagList) {
      // Only non-empty strings are tag ids; anything else in the list is logged and left out.
      if (!tag.isString() || tag.asString().empty()) {
        ZOLTSH_LOG_ERR("tag entry of %s is not a tag id: %s", id.c_str(), JsonText(tag).c_str());
        continue;
      }
      tags.push_back(WithoutNul(tag.asString()));
    }
  } else if (!tagList.isNull()) {
    ZOLTSH_LOG_ERR("metatext tag of %s is not an array", id.c_str());
  }
  // The tag rows are replaced as a whole, so an empty list removes all earlier tags of the
  // document.
  if (ZOLTSH_FAIL_APPEND(store.sheetReplaceTag(id, tags) != SHEETSQLITE_OK)) return false;
  return true;
}

bool ZOLT_SH_FTS_CONVERT_OBJECT::RemoveObject(const ZOLT_DRIVE_OBJECT* pObj,
                                              const Json::Value& /*jsParam*/) {
  if (ZOLTSH_FAIL_SET(pObj == nullptr, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (pObj->get_ref_category() != kCategory) return true;
  TabvaleSheetSQLite& store = Store();
  if (!EnsureTables(store)) return false;
  return DeleteRows(store, pObj->get_ref_id());
}

int ZOLT_SH_FTS_CONVERT_OBJECT::IndexAllObjects(int* pFailed) {
  int failed = 0;
  Json::Value request(Json::objectValue);
  request["requester"] = 0;
  request["ns"] = kNamespace;
  request["filter"]["category"] = kCategory;
  request["field"] = Fields();
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  // When the listing fails the index is not touched: the result is -1, with one failed step
  // reported.
  if (ZOLTSH_FAIL_SET(0 > list.ListObject(request, total), ZOLTSH_ERR_DRIVE_GET)) {
    if (pFailed != nullptr) *pFailed = 1;
    return -1;
  }
  TabvaleSheetSQLite& store = Store();
  // Emptied before the schema is stamped: making the schema reads every document it finds.
  if (!EnsureTables(store)) ++failed;
  if (ZOLTSH_FAIL_APPEND(store.tableClear() != SHEETSQLITE_OK)) ++failed;
  if (ZOLTSH_FAIL_APPEND(store.tableCreate() != SHEETSQLITE_OK)) ++failed;
  int processed = 0;
  const Json::Value jsNull;
  for (const ZOLT_DRIVE_OBJECT& obj : list) {
    // A failed object is counted and the rebuild goes on with the next one.
    if (!IndexObject(&obj, jsNull)) ++failed;
    ++processed;
  }
  // The step count adds the three table steps to the objects: 10 objects with 2 failures log "2 of
  // 13 steps failed".
  if (failed > 0) ZOLTSH_LOG_ERR("search rebuild: %d of %d steps failed", failed, processed + 3);
  if (pFailed != nullptr) *pFailed = failed;
  // The count of objects tried, failed ones included; *pFailed tells how many steps failed.
  return processed;
}
