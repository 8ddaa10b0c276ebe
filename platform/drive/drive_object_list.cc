/*
 * Lists a namespace and runs batch writes for ZOLT_DRIVE_OBJECT_LIST. ListObject takes the sorted
 * ids from ListObjectIds and reads each object's HEAD and meta record. It keeps the objects the
 * requester may read and that pass the filter, then sorts them, cuts a page and fills each page
 * object through ObjectAccess::Fill. Set and Delete split "id" with BatchIds and run the
 * single-object operation once per id, on a copy of the request whose "id" is replaced, with one
 * IndexBatch alive across the whole loop.
 */
#include "drive/drive_object_list.h"

#include <algorithm>
#include <string>

#include "drive/drive_access.h"
#include "drive/drive_error.h"
#include "drive/drive_fs.h"
#include "drive/drive_indexer.h"
#include "drive/drive_store.h"
#include "json/json_text.h"

using namespace zoltdrive;

namespace {

// One listed object: its id, the version HEAD named when it was read, that version's meta record
// and the requester's level. All four are fixed before sorting, so sorting and filling reuse them.
struct Match {
  std::string id;
  std::string version;
  Json::Value meta;
  int level = 0;
};

// A string must equal `have`; an array matches when any string element does, so ["a", 7, "b"]
// matches "b" and 7 is ignored. Any other type never matches.
bool MatchesOneOf(const Json::Value& wanted, const std::string& have) {
  if (wanted.isString()) return wanted.asString() == have;
  if (wanted.isArray()) {
    for (const Json::Value& w : wanted) {
      if (w.isString() && w.asString() == have) return true;
    }
  }
  return false;
}

// Each key of `wanted` is compared by JsonMatches with the stored value, or with null when
// `stored` is no object or lacks the key. An empty `wanted` passes.
bool MatchesParts(const Json::Value& wanted, const Json::Value& stored) {
  for (auto it = wanted.begin(); it != wanted.end(); ++it) {
    const Json::Value& have = stored.isObject() && stored.isMember(it.name())
                                  ? stored[it.name()]
                                  : Json::Value::nullSingleton();
    if (!JsonMatches(have, *it)) return false;
  }
  return true;
}

// Whether the object passes `filter`; reads the text keys the filter names.
bool Passes(const Json::Value& filter, const std::string& ns, const Match& m) {
  if (!filter.isObject()) return true;
  // When both spellings are given, each must match. An owner that does not parse reads as the
  // anonymous uid, and a filter uid that does not parse rejects every object.
  for (const char* name : {"owner_uid", "owner"}) {
    if (filter[name].isNull()) continue;
    unsigned want = 0, have = kAnonymousUid;
    ParseUid(m.meta["owner"], have);
    if (!ParseUid(filter[name], want) || want != have) return false;
  }
  if (!filter["category"].isNull() &&
      !MatchesOneOf(filter["category"], m.meta["category"].asString())) {
    return false;
  }
  if (!filter["parent_id"].isNull() &&
      !MatchesOneOf(filter["parent_id"], m.meta["parent_id"].asString())) {
    return false;
  }
  if (!filter["id"].isNull() && !MatchesOneOf(filter["id"], m.id)) return false;
  if (filter["metatext"].isObject() && !MatchesParts(filter["metatext"], m.meta["metatext"])) {
    return false;
  }
  const Json::Value& text = filter["text"];
  // Text files are read only for filter keys listed in the version's "text_keys"; other keys stay
  // out of `stored` and so compare with null. A key whose file cannot be read drops the object.
  if (text.isObject() && !text.empty()) {
    const std::string dir = VersionDir(ns, m.id, m.version);
    Json::Value stored(Json::objectValue);
    for (auto it = text.begin(); it != text.end(); ++it) {
      if (Json::searchArrayIndex(m.meta["text_keys"], Json::Value(it.name())) == Json::kNotFound) {
        continue;
      }
      if (!ReadText(dir, it.name(), stored[it.name()])) return false;
    }
    if (!MatchesParts(text, stored)) return false;
  }
  return true;
}

// The ids of a batch request: "id" as a string or an array of strings.
bool BatchIds(const Json::Value& request, std::vector<std::string>& ids) {
  const Json::Value& v = request["id"];
  // Duplicates are kept and an empty array yields no ids. "ns" is checked last, so a bad "id" is
  // reported first.
  ids.clear();
  if (v.isString()) {
    ids.push_back(v.asString());
  } else if (v.isArray()) {
    for (const Json::Value& id : v) {
      if (!id.isString()) {
        return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"id\" must hold strings");
      }
      ids.push_back(id.asString());
    }
  } else {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"id\" must be a string or an array");
  }
  std::string ns;
  return ParseNs(request, ns);
}

int64_t OptionalInt(const Json::Value& v, int64_t fallback) {
  return v.isIntegral() ? v.asInt64() : fallback;
}

}  // namespace

