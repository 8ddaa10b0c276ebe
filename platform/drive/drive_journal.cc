/*
 * Keeps each namespace's change journal as a directory of segment files named by their first
 * position, where a position is a byte offset across all segments and each record's sequence
 * number is its own position. Appends go to the newest segment under append.lock, framed with a
 * checked header, and are synced before they return. Readers scan frames from a position and skip
 * torn bytes only when a later frame that checks proves their writer gone. Compaction deletes
 * whole segments before a position, starting an empty segment when needed so positions continue;
 * the torn-tail cut truncates the newest segment to its last good frame.
 */
#include "drive/drive_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "drive/drive_fs.h"
#include "drive/drive_store.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

// Every frame begins with these four bytes; CheckFrame rejects anything else at once.
constexpr unsigned char kMagic[4] = {0xFF, 0x5A, 0x4A, 0x01};
// Header layout, little-endian: magic at bytes 0-3, payload length 4-7, position 8-15, payload
// CRC-32 16-19, and a CRC-32 of bytes 0-19 at 20-23.
constexpr size_t kHeaderSize = 24;
// Twenty digits hold any uint64_t, and zero padding to this width makes the names sort in numeric
// order.
constexpr size_t kBaseDigits = 20;
constexpr char kSuffix[] = ".jnl";
// Positions start at 1, so that 0 can mean "no change" (a write that journalled nothing).
constexpr uint64_t kFirstPosition = 1;

// One segment file: base is the position of its first byte and size its length on disk, so end()
// is the position the next append would take.
struct Segment {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string path;
  uint64_t end() const { return base + size; }
};

uint32_t Crc32(const void* data, size_t size) {
  boost::crc_32_type crc;
  crc.process_bytes(data, size);
  return crc.checksum();
}

// Fixed little-endian byte order, whatever the host's.
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Example: the first frame, at position 1 with a 100-byte payload, takes 124 bytes, so the next
// frame's position is 125.
std::string Frame(uint64_t seq, const std::string& payload) {
  std::string frame(kHeaderSize, '\0');
  auto* h = reinterpret_cast<unsigned char*>(frame.data());
  std::memcpy(h, kMagic, sizeof kMagic);
  PutU32(h + 4, static_cast<uint32_t>(payload.size()));
  PutU64(h + 8, seq);
  PutU32(h + 16, Crc32(payload.data(), payload.size()));
  PutU32(h + 20, Crc32(h, 20));
  frame += payload;
  return frame;
}

// The frame at `data[at]` when it checks and claims position `pos`: its length, else 0.
size_t CheckFrame(const std::string& data, size_t at, uint64_t pos, Json::Value* body) {
  // Requires at <= data.size(). The header's CRC is checked before its length is trusted.
  if (data.size() - at < kHeaderSize) return 0;
  const auto* h = reinterpret_cast<const unsigned char*>(data.data() + at);
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return 0;
  if (GetU32(h + 20) != Crc32(h, 20)) return 0;
  const uint32_t length = GetU32(h + 4);
  // A frame whose stored position differs is refused, so frame bytes read at a wrong offset never
  // pass.
  if (length > kMaxJournalPayload || GetU64(h + 8) != pos) return 0;
  if (data.size() - at - kHeaderSize < length) return 0;
  const char* payload = data.data() + at + kHeaderSize;
  if (GetU32(h + 16) != Crc32(payload, length)) return 0;
  // The body is parsed only when asked for; a payload that checks but is not a JSON object then
  // fails the frame too.
  if (body != nullptr) {
    Json::Value parsed;
    if (!Json::fromString(parsed, std::string_view(payload, length)) || !parsed.isObject()) {
      return 0;
    }
    body->swap(parsed);
  }
  return kHeaderSize + length;
}

// Example: base 1 gives 00000000000000000001.jnl.
std::string SegmentName(uint64_t base) {
  std::string digits = std::to_string(base);
  return std::string(kBaseDigits - digits.size(), '0') + digits + kSuffix;
}

