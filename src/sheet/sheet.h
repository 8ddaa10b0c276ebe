// The catalogue record of one spreadsheet, as the management side sees it.
//
// Every spreadsheet is one object of the Drive store in the namespace "Tabvale"; the catalogue
// keeps a copy of its descriptive fields for listing. A ZOLT_SH_SHEET holds those fields for one
// viewer: identity, title, owner, times, folder, the viewer's permission, sharing settings, tags
// and flags. It is filled from a Drive object (fromDriveObject, or Get, which fetches one) or from
// a catalogue row, and written out as JSON (toJson: the selected keys; dumpJson: every key).
//
// Drive fields read: the object's id, owner, version, ctime, mtime, parent_id, perm, acl and
// commit_msg; text "title", "brief" (strings), "recycle" (bool), "thumb", "attachment" (any),
// "parent_id" (the folder before the move to the recycle bin), "link_id" (strings), "index" (the
// document index: an object, or for a protected spreadsheet a base64 text of its encrypted form);
// metatext "encrypt" (bool) and "tag" (array). A value of another type reads as the field's empty
// value, never as a wrong one.
//
// The viewer: the uid a record was filled for (fromDriveObject's uid, Get's requester; 4294967295,
// the anonymous viewer, until then). dumpJson shows the acl as that viewer may see it: the owner
// and the system (0) see every user and group with their names, another user sees "enabled",
// "public" and only the groups he belongs to, the anonymous viewer only "enabled" and "public".
//
// Ownership: records are made by Construct (null when memory is short) and released by the caller
// with Destruct; the fields live in a private object owned through m_impl.
//
// Failures: operations return false, log the failed condition and record it on the error stack:
// 1016 a Drive read that failed (or a spreadsheet in the recycle bin read by another user), 1033 a
// wrong password or an index that does not decrypt, 1010 an output that is not an object, 1006 a
// request without a usable "requester" or "object_id".
//
// Thread safety: a record is a plain value for one thread; Get and the catalogue queries use the
// process-wide error stack and catalogue connection: one thread at a time.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

#include "common/zoltsh_export.h"

class ZOLT_DRIVE_OBJECT;

class ZOLTSH_API ZOLT_SH_SHEET {
 public:
  // A new record with the defaults: category "sheet", owner 4294967295, everything else empty.
  // `value` is handed to fromJson, which reads nothing.
  static ZOLT_SH_SHEET* Construct(const Json::Value& value);
  static void Destruct(ZOLT_SH_SHEET* sheet);
  // Deletes every element and leaves the vector empty.
  static void Destruct(std::vector<ZOLT_SH_SHEET*>& sheets);
  virtual ~ZOLT_SH_SHEET();
  ZOLT_SH_SHEET(const ZOLT_SH_SHEET&) = delete;
  ZOLT_SH_SHEET& operator=(const ZOLT_SH_SHEET&) = delete;

  // Resets every field to empty, null, false or 0, the owner to 4294967295 and the category to
  // ""; the index and the viewer keep their values.
  void Clear();

  bool GetAvailable() const;
  const std::string& GetObjectId() const;
  const std::string& GetCategory() const;
  const std::string& GetTitle() const;
  const std::string& GetBrief() const;
  const Json::Value& GetAcl() const;
  unsigned GetOwner() const;
  const std::string& GetVersion() const;
  long GetCreateTime() const;
  long GetModifyTime() const;
  const std::string& GetParentId() const;
  bool GetEncrypt() const;
  const Json::Value& GetThumb() const;
  const Json::Value& GetAttachment() const;
  const Json::Value& GetExtraInfo() const;
  const std::string& GetPerm() const;
  const Json::Value& GetTag() const;
  bool GetRecycle() const;
  const std::string& GetOldParentId() const;
  const std::string& GetLinkId() const;
  const Json::Value& GetCommitMsg() const;
  bool GetShortcut() const;
  // The uid the record was filled for (see the file comment).
  unsigned GetViewer() const;

