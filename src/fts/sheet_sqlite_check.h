// The check of one statement run of the search store (internal to fts/).
//
// SHEETSQLITE_EXEC_FAILED(call, code) runs `call` (an SQLiteExec returning SHEETSQLITE_OK or not)
// and yields true when it failed, after logging "Failed [call != SHEETSQLITE_OK]" and recording the
// failure where it started: when the run itself recorded something (the opening of the database
// failed) the check appends its frame to that; otherwise (SQLite refused the statement, or the
// switch to the package account failed, both only logged by the run) it starts a new error stack
// with `code`, the code of the operation.
#pragma once

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"

#define SHEETSQLITE_EXEC_FAILED(call, code)                                                    \
  ([&]() -> bool {                                                                             \
    const unsigned long long serialBefore_ = ZOLTSHErrSerialGet();                             \
    if ((call) == SHEETSQLITE_OK) return false;                                                \
    zoltsh::internal::RecordFailed(ZOLTSH_FILE, __LINE__, #call " != SHEETSQLITE_OK", nullptr, \
                                   ZOLTSHErrSerialGet() != serialBefore_ ? 0 : (code));        \
    return true;                                                                               \
  }())