bool ParseSegmentName(const char* name, uint64_t& base) {
  const size_t n = std::strlen(name);
  // Exactly twenty characters followed by the suffix; anything else in the directory is ignored.
  if (n != kBaseDigits + sizeof kSuffix - 1 || std::strcmp(name + kBaseDigits, kSuffix) != 0) {
    return false;
  }
  auto [end, ec] = std::from_chars(name, name + kBaseDigits, base);
  // Every one of the twenty characters must be a digit.
  return ec == std::errc() && end == name + kBaseDigits;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The segments of `dir`, oldest first. A missing directory has none.
bool ListSegments(const std::string& dir, std::vector<Segment>& out) {
  out.clear();
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  // A missing directory is an empty journal; any other failure to open it is an error.
  if (!d) return errno == ENOENT;
  while (dirent* e = ::readdir(d.get())) {
    uint64_t base = 0;
    if (!ParseSegmentName(e->d_name, base)) continue;
    Segment s;
    s.base = base;
    s.path = dir + "/" + e->d_name;
    struct stat st {};
    // lstat does not follow links, so symlinks and other non-regular files named like segments are
    // skipped.
    if (::lstat(s.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    s.size = static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(s));
  }
  // Ordered by base, whatever the directory order.
  std::sort(out.begin(), out.end(),
            [](const Segment& a, const Segment& b) { return a.base < b.base; });
  return true;
}

// Reads `path` from `offset` to its end.
bool ReadFrom(const std::string& path, uint64_t offset, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::string data;
  char buf[65536];
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    // Reads at an explicit offset; EINTR retries, end of file ends the loop, and out is replaced
    // only on success.
    ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    at += n;
  }
  out.swap(data);
  return true;
}

// Creates the empty segment `base` in `dir` (durably: the directory is synced).
bool CreateSegment(const std::string& dir, uint64_t base) {
  UniqueFd fd(::open((dir + "/" + SegmentName(base)).c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // O_EXCL fails when the segment already exists. Both the file and the directory are synced so
  // the new segment survives a crash.
  return fd.valid() && ::fsync(fd.get()) == 0 && SyncDir(dir);
}

// The end of the last frame that checks in `data` (a segment read from its start at `base`).
uint64_t LastGoodEnd(const std::string& data, uint64_t base) {
  // After a failed frame the scan moves on by one byte, so a good frame beyond torn bytes still
  // counts. Example: base 1, frames of 124 and 50 bytes, then 10 torn bytes: 175.
  size_t at = 0, good = 0;
  while (at < data.size()) {
    size_t n = CheckFrame(data, at, base + at, nullptr);
    if (n != 0) {
      at += n;
      good = at;
    } else {
      ++at;
    }
  }
  return base + good;
}

}  // namespace

std::string JournalTop() { return ZOLTRootPath("/var/packages/ZoltDrive/target/journal"); }

std::string JournalDir(const std::string& ns) { return JournalTop() + "/" + EncodeName(ns); }

bool MakeJournalDir(const std::string& ns) {
  const std::string top = JournalTop();
  // MakeDirs provides the parent of the top directory; the last two levels are created with mode
  // 0700.
  if (!MakeDirs(top.substr(0, top.rfind('/')))) return false;
  for (const std::string& dir : {top, JournalDir(ns)}) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The parent is synced after each new directory so its entry survives a crash; an existing
      // directory (EEXIST) is accepted.
      SyncDir(dir.substr(0, dir.rfind('/')));
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

bool JournalAppend(const std::string& ns, const Json::Value& body, uint64_t& seq) {
  const std::string payload = Json::toString(body);
  // Refused here with EFBIG, as CheckFrame would never accept a longer payload.
  if (payload.size() > kMaxJournalPayload) {
    errno = EFBIG;
    return false;
  }
  const std::string dir = JournalDir(ns);
  if (!MakeJournalDir(ns)) return false;
  FileLock lock;
  // append.lock serialises appends, tail cuts and compaction of this journal.
  if (!lock.Acquire(dir + "/append.lock")) return false;
  std::vector<Segment> segments;
  if (!ListSegments(dir, segments)) return false;
  // The first append creates the segment at kFirstPosition, so positions start at 1.
  if (segments.empty()) {
    if (!CreateSegment(dir, kFirstPosition)) return false;
    segments.push_back(Segment{kFirstPosition, 0, dir + "/" + SegmentName(kFirstPosition)});
  }
  const Segment& newest = segments.back();
  UniqueFd fd(::open(newest.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // The new frame's position is the newest segment's base plus its current size, read under the
  // lock.
  const uint64_t at = newest.base + static_cast<uint64_t>(st.st_size);
  if (!WriteAll(fd.get(), Frame(at, payload)) || ::fdatasync(fd.get()) != 0) {
    const int saved = errno;
    // Whatever reached the file must not stay as a frame nobody committed; should the cut fail
    // too, readers skip the torn bytes.
    if (::ftruncate(fd.get(), st.st_size) == 0) ::fdatasync(fd.get());
    errno = saved;
    return false;
  }
  // seq is set only once the frame is synced.
  seq = at;
  return true;
}

bool JournalRead(const std::string& ns, uint64_t from, JournalScan& scan) {
  scan = JournalScan();
  // scan.end starts at from and moves only past frames that check, or past dead tails, so it is
  // where the next read should begin.
  scan.end = from;
  std::vector<Segment> segments;
  if (!ListSegments(JournalDir(ns), segments)) return false;
  // tailEnd is the newest segment's end, unchecked bytes included; with no segments it equals
  // from.
  scan.tailEnd = segments.empty() ? from : segments.back().end();
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& seg = segments[i];
    const bool newest = i + 1 == segments.size();
    // The newest segment is always read, even when from lies at or past its end.
    if (seg.end() <= from && !newest) continue;
    // Offset of from inside this segment, or 0 when from precedes it.
    const uint64_t start = from > seg.base ? from - seg.base : 0;
    std::string data;
    // Nothing is read when from is at or past the segment's end.
    if (start < seg.size && !ReadFrom(seg.path, start, data)) return false;
    const uint64_t origin = seg.base + start;
    size_t at = 0;
    while (at < data.size()) {
      JournalRecord rec;
      size_t n = CheckFrame(data, at, origin + at, &rec.body);
      if (n != 0) {
        rec.seq = origin + at;
        rec.next = rec.seq + n;
        scan.end = rec.next;
        scan.records.push_back(std::move(rec));
        at += n;
        continue;
      }
      // Torn bytes: the next frame that checks, if any, shows that their writer is gone.
      size_t next = at + 1;
      while (next < data.size() && CheckFrame(data, next, origin + next, nullptr) == 0) ++next;
      if (next >= data.size()) break;  // only unchecked bytes follow: maybe an append in progress
      ZOLTSyslog(LOG_ERR, "%s:%d torn journal record in \"%s\" at %llu (%zu bytes) skipped",
                 ZOLTSH_FILE, __LINE__, ns.c_str(), static_cast<unsigned long long>(origin + at),
                 next - at);
      scan.skippedTorn = true;
      at = next;
    }
    // A segment that is no longer the newest takes no more appends: its unchecked tail is dead.
    if (!newest) scan.end = std::max(scan.end, seg.end());
  }
  return true;
}

uint64_t JournalStart(const std::string& ns) {
  std::vector<Segment> segments;
  // 0 when the journal has no segments or cannot be listed, as for an empty journal.
  if (!ListSegments(JournalDir(ns), segments) || segments.empty()) return 0;
  return segments.front().base;
}

uint64_t JournalEnd(const std::string& ns) {
  std::vector<Segment> segments;
  if (!ListSegments(JournalDir(ns), segments) || segments.empty()) return 0;
  // The newest segment's size on disk, torn or in-progress bytes included.
  return segments.back().end();
}

bool JournalCutTornTail(const std::string& ns) {
  const std::string dir = JournalDir(ns);
  FileLock lock;
  std::vector<Segment> segments;
  // A journal never created has nothing to cut.
  if (::access(dir.c_str(), F_OK) != 0) return true;
  // Held under append.lock, so an append in progress is never cut.
  if (!lock.Acquire(dir + "/append.lock") || !ListSegments(dir, segments)) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot look at the journal of \"%s\": %m", ZOLTSH_FILE, __LINE__,
               ns.c_str());
    return false;
  }
  if (segments.empty()) return true;
  const Segment& newest = segments.back();
  std::string data;
  if (!ReadFrom(newest.path, 0, data)) return false;
  const uint64_t good = LastGoodEnd(data, newest.base);
  // Nothing is cut when every byte of the newest segment belongs to a frame that checks.
  if (good == newest.end()) return true;
  UniqueFd fd(::open(newest.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::ftruncate(fd.get(), static_cast<off_t>(good - newest.base)) != 0 ||
      ::fdatasync(fd.get()) != 0) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot cut the torn tail of the journal of \"%s\": %m", ZOLTSH_FILE,
               __LINE__, ns.c_str());
    return false;
  }
  ZOLTSyslog(LOG_WARNING, "%s:%d torn journal tail of \"%s\" at %llu (%llu bytes) cut off",
             ZOLTSH_FILE, __LINE__, ns.c_str(), static_cast<unsigned long long>(good),
             static_cast<unsigned long long>(newest.end() - good));
  return true;
}

bool JournalCompact(const std::string& ns, uint64_t upTo) {
  const std::string dir = JournalDir(ns);
  if (::access(dir.c_str(), F_OK) != 0) return true;
  FileLock lock;
  std::vector<Segment> segments;
  if (!lock.Acquire(dir + "/append.lock") || !ListSegments(dir, segments)) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot compact the journal of \"%s\": %m", ZOLTSH_FILE, __LINE__,
               ns.c_str());
    return false;
  }
  if (segments.empty()) return true;
  // Copied, not referenced: the push_back below may reallocate segments.
  const Segment newest = segments.back();
  // A non-empty newest segment that ends at or before upTo gets an empty successor at its end, so
  // it can be removed while positions still continue from there.
  if (newest.size > 0 && newest.end() <= upTo) {
    if (!CreateSegment(dir, newest.end())) {
      ZOLTSyslog(LOG_ERR, "%s:%d cannot start a journal segment for \"%s\": %m", ZOLTSH_FILE,
                 __LINE__, ns.c_str());
      return false;
    }
    segments.push_back(Segment{newest.end(), 0, dir + "/" + SegmentName(newest.end())});
  }
  bool ok = true;
  // The last segment is never removed, and removal stops at the first one reaching past upTo.
  // Example: segments at 1 (1000 bytes) and 1001 (500 bytes): upTo 1501 creates segment 1501 and
  // removes both; upTo 1200 removes only the first.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].end() > upTo) break;
    // A segment already gone counts as removed; other failures are logged and the remaining
    // segments are still tried.
    if (::unlink(segments[i].path.c_str()) != 0 && errno != ENOENT) {
      ZOLTSyslog(LOG_ERR, "%s:%d cannot remove %s: %m", ZOLTSH_FILE, __LINE__,
                 segments[i].path.c_str());
      ok = false;
    }
  }
  return ok;
}

// Removes the whole directory, with the state file, the locks and the rebuild marker that sit in
// it.
bool JournalRemove(const std::string& ns) { return RemoveTree(JournalDir(ns)); }

std::vector<std::string> JournalNamespaces() {
  std::vector<std::string> out;
  const std::string dir = JournalTop();
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return out;
  while (dirent* e = ::readdir(d.get())) {
    // Hidden entries, names that do not decode and anything but a directory are not namespaces.
    if (e->d_name[0] == '.') continue;
    std::string ns;
    struct stat st {};
    if (!DecodeName(e->d_name, ns) || ::lstat((dir + "/" + e->d_name).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    out.push_back(std::move(ns));
  }
  // Sorted by namespace name.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zoltdrive