  void SetAvailable(bool available);
  void SetObjectId(const std::string& objectId);
  void SetTitle(const std::string& title);
  void SetBrief(const std::string& brief);
  void SetAcl(const Json::Value& acl);
  void SetOwner(unsigned owner);
  void SetVersion(const std::string& version);
  void SetCreateTime(long ctime);
  void SetModifyTime(long mtime);
  void SetParentId(const std::string& parentId);
  void SetEncrypt(bool encrypt);
  void SetThumb(const Json::Value& thumb);
  void SetAttachment(const Json::Value& attachment);
  void SetExtraInfo(const Json::Value& extraInfo);
  void SetPerm(const std::string& perm);
  void SetTag(const Json::Value& tag);
  void SetRecycle(bool recycle);
  void SetOldParentId(const std::string& oldParentId);
  void SetLinkId(const std::string& linkId);
  void SetCommitMsg(const Json::Value& commitMsg);
  void SetShortcut(bool shortcut);
  // For records filled from elsewhere (a catalogue row) whose viewer is known.
  void SetViewer(unsigned uid);

  // Listing and counting: one statement on the catalogue (never the Drive store) per call, joined
  // with the permission rows, so a viewer is shown exactly the spreadsheets he may read, with his
  // permission, his shortcut flag and the tags in the same answer (sheet/sheet_list_query.h says
  // how the statement is built). param: "requester" (uid; -1 or 4294967295 the anonymous viewer,
  // who sees public spreadsheets only), optional "mode" ("self", "other", "public"), "filter",
  // "filter_not", "field", "sort_by", "sort_direction", "limit", "offset". A spreadsheet in the
  // recycle bin is shown to its owner only.
  // Bad input is refused before any statement runs, with 1006: a requester that is no uid, a
  // "filter" or "filter_not" that is not an object or has a member of the wrong type, a negative
  // "limit" or "offset" or one past 2^63-1. Other failures: 1001 (no connection, appended), 1009
  // (a value the escaping refused), 1000 (the statement failed; the database's text is logged).
  //
  // Appends one record per row of the page to `out` (the caller's, released with Destruct), in
  // the listing order; each record's viewer is the requester. explicitOnly: only the viewer's own
  // and his groups' grants admit a spreadsheet; false: public grants too. The number of records
  // appended, -1 on failure (nothing appended).
  static int List(std::vector<ZOLT_SH_SHEET*>& out, const Json::Value& param, bool explicitOnly);
  // The number of spreadsheets List(out, param, true) would show without "limit" and "offset":
  // the same permission, shortcut and tag joins and the same conditions. 0 on failure.
  static int GetTotal(const Json::Value& param);
  // Fills this record from the catalogue row of param "object_id" (a string; else 1006) for no
  // viewer: the acl is null and the perm "deny". With param "field" {"tag": true} the tags are
  // read too. False without an error when there is no such row; 1001, 1009, 1000 on failure.
  bool GetFromDB(const Json::Value& param);

  // Fills the record from a fetched object for viewer `uid`. With field "index" true the index is
  // read too: decrypted with sysPass when it is not empty (failure: 1033, the fields filled so
  // far stay), else taken when it is an object. The shortcut flag is the catalogue's answer for
  // uid. The category is not touched.
  bool fromDriveObject(const ZOLT_DRIVE_OBJECT& obj, const std::string& sysPass,
                       const Json::Value& field, unsigned uid);

  // Fetches the spreadsheet param "object_id" (at version "ver" when given) as param "requester"
  // and fills the record. With "field" {"index": true} also the document index, decrypted with
  // param "password" for a protected spreadsheet. A spreadsheet in the recycle bin is refused
  // (1016) to anyone but its owner and 0.
  bool Get(const Json::Value& param);

  // out (null or an object; anything else: false with 1010, out untouched) := the selected keys.
  // Default-on keys are written unless field holds them as false, default-off keys ("commit_msg",
  // "attachment", "tag", "old_parent_id", "link_id", "shortcut") only when field holds them as
  // true. "tag" is the tags only for the owner's view (perm "owner"), else [].
  bool toJson(const Json::Value& field, Json::Value& out) const;
  // out := every key, the acl as the viewer may see it (see the file comment; {} unless enabled).
  // `field` is not used. Always true.
  bool dumpJson(const Json::Value& field, Json::Value& out) const;

  // The JSON of a Drive object without building a record, written into out (not emptied first);
  // the acl as `uid` may see it (the viewer rule of dumpJson).
  static void driveObjToJson(const ZOLT_DRIVE_OBJECT& obj, unsigned uid, Json::Value& out);
  // The fields the Drive store generates on a write: "object_id", "ver", "acl", "ctime",
  // "mtime", "thumb", "attachment", "link_id", "old_parent_id". Without a viewer the acl is the
  // stored one (for the system); with one, as that viewer may see it.
  static void driveObjToGeneratedJson(const ZOLT_DRIVE_OBJECT& obj, Json::Value& out);
  static void driveObjToGeneratedJson(const ZOLT_DRIVE_OBJECT& obj, unsigned viewer,
                                      Json::Value& out);

