// The per-user lock of tag changes (contract in tag/tag_private.h).
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {
namespace {

// Long enough for a queue of a user's parallel changes, each a few store writes.
constexpr int kLockWaitMicroseconds = 10000000;

}  // namespace

std::string LockName(const Requester& requester) { return "Tabvale_tag_" + requester.text; }

UserLock::UserLock(const Requester& requester) : mutex_(LockName(requester)) {
  if (!mutex_.Acquire(kLockWaitMicroseconds)) {
    ZOLTSH_FAIL_SET_DETAIL(!mutex_.IsHeld(), ZOLTSH_ERR_OPERATION_FAILED, "Cannot acquire mutex");
  }
}

}  // namespace zoltsh::tag
