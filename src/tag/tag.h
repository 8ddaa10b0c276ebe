// Tags: users' own labels for spreadsheets (a title and a colour) and each user's order of them.
//
// Drive layout (namespace "Tabvale"):
//   tag        category "tag", id chosen by the store, owned by its user; metatext "title" and
//              "color" (texts) and "id" (the spreadsheet ids given when it was made).
//   tag order  category "tagorder", id = the owner's uid in decimal + "_Tabvale_in_tag"; metatext
//              "id": the owner's tag ids in display order.
//   spreadsheet  metatext "tag": the ids of the tags it carries.
// The catalogue mirrors tags (tag rows, position from the order) and the spreadsheets carrying
// them (tag_sheet rows) through the catalogue conversion when the store reports a write; CheckTag,
// List and GetTotal read the catalogue, everything else reads and writes the store.
//
// Concurrency: every operation that changes a user's tags, tag order or the tags on his
// spreadsheets (Create, Set, Delete, DeleteInSheet, SetOrder, DeleteOrder) runs under the user's
// named lock "Tabvale_tag_<uid>" (common/named_mutex.h), held across processes from the title
// check to the last write, so that two parallel creations never give two tags one title and never
// lose an entry of the order. The lock is not re-entrant: these operations must not be called
// while the caller already holds it. A lock that cannot be had within 10 seconds fails the call
// with 1000 and nothing written.
//
// Parameters are JSON objects; "requester" is the acting uid, an unsigned integer or its decimal
// text (anything else: 1006). Members of the wrong type are refused with 1006 before anything is
// written. Failures return false (-1 or 0 for the counts), log the failed condition and record it
// on the error stack: 1000 a statement or the lock, 1001 the connection, 1006 bad input, 1009 a
// statement template that refused its values, 1010 a bad output value, 1014 create, 1015 set,
// 1016 get (also for an object id that is not one of the requester's tags), 1017 delete, 1020 a
// spreadsheet the requester may not tag (not his own), 1023 a title the requester already uses.
// Steps of Delete that were done stay done when a later step fails.
//
// Ownership: ZOLT_SH_TAG values are made by Construct (or List) and released by the caller with
// Destruct. Thread safety: one thread at a time (the error stack and the catalogue connection are
// process-wide); a tag value is a plain value.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/zoltsh_export.h"

class ZOLT_DRIVE_OBJECT;

class ZOLTSH_API ZOLT_SH_TAG {
 public:
  // A new empty tag (cleared; `value` is handed to fromJson, which reads nothing).
  static ZOLT_SH_TAG* Construct(const Json::Value& value);
  static void Destruct(ZOLT_SH_TAG* tag);
  // Deletes every tag and leaves the vector empty.
  static void Destruct(std::vector<ZOLT_SH_TAG*>& tags);
  virtual ~ZOLT_SH_TAG();
  ZOLT_SH_TAG(const ZOLT_SH_TAG&) = delete;
  ZOLT_SH_TAG& operator=(const ZOLT_SH_TAG&) = delete;

  const std::string& GetObjectId() const;
  const std::string& GetCategory() const;
  const std::string& GetTitle() const;
  const Json::Value& GetItems() const;
  const Json::Value& GetExtraInfo() const;
  const std::string& GetColor() const;
  int GetTotalPerTag() const;
  uint64_t GetPosition() const;
  void SetObjectId(const std::string& id);
  void SetTitle(const std::string& title);
  void SetItems(const Json::Value& items);
  void SetExtraInfo(const Json::Value& info);
  void SetColor(const std::string& color);
  void SetTotalPerTag(int total);
  void SetPosition(uint64_t position);

  // Strings empty (the category stays "tag"), total 0, position all ones, items [], extra null.
  void Clear();

  // Clears jRet and writes "object_id", "category", "color", "total", "title", "items",
  // "position". False with 1010 when jRet is not an object.
  bool toJson(Json::Value& jRet) const;

  // out := {"object_id": the object's id, "title": metatext "title" or ""}. Always true.
  static bool driveObjToJson(const ZOLT_DRIVE_OBJECT& obj, unsigned long long uid,
                             Json::Value& out);

  // Whether param "title" (a non-empty text) is free among the requester's tags; with
  // "object_id" (a rename) that tag itself does not count. Titles compare exactly. False with 1023
  // when taken, 1006 for bad input. Reads the catalogue and, because the catalogue may lag a write
  // whose indexing failed, the requester's tags in the store.
  static bool CheckTag(const Json::Value& param);

  // A new tag: "title" (non-empty text), optional "color" (text, "" when absent), optional
  // "sheet_object_id" (a text or an array of at most kMaxSheetIds texts: spreadsheets the
  // requester owns, each of which then carries the tag; duplicates count once). The tag goes to
  // the end of the requester's order (a failure there does not fail the creation). result :=
  // driveObjToJson of the new tag. When a spreadsheet cannot be tagged the new tag is removed
  // again.
  static bool Create(Json::Value& result, const Json::Value& param);

  // Changes the requester's tag param "object_id": optional "title" (non-empty text, checked as by
  // CheckTag), "color" (text), "position" (unsigned integer: SetOrder). Title and color are written
  // only when they differ from the stored ones; result := driveObjToJson of the tag then.
  static bool Set(Json::Value& result, const Json::Value& param);

  // Deletes the requester's tag param "object_id": off his spreadsheets, out of his order, then the
  // tag itself.
  static bool Delete(const Json::Value& param);

  // Takes tag param "object_id" off every spreadsheet of the requester that carries it.
  static bool DeleteInSheet(const Json::Value& param);

  // Appends the requester's tags to `tags`, ordered by position, each with the spreadsheets
  // carrying it that the requester may see (his own, those shared with him or one of his groups
  // at any level, and public ones): their ids in items, their number in total (0 and [] when
  // none). Returns the number appended, or -1 (nothing appended).
  static int List(std::vector<ZOLT_SH_TAG*>& tags, const Json::Value& param);

  // The number of the requester's tags; 0 on failure.
  static int GetTotal(const Json::Value& param);

  // Puts the requester's tag `tagId` into his order: appended when missing, or moved so that it
  // ends at index param "position" (an unsigned integer; past the end: last). Ids that are not the
  // requester's tags are dropped from the order and tags missing from it are appended (in listing
  // order). Nothing is written when nothing changes.
  static bool SetOrder(const std::string& tagId, const Json::Value& param);

  // Removes `tagId` (a text) from the requester's order. True when he has no order.
  static bool DeleteOrder(const Json::Value& tagId, const Json::Value& param);

  // The most spreadsheet ids one Create accepts.
  static constexpr unsigned kMaxSheetIds = 1000;

 protected:
  ZOLT_SH_TAG();
  bool fromJson(const Json::Value& value);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Owns one tag, released with Destruct.
struct ZOLTSHTagDeleter {
  void operator()(ZOLT_SH_TAG* tag) const { ZOLT_SH_TAG::Destruct(tag); }
};
using ZOLTSHTagPtr = std::unique_ptr<ZOLT_SH_TAG, ZOLTSHTagDeleter>;

// The suffix of a tag order object's id after the user id.
inline constexpr const char* kZOLTSHTagOrderSuffix = "_Tabvale_in_tag";
