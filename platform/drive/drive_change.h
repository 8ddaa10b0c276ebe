// What a committed write of the Drive object store records in its namespace's journal
// (internal; the journal itself: drive_journal.h, who reads it: drive_indexer.h).
//
// A change is a JSON object:
//   {"op": "index", "id": id, "version": v, "param": param}
//       Create, Copy and Set (also each id of a list Set). `param` is the conversion's parameter
//       as zolt_drive_index_plugin.h describes it: null for a new object, else what the Set
//       changed. `version` is the version the write made (informational: the plug-in indexes
//       the object's current version).
//   {"op": "remove", "id": id, "version": v, "incarnation": i, "object": {...}}
//       Delete (also each id of a list Delete). `object` is the deleted object without its text,
//       in the form of ZOLT_DRIVE_OBJECT::toJson; `incarnation` tells this object apart from one
//       created later under the same id (see drive_store.h), so that the indexer can see that a
//       removal whose delete never completed (its writer died in between) is void.
//
// Thread safety: no state.
#pragma once

#include <json/value.h>

#include <string>

namespace zoltdrive {

// The change of a new object `id` (Create, Copy).
Json::Value NewObjectChange(const std::string& id);

// The change a Set made: `request` is the Set request, `before` the current record it started
// from and `after` the record it writes; `ownText` the text keys the store adds itself.
Json::Value SetChange(const std::string& id, const Json::Value& request, const Json::Value& before,
                      const Json::Value& after, const Json::Value& ownText);

// The change of deleting the object whose current record is `meta`.
Json::Value RemoveChange(const std::string& id, const Json::Value& meta);

// One parameter for two changes of one object, `earlier` then `later`: null when either is null
// (or not an object), else their members united, with "text", "metatext" and "metabinary" merged
// key by key and every other member taken from `later` when it has it.
Json::Value MergeChangeParams(const Json::Value& earlier, const Json::Value& later);

// Shrinks a change whose text would not fit in a journal record: an index change indexes the
// whole object (param null), a removal keeps only the object's id, ns, version, category, owner
// and parent id.
void ShrinkChange(Json::Value& change);

}  // namespace zoltdrive
