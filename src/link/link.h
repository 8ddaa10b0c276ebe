// Links: the short, random link id every spreadsheet carries (its text "link_id"), so that a share
// link can name it instead of its Drive object id, and the lookups in both directions.
//
// A link id is 5 characters of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
// (case-sensitive), longer only when collisions forced it. The catalogue table link (id,
// object_id, category) maps ids to spreadsheets; the catalogue conversion fills it when a
// spreadsheet is indexed, and its rows are never changed or deleted.
//
// CreateId draws candidates from the system's cryptographic random source (RAND_bytes) and
// reserves each one in the catalogue (table link_reserved, unique key) before handing it out: a
// candidate is new only when neither table has it, and the unique key makes two callers, in any
// processes, never get the same id, even before the first is indexed. Each candidate costs one
// indexed statement, whatever the size of the tables. Six candidates of length 5 are tried, then
// six of length 6, and so on. When the catalogue cannot be reached, an unchecked random id of the
// current length is handed out (logged).
//
// Every operation opens the process's catalogue connection and closes it (a no-op) before
// returning. Failures are logged and recorded on the error stack: 1000 a statement, 1002 a result
// of another shape, 1009 a statement template that refused its value; connection failures and
// empty ids are appended without a code. A link that does not exist is no error: the lookups
// return false and leave their output unchanged.
//
// Thread safety: one thread at a time (the catalogue connection and the error stack are
// process-wide); records are plain values.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/zoltsh_export.h"

class ZOLTSH_API ZOLT_SH_LINK {
 public:
  static constexpr const char* kAlphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static constexpr size_t kIdLength = 5;
  static constexpr int kAttemptsPerLength = 6;

  // A new empty record (the value is not read).
  static ZOLT_SH_LINK* Construct(const Json::Value& value);
  static void Destruct(ZOLT_SH_LINK* link);
  virtual ~ZOLT_SH_LINK();
  ZOLT_SH_LINK(const ZOLT_SH_LINK&) = delete;
  ZOLT_SH_LINK& operator=(const ZOLT_SH_LINK&) = delete;

  bool GetAvailable() const;
  const std::string& GetId() const;
  const std::string& GetObjectId() const;
  const std::string& GetCategory() const;
  void SetAvailable(bool available);
  void SetId(const std::string& id);
  void SetObjectId(const std::string& objectId);
  void SetCategory(const std::string& category);
  // available false, the texts empty.
  void Clear();

  // Looks the link up by param "id" (a text, or a whole number as its decimal text), or else by
  // "object_id"; true when a row was found and copied into this record (available true). Neither
  // member: false without an error.
  bool Get(const Json::Value& param);

  // out := {link id: object id} for every row of the link table. True, or false on failure.
  static bool ListId(Json::Value& out);
  // A new link id, reserved (see the file comment).
  static std::string CreateId();
  // The object id of link `linkId` ("" is refused). False without an error when there is none.
  static bool GetObjectId(const std::string& linkId, std::string& objectId);
  // The link id of object `objectId` ("" is refused). False without an error when there is none.
  static bool GetId(const std::string& objectId, std::string& linkId);

  // The random source of CreateId: fills `len` bytes, false on failure. Tests replace it (to make
  // collisions happen); an empty function restores RAND_bytes. Returns the previous one.
  using RandomBytes = std::function<bool(unsigned char* bytes, size_t len)>;
  static RandomBytes SetRandomBytes(RandomBytes source);

 protected:
  ZOLT_SH_LINK();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Owns one record, released with Destruct.
struct ZOLTSHLinkDeleter {
  void operator()(ZOLT_SH_LINK* link) const { ZOLT_SH_LINK::Destruct(link); }
};
using ZOLTSHLinkPtr = std::unique_ptr<ZOLT_SH_LINK, ZOLTSHLinkDeleter>;
