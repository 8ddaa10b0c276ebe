// The change journal of one namespace of the Drive object store (internal, not exported).
//
// Every committed write of a namespace that has an indexer records one change here before the
// write is published (see drive_indexer.h for who reads it and why). On disk, below
// ZOLTRootPath("/var/packages/ZoltDrive/target/journal")/<ns>/ (<ns> encoded like the store's
// names, see drive_store.h):
//
//   append.lock          flock held while a record is appended, a torn tail is cut or segments are
//                        rolled and removed; never removed itself
//   <base>.jnl           segments of the namespace's one endless journal; <base> is 20 decimal
//                        digits, the position of the segment's first byte in that journal. Records
//                        are appended to the newest segment (the largest base) only.
//
// A record's sequence number is its position: the segment's base plus the record's offset in it.
// So numbers grow in append order, never repeat, and need no counter that a crash could lose. The
// first segment starts at 1: 0 is never a record's number.
// A record is a frame of a 24-byte header and a payload (little-endian numbers):
//
//   0   4 bytes  magic FF 5A 4A 01 (0xFF never occurs in UTF-8 text; the checks below catch a
//                payload whose strings hold it anyway)
//   4   u32      payload length (at most kMaxJournalPayload)
//   8   u64      sequence number (the frame's own position; checked when read)
//   16  u32      CRC-32 of the payload
//   20  u32      CRC-32 of bytes 0..19
//   24  payload  one JSON object (the change, see drive_change.h)
//
// A writer appends a frame with one write(2) under append.lock and fdatasyncs it before it goes
// on; a failed append is cut off again. A crash in the middle of an append leaves a torn frame:
// bytes that do not check. A reader that meets one looks for the next frame that checks and
// carries its own position; the bytes in between are skipped and logged. Bytes after the last
// frame that checks are not skipped by a reader (they may be an append in progress): only
// JournalCutTornTail, holding append.lock, knows them to be dead and cuts them off.
//
// Compaction (JournalCompact) starts a new, empty segment once everything before it was indexed
// and removes the segments that lie wholly before a given position. The newest segment is never
// removed, so the next base is always known.
//
// Failures return false with errno set and log nothing unless said otherwise; the caller turns
// them into the store's error code. Thread safety: no state; any thread and process may call.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zoltdrive {

inline constexpr uint32_t kMaxJournalPayload = 16u << 20;

// One change read back.
struct JournalRecord {
  uint64_t seq = 0;   // position of its frame
  uint64_t next = 0;  // position right after its frame
  Json::Value body;
};

// The directory of every namespace's journal, and that of `ns`.
std::string JournalTop();
std::string JournalDir(const std::string& ns);
// Makes the journal directory of `ns` (and the one above it) when missing, mode 0700.
bool MakeJournalDir(const std::string& ns);

// Appends `body` (a JSON object) as one record, durable when this returns true; `seq` becomes its
// sequence number.
bool JournalAppend(const std::string& ns, const Json::Value& body, uint64_t& seq);

// What JournalRead found.
struct JournalScan {
  std::vector<JournalRecord> records;  // every record at or after `from`, in order
  uint64_t end = 0;          // where the next read starts: after the last record (or skipped bytes
                             // of a segment that is no longer the newest); `from` when nothing came
  uint64_t tailEnd = 0;      // end of the newest segment (== end unless unchecked bytes follow)
  bool skippedTorn = false;  // torn bytes were skipped (logged)
};

// Reads the records at or after position `from`. False only when a segment cannot be read.
bool JournalRead(const std::string& ns, uint64_t from, JournalScan& scan);

// The position where the journal starts (base of its oldest segment; 0 for none).
uint64_t JournalStart(const std::string& ns);
// The position after its last byte (0 for none).
uint64_t JournalEnd(const std::string& ns);

// Under append.lock: cuts off the bytes after the last frame that checks in the newest segment
// (the leftover of an append that died). True when nothing needed cutting or the cut succeeded;
// logs what it cut.
bool JournalCutTornTail(const std::string& ns);

// Under append.lock: when everything up to the end of the newest, non-empty segment lies before
// `upTo`, starts a new empty segment after it; then removes every other segment that ends at or
// before `upTo`. Logs failures; true when it could do what it should.
bool JournalCompact(const std::string& ns, uint64_t upTo);

// Removes the whole journal of `ns` (a namespace without an indexer any more).
bool JournalRemove(const std::string& ns);

// Namespaces (decoded) that have a journal directory.
std::vector<std::string> JournalNamespaces();

}  // namespace zoltdrive
