// Timed exclusive file lock, granted in the order it was asked for.
//
// Mutual exclusion is an flock(2) lock on the open lock file: it belongs to the open file, so
// flock(fd, LOCK_UN), closing the descriptor or the death of the process releases it.
//
// Order: waiters queue before they try the flock, so a waiter is never overtaken by one that came
// later, however short the gap between two holds. The lock file holds a ticket counter, and every
// waiter keeps a byte-range lock on a byte of its own while it waits and holds. File layout:
//
//   bytes 0..7         the next ticket, an unsigned 64-bit little-endian number (a shorter file
//                      reads as 0); changed only under an OFD write lock on these 8 bytes
//   byte 8 + T         (beyond the end of the file; never written) write-locked with an OFD lock
//                      by the waiter holding ticket T, from taking the ticket until its descriptor
//                      is closed (or until it gives up)
//
// A waiter takes ticket T (under the counter's lock it locks byte 8 + T and advances the counter),
// then waits until no earlier ticket's byte is locked any more, i.e. until every earlier waiter has
// released, given up or died, and only then takes the flock. The kernel drops OFD locks when their
// last descriptor is closed, so a waiter or holder that dies never blocks the queue. The wait for
// the earlier tickets blocks in the kernel (on a short-lived thread that is cancelled at the
// deadline), so the next waiter takes over the moment a holder releases and no waiter polls.
//
// The lock file is opened read-write (the counter is written), created mode 0600 when missing,
// never truncated, never through a symbolic link (neither the file nor its directory: O_NOFOLLOW),
// close-on-exec, and must be a regular file owned by the caller's effective uid; an existing file
// with a wider mode is narrowed to 0600. Only the counter's 8 bytes are ever written.
//
// Release: ZOLTFileLockUnlock, then close. Closing alone releases as well, unless a forked child
// still has the descriptor: both locks belong to the open file, which a child shares, so only
// an explicit unlock releases them then. flock(fd, LOCK_UN) alone would keep the place in the
// queue, and every later waiter would wait for it.
// Failures return false or -1 with errno set (ETIMEDOUT when the time ran out).
//
// Thread safety: callable from any thread; a descriptor belongs to its caller. Distinct
// descriptors of the same file (in one process or several) queue like distinct processes.
#pragma once

#include <string>

#include "core/zolt_export.h"

// Opens (creating if needed) the lock file `path`. Returns the descriptor, or -1 with errno set.
ZOLT_PLATFORM_API int ZOLTFileLockOpen(const std::string& path);

// Takes an exclusive lock on `fd` (a descriptor from ZOLTFileLockOpen) in turn, waiting at most
// `timeoutUs` microseconds. With 0 or less it tries once: it succeeds only when nobody holds the
// lock or waits for it (the counter's own lock, held for a few system calls by each taker, is
// waited for up to 10 ms even then). True when the lock is held.
ZOLT_PLATFORM_API bool ZOLTFileLockWait(int fd, long long timeoutUs);

// Unlocks `fd` and leaves the queue (flock(LOCK_UN) and the queue byte's unlock); the descriptor
// stays open. Harmless on a descriptor that holds nothing.
ZOLT_PLATFORM_API void ZOLTFileLockUnlock(int fd);

// ZOLTFileLockOpen, then ZOLTFileLockWait. Returns the locked descriptor (the caller unlocks and
// closes it), or -1 when the file cannot be opened or the lock is not obtained in time.
ZOLT_PLATFORM_API int ZOLTFileLockTimed(const std::string& path, long long timeoutUs);