int ZOLT_DRIVE_OBJECT_LIST::ListObject(const Json::Value& request, int& total) {
  RootSection root;
  std::string ns;
  unsigned requester = 0;
  FieldSelection sel;
  if (!ParseNs(request, ns) || !ParseRequester(request, requester) ||
      !ParseFieldSelection(request["field"], true, sel)) {
    return -1;
  }
  const Json::Value& filter = request["filter"];
  if (!filter.isNull() && !filter.isObject()) {
    ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"filter\" must be an object");
    return -1;
  }
  const std::string sortBy = request["sort_by"].isString() ? request["sort_by"].asString() : "id";
  if (sortBy != "id" && sortBy != "ctime" && sortBy != "mtime") {
    ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_BAD_REQUEST, "\"sort_by\" must be id, ctime or mtime");
    return -1;
  }
  const bool descending =
      request["sort_direction"].isString() && request["sort_direction"].asString() == "desc";

  // Objects that vanish or change while listing are skipped; a listing is no snapshot.
  const int savedCode = ZOLTDriveErrCodeGet();
  const std::string savedMsg = ZOLTDriveErrMsgGet();
  std::vector<Match> matches;
  for (const std::string& id : ListObjectIds(ns)) {
    Match m;
    m.id = id;
    if (!ReadHead(ns, id, m.version) || !ReadMeta(ns, id, m.version, m.version, m.meta)) continue;
    m.level = PermLevel(m.meta, requester);
    // The right is checked before the filter, so filter text is only read from objects the
    // requester may read.
    if (m.level < kPermRo || !Passes(filter, ns, m)) continue;
    matches.push_back(std::move(m));
  }
  ZOLTDriveErrSet(savedCode, savedMsg);

  // The ids arrive sorted, and the stable sort keeps that id order among equal times. The reverse
  // afterwards also reverses ties.
  if (sortBy != "id") {
    std::stable_sort(matches.begin(), matches.end(), [&sortBy](const Match& a, const Match& b) {
      return a.meta[sortBy].asInt64() < b.meta[sortBy].asInt64();
    });
  }
  if (descending) std::reverse(matches.begin(), matches.end());

  const int64_t count = static_cast<int64_t>(matches.size());
  // With 10 matches, offset 8 and limit 5 give a page of 2; offset 20 clamps to 10 and gives an
  // empty page; a negative offset becomes 0.
  const int64_t offset = std::clamp<int64_t>(OptionalInt(request["offset"], 0), 0, count);
  int64_t limit = OptionalInt(request["limit"], 0);
  if (limit <= 0 || limit > count - offset) limit = count - offset;

  // The page is built apart and swapped in only after every Fill succeeded, so a failure leaves
  // the list and `total` as they were.
  std::vector<ZOLT_DRIVE_OBJECT> page(static_cast<size_t>(limit));
  for (int64_t i = 0; i < limit; ++i) {
    const Match& m = matches[static_cast<size_t>(offset + i)];
    if (!ObjectAccess::Fill(page[static_cast<size_t>(i)], m.meta, VersionDir(ns, m.id, m.version),
                            sel, m.level)) {
      return -1;
    }
  }
  objects_.swap(page);
  total = static_cast<int>(count);
  return static_cast<int>(objects_.size());
}

bool ZOLT_DRIVE_OBJECT_LIST::Set(const Json::Value& request, Json::Value& result) {
  std::vector<std::string> ids;
  if (!BatchIds(request, ids)) return false;
  IndexBatch indexOnceAtTheEnd;
  const std::string ns = request["ns"].asString();
  std::vector<ZOLT_DRIVE_OBJECT> written(ids.size());
  Json::Value outcome(Json::objectValue);
  Json::Value one = request;
  for (size_t i = 0; i < ids.size(); ++i) {
    one["id"] = ids[i];
    // A failed id does not stop the loop, and the call returns true whatever the per-id outcomes.
    // A repeated id is written twice, keeps its last outcome in `result` and appears twice in the
    // list.
    bool ok = written[i].Set(one);
    if (!ok) ObjectAccess::FillId(written[i], ns, ids[i]);
    outcome[ids[i]] = ok;
  }
  objects_.swap(written);
  result.swap(outcome);
  return true;
}

bool ZOLT_DRIVE_OBJECT_LIST::Delete(const Json::Value& request, Json::Value& result) {
  std::vector<std::string> ids;
  if (!BatchIds(request, ids)) return false;
  IndexBatch indexOnceAtTheEnd;
  Json::Value outcome(Json::objectValue);
  Json::Value one = request;
  for (const std::string& id : ids) {
    one["id"] = id;
    outcome[id] = ZOLT_DRIVE_OBJECT::Delete(one);
  }
  result.swap(outcome);
  return true;
}
