// The contract between the Drive object store's indexer and a namespace's indexer plug-in.
//
// The store knows nothing of what is derived from its objects (a catalogue, a search index). A
// namespace's plug-in is a shared library named in ZOLTRootPath("/var/packages/ZoltDrive/etc/
// indexers.conf") (format in drive/drive_index_conf.h); the store loads it with
// dlopen(RTLD_NOW | RTLD_LOCAL) in every process that indexes (a writing process, and
// zolt-drive-indexer), once per process, never unloads it, and resolves the entry points below by
// these names. They are C functions with default visibility (extern "C"); a library that lacks a
// required one is refused (logged) and the namespace's changes stay pending.
//
// Required:
//
//   int zolt_drive_index_object(const char* ns, const char* id, const char* param_json);
//     Object `id` of namespace `ns` was created or changed: bring everything the plug-in derives
//     from it up to date with the object's CURRENT version, which the plug-in loads itself
//     through ZOLT_DRIVE_OBJECT::Get (or a list) with "requester" 0 and the fields it needs.
//     `param_json` is JSON text saying what changed, the parameter of the conversion:
//       null                        the whole object (create, copy, a category change, or changes
//                                   merged with one of those)
//       {member: ..., ...}          what a Set changed since the object's previous change:
//         "text":      {key: true}       the text keys written (values are not carried: they can
//                                        be whole documents; read them from the object)
//         "metatext":  {key: value}      the metatext keys written, with their new stored values
//                                        (null for a removed key), e.g. {"tag": ["t1"]}
//         "acl":       {...}             the object's acl after the change; present whenever the
//                                        acl or the owner changed (rights follow both)
//         "owner":     uid               the new owner
//         "parent_id": "..."             the new parent id
//         "ctime", "mtime": seconds      the object's times when written ("mtime" is always there)
//         "metabinary": {name: true}     metabinary files added, replaced or removed
//     Several changes of one object may be merged into one call: their members are united, a
//     later value winning (null when any of them was null). The object may be gone by the time of
//     the call (deleted since): return 0 then, its removal is handed over next.
//
//   int zolt_drive_remove_object(const char* ns, const char* id, const char* object_json);
//     Object `id` was deleted: drop everything derived from it. `object_json` is the object as it
//     was when deleted, in the form of ZOLT_DRIVE_OBJECT::toJson without "text": "id", "ns",
//     "version", "category", "owner", "ctime", "mtime", "parent_id", "acl", "perm" ("owner"),
//     "perm_level" (300), "commit_msg", "metatext", "metabinary_info". ZOLT_DRIVE_OBJECT::fromJson
//     turns it back into an object. An object of the same id may exist again by the time of the
//     call (created anew after the deletion); its creation is handed over after this call.
//
//   int zolt_drive_index_all(const char* ns);
//     Full rebuild: derive everything again from the whole namespace (listed as requester 0). It
//     is asked for by the namespace's reindex marker, by zolt_drive_index_check, or by an
//     operator (zolt-drive-indexer --rebuild NS). The indexer keeps a marker of its own until
//     this returns 0, so a rebuild that crashes or fails is run again.
//
// Optional (used when exported):
//
//   int zolt_drive_index_objects(const char* ns, const char* changes_json);
//     Several objects at once: `changes_json` is [{"id": ..., "param": ...}, ...], distinct ids,
//     in the order of their changes; each entry means what one zolt_drive_index_object call
//     means (the list form of the conversion, with a parameter per entry). Return 0 only when
//     every entry succeeded: on failure the indexer hands the entries over one by one.
//
//   int zolt_drive_remove_objects(const char* ns, const char* objects_json);
//     `objects_json` is [object, ...] as for zolt_drive_remove_object; 0 only when all succeeded.
//
//   int zolt_drive_index_check(const char* ns);
//     Asked when zolt-drive-indexer starts: 0 when what the plug-in derived is sound, 1 when it
//     wants a full rebuild (its schema is new, or its own marker asks for one), anything else
//     when it cannot tell now (asked again at the next cycle). Whatever marker the plug-in keeps
//     for this it may consume here: the indexer's own rebuild marker is durable before it calls
//     zolt_drive_index_all.
//
// Every entry point returns 0 on success. Anything else is a failure: the change stays in the
// journal (nothing is lost) and is handed over again with back-off until it succeeds; later
// changes of the same object wait behind it, changes of other objects go on. So:
//   - Return 0 only when the work is done and durable, never when a step failed.
//   - Be idempotent: a change is handed over AT LEAST once (again after a crash between the call
//     and the indexer's record of it, after a failure, after a full rebuild), and a change whose
//     write never completed (its writer died before publishing it) may be handed over too.
//     Deriving from the object's current version makes both harmless.
//   - Changes of one object arrive in commit order; changes of different objects may be handed
//     over by different processes, but never two calls for one namespace at the same time: the
//     caller holds the namespace's indexing lock across each call.
//
// The calling environment: the thread of the writing process that just committed (a web-API
// worker serving a request, the zoltdrive tool, any program using the store) or zolt-drive-
// indexer. The effective uid is 0 (the store's root section); the effective gid and groups are
// the caller's. The store saves and restores errno and its own last error code around each call;
// any other process-wide state the plug-in touches (its error stack, effective ids, open
// connections) it leaves as it found it. Arguments are valid only during the call. A plug-in may
// read the store freely; a write it makes to the store from inside a call is journalled like any
// other but not indexed by that call chain (zolt-drive-indexer picks it up).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ZOLTDriveIndexObjectFn)(const char* ns, const char* id, const char* param_json);
typedef int (*ZOLTDriveRemoveObjectFn)(const char* ns, const char* id, const char* object_json);
typedef int (*ZOLTDriveIndexAllFn)(const char* ns);
typedef int (*ZOLTDriveIndexObjectsFn)(const char* ns, const char* changes_json);
typedef int (*ZOLTDriveRemoveObjectsFn)(const char* ns, const char* objects_json);
typedef int (*ZOLTDriveIndexCheckFn)(const char* ns);

#ifdef __cplusplus
}
#endif

#define ZOLT_DRIVE_INDEX_OBJECT_SYMBOL "zolt_drive_index_object"
#define ZOLT_DRIVE_REMOVE_OBJECT_SYMBOL "zolt_drive_remove_object"
#define ZOLT_DRIVE_INDEX_ALL_SYMBOL "zolt_drive_index_all"
#define ZOLT_DRIVE_INDEX_OBJECTS_SYMBOL "zolt_drive_index_objects"
#define ZOLT_DRIVE_REMOVE_OBJECTS_SYMBOL "zolt_drive_remove_objects"
#define ZOLT_DRIVE_INDEX_CHECK_SYMBOL "zolt_drive_index_check"
