// The process's catalogue connection (contract in common/db_connect.h).
#include "common/db_connect.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "db/zolt_db_credential.h"

namespace {

// The connection handed out and the pid that opened it. A pid that differs at the next open means
// this process was forked from the opener.
ZOLTDBConn* g_pConn = nullptr;
pid_t g_pid = 0;
bool g_atexitRegistered = false;

// Connections a parent process opened, inherited through fork(): never used nor closed here
// (closing would end the parent's session), only kept reachable.
std::vector<ZOLTDBConn*>& Inherited() {
  static std::vector<ZOLTDBConn*> inherited;
  return inherited;
}

}  // namespace

ZOLTDBConn* ZOLTSHOpenConn() {
  const pid_t pid = ::getpid();
  // After fork() the inherited handle is parked, not closed, and a fresh connection is opened
  // below for this pid.
  if (g_pConn != nullptr && g_pid != pid) {
    Inherited().push_back(g_pConn);
    g_pConn = nullptr;
  }
  if (g_pConn != nullptr) {
    if (ZOLTDBIsAlive(g_pConn)) {
      if (ZOLTDBInTransaction(g_pConn)) {
        ZOLTSH_LOG_WARN("a transaction was left open on the catalogue connection: rolled back");
        ZOLTSHDBRollback(g_pConn, ZOLTSH_FILE, __LINE__);
      }
      return g_pConn;
    }
    ZOLTSH_LOG_WARN("the catalogue connection was lost (%s): connecting again",
                    ZOLTDBErrorGet(g_pConn));
    ZOLTDBClose(g_pConn);
    g_pConn = nullptr;
  }

  ZOLTDBConn* pConn = nullptr;
  std::string reason;
  // The root section covers both the credential read and the connect. The failure reason is kept
  // so it can be reported after root is left.
  ENTERCriticalSection;
  std::string password;
  if (ZOLTDBCredentialGet(kZOLTSHDBAccount, true, &password)) {
    pConn = ZOLTDBConnect(kZOLTSHDBAccount, kZOLTSHDBName, password);
    if (pConn == nullptr) reason = ZOLTDBConnectErrorGet();
  } else {
    reason = "no credential for the account";
  }
  LEAVECriticalSection;
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == pConn, ZOLTSH_ERR_OPEN_DB, reason.c_str())) return nullptr;

  g_pConn = pConn;
  g_pid = pid;
  // Registered once per process image. ZOLTSHCloseGlobalConn itself closes only a connection whose
  // recorded pid matches the current one.
  if (!g_atexitRegistered) {
    g_atexitRegistered = true;
    std::atexit(ZOLTSHCloseGlobalConn);
  }
  return pConn;
}

void ZOLTSHCloseConn(ZOLTDBConn* /*pConn*/) {}

void ZOLTSHCloseGlobalConn() {
  // In a forked child that never opened its own connection, g_pid is still the parent's, so the
  // parent's session is left open and only forgotten.
  if (g_pConn != nullptr && g_pid == ::getpid()) ZOLTDBClose(g_pConn);
  g_pConn = nullptr;
  g_pid = 0;
}

int ZOLTSHDBExecute(ZOLTDBConn* pConn, const char* szSQL, ZOLTDBResultPtr* pResult) {
  ZOLTDBResult* raw = nullptr;
  // Reset before the call so a failure never leaves an older result in *pResult; raw is wrapped
  // afterwards whatever rc is.
  if (pResult != nullptr) pResult->reset();
  const int rc = ZOLTDBExecute(pConn, szSQL, pResult != nullptr ? &raw : nullptr);
  if (pResult != nullptr) pResult->reset(raw);
  return rc;
}

int ZOLTSHDBExecuteTransaction(ZOLTDBConn* pConn, const std::string& szStatements) {
  // Example: "A;B;" becomes "BEGIN;A;B;END;", sent as one text in a single execute call.
  const std::string sql = "BEGIN;" + szStatements + "END;";
  if (ZOLTSHDBExecute(pConn, sql.c_str()) == 0) return 0;
  // A successful rollback leaves the connection's error text alone: it still tells why the
  // statements failed.
  ZOLTSHDBRollback(pConn, ZOLTSH_FILE, __LINE__);
  return -1;
}

bool ZOLTSHDBRollback(ZOLTDBConn* pConn, const char* file, int line) {
  if (ZOLTDBRollback(pConn) == 0) return true;
  ZOLTSyslog(LOG_ERR, "%s:%d Failed to Rollback, DBErrorGet: %s", file, line,
             ZOLTDBErrorGet(pConn));
  return false;
}
