// Shortcuts: every user's personal list of pinned spreadsheets.
//
// The list is one Drive object per user in the namespace "Tabvale", id = the user id in decimal +
// "_Tabvale_in_shortcut", category "shortcut", owned by the user, whose metatext "id" is the array
// of pinned spreadsheet ids in the order they were pinned. Set and Delete change that object; the
// catalogue mirrors it in object_shortcut (owner, object_id), filled by the catalogue conversion
// when the Drive store reports the change. List, GetTotal, ListByObjectId and
// ZOLTSHIsSheetInShortcut read the catalogue: only pinned spreadsheets that the user may still
// reach through a grant to itself or one of its groups are listed.
//
// A ZOLT_SH_SHORTCUT is one entry of a listing, made by Construct (or List) and released by the
// caller with Destruct.
//
// Parameters are JSON objects; "requester" is the acting user id, an unsigned integer or its
// decimal text (anything else is refused with 1006). Failures return false, -1 or 0 as each
// operation says, are logged with the failed condition and recorded on the error stack: 1000 a
// statement, 1001 the connection, 1006 a missing requester or group ids, 1009 a statement
// template that refused its values, 1010 a bad output value, 1014 create, 1015 set, 1016 get of
// the list object.
//
// Thread safety: one thread at a time (the catalogue connection and the error stack are
// process-wide); entries are plain values.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "common/zoltsh_export.h"

class ZOLTSH_API ZOLT_SH_SHORTCUT {
 public:
  // A new empty entry (the value is handed to fromJson, which reads nothing).
  static ZOLT_SH_SHORTCUT* Construct(const Json::Value& value);
  static void Destruct(ZOLT_SH_SHORTCUT* entry);
  // Deletes every entry and leaves the vector empty.
  static void Destruct(std::vector<ZOLT_SH_SHORTCUT*>& entries);
  virtual ~ZOLT_SH_SHORTCUT();
  ZOLT_SH_SHORTCUT(const ZOLT_SH_SHORTCUT&) = delete;
  ZOLT_SH_SHORTCUT& operator=(const ZOLT_SH_SHORTCUT&) = delete;

  const std::string& GetId() const;
  const std::string& GetCategory() const;
  const std::string& GetTitle() const;
  const Json::Value& GetAcl() const;
  const Json::Value& GetTag() const;
  unsigned GetOwner() const;
  long GetCreateTime() const;
  long GetModifyTime() const;
  bool GetEncrypt() const;
  void SetId(const std::string& id);
  void SetTitle(const std::string& title);
  void SetCategory(const std::string& category);
  void SetAcl(const Json::Value& acl);
  void SetTag(const Json::Value& tag);
  void SetOwner(unsigned owner);
  void SetCreateTime(long ctime);
  void SetModifyTime(long mtime);
  void SetEncrypt(bool encrypt);

  // Resets every field but the id: strings empty, acl and tag null, owner and times 0, encrypt
  // false.
  void Clear();

  // Clears out and writes "object_id", "category", "title", "ctime", "mtime", "acl", "encrypt",
  // "tag" (only when field has "tag" true) and "owner": {"uid", "display_name"}. False with 1010
  // when out is not an object.
  bool toJson(const Json::Value& field, Json::Value& out) const;

  // Pins param "object_id" (a text or an array of texts) to the requester's list, each id once,
  // creating the list object on first use. Without "object_id" nothing is written.
  static bool Set(const Json::Value& param);
  // Unpins param "object_id" (a text or an array); the list object is rewritten also without
  // "object_id". True when the user has no list object.
  static bool Delete(const Json::Value& param);
  // Appends the requester's visible pinned spreadsheets to entries, sorted by param "sort_by"
  // ("ctime", "mtime" or "title", the default) in "sort_direction" ("asc" in any case, else
  // descending), ties by creation time descending, paged by integer "limit" and "offset"; with
  // "field" {"tag": true} also their tags. The number appended, or -1.
  static int List(std::vector<ZOLT_SH_SHORTCUT*>& entries, const Json::Value& param);
  // The number of the requester's visible pinned spreadsheets; 0 on failure.
  static int GetTotal(const Json::Value& param);
  // out := {list object id: [the given ids it holds]} for every list holding one of `ids`.
  static bool ListByObjectId(Json::Value& out, const Json::Value& ids);

 protected:
  ZOLT_SH_SHORTCUT();
  bool fromJson(const Json::Value& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Owns one entry, released with Destruct.
struct ZOLTSHShortcutDeleter {
  void operator()(ZOLT_SH_SHORTCUT* entry) const { ZOLT_SH_SHORTCUT::Destruct(entry); }
};
using ZOLTSHShortcutPtr = std::unique_ptr<ZOLT_SH_SHORTCUT, ZOLTSHShortcutDeleter>;

// The suffix of a shortcut list object's id after the user id.
inline constexpr const char* kZOLTSHShortcutSuffix = "_Tabvale_in_shortcut";

// Whether user `uid` pinned the spreadsheet (a catalogue lookup). False on failure: 1001, 1009,
// 1000.
ZOLTSH_API bool ZOLTSHIsSheetInShortcut(const std::string& objectId, unsigned uid);

// Unpins `ids` (an array of spreadsheet ids) from user uid's list; the object is written only
// when something was unpinned. Nothing happens for an empty array or uid 4294967295. Always true
// (failures are logged and recorded).
ZOLTSH_API bool ZOLTSHRemoveObjectIdFromShortcut(const Json::Value& ids, unsigned uid);