 protected:
  ZOLT_SH_SHEET();
  // Reads nothing; true.
  bool fromJson(const Json::Value& value);

  // Lifecycle: the operations that change spreadsheets in the Drive store (namespace "Tabvale",
  // category "sheet"). They write only to the store; the catalogue follows through the
  // conversion. Each returns false on failure with the error stack filled: 1006 a parameter of
  // the wrong type or a refused change, 1014 a failed creation, 1015 a failed write, 1016 a failed
  // read, 1017 a failed deletion, 1019 a restore of a spreadsheet outside the recycle bin, 1020 a
  // tag change by someone other than the owner, 1022 a change of a spreadsheet in the recycle
  // bin, 1033 a wrong password, 1035 image files that could not be re-encrypted, 1000 a failed
  // random password. Batch operations take at most 1000 ids, report the ids they skipped or
  // failed as {"code", "object_id"} items of response "errors" and still return true.
 public:
  // Creates a spreadsheet for data "requester" with data "title", "brief", protection
  // ("password", "encrypt"), "tag" (kept in metatext), "commit_msg", "ctime", "mtime",
  // "attachment", "assign_thumb" and the document (text "index" and "sh_*", moved out of data).
  // response gets the new object (driveObjToJson).
  static bool Create(Json::Value& response, Json::Value& data);
  // Copies param "object_id" (at version "ver" when given) for param "requester" and fills this
  // record with the copy. "title", "title_postfix" (appended to the title, or to the interface
  // string "untitled" of `language` for an untitled source), "brief", "tag", "commit_msg";
  // "encrypt" true with "password" protects a plain source's copy, "encrypt" false with the
  // source's password unprotects it. Protecting a protected source, or "encrypt" true without a
  // password for a plain one, is refused (1006) with nothing written.
  bool Copy(const char* language, const Json::Value& param);
  // Changes one spreadsheet's "title", "brief", protection members, "tag" (owner only),
  // "attachment", "assign_thumb", "ctime", "mtime" under the working directory of the temporary
  // storage; response gets driveObjToGeneratedJson of the new version.
  static bool Set(Json::Value& response, const Json::Value& param);
  // Set for a list of ids; response "data" gets the written objects, "errors" the others.
  static bool BatchSet(Json::Value& response, const Json::Value& param);
  // Moves one spreadsheet to the recycle bin (param "recycle" true) or deletes it for good.
  static bool Delete(const Json::Value& param);
  static bool BatchDelete(Json::Value& response, const Json::Value& param);
  // Deletes every spreadsheet of the requester's recycle bin for good.
  static bool Clean(Json::Value& response, const Json::Value& param);
  // Brings a spreadsheet back from the recycle bin (its kept folder is cleared).
  static bool Restore(const Json::Value& param);

  // Versions: restoring an earlier version.
  // Makes version param "ver" (a non-empty string) of param "object_id" the new current version
  // for param "requester" (who needs the "rw" right): its "title", "brief", "thumb",
  // "attachment" and document content (a protected version's as stored, an unprotected one's
  // index and visible sheets), its modification time, commit message {"editors": [requester],
  // "listable": false}. Everything else stays as the current version has it: "recycle", the
  // folder kept in text "parent_id", the Drive parent, the protection, password and tags. For a
  // protected version `password` must open it (its own stored password or the current one).
  // response (null or an object) gets driveObjToJson of the new version. Failures: 1006 a bad
  // parameter or a version whose protection differs from the current one's, 1016 a version or
  // current object that cannot be read, 1033 a wrong password or content that does not open,
  // 1015 the write, 1000 the document's lock (held by a save of the snapshot service) not granted
  // within 5 seconds.
  static bool RestoreVersion(Json::Value& response, const Json::Value& param,
                             const std::string& password);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Owns one record, released with Destruct.
struct ZOLTSHSheetDeleter {
  void operator()(ZOLT_SH_SHEET* sheet) const { ZOLT_SH_SHEET::Destruct(sheet); }
};
using ZOLTSHSheetPtr = std::unique_ptr<ZOLT_SH_SHEET, ZOLTSHSheetDeleter>;
