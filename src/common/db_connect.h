// The process's connection to the catalogue database "tabvale".
//
// One connection per process, shared by every user of the catalogue in it: ZOLTSHOpenConn opens it
// on first use, as root (the credential service hands the password of the account "SpreadSheet"
// only to root), and hands it out again while the process lives. A process made by fork() opens a
// connection of its own instead of sharing its parent's; the parent's is left alone (closing it
// would end the parent's session). A connection the server dropped (stopped, restarted, session
// ended) is noticed when it is handed out and replaced by a new one, so a worker keeps serving
// while the server is away (each request fails with 1001) and uses the server again once it is
// back. A connection is never handed out inside a transaction a caller left open: it is rolled
// back first.
//
// Failures: ZOLTSHOpenConn logs "Failed [NULL == pConn]" with the server's reason and sets error
// 1001; callers check its result before anything else. ZOLTSHDBExecute only runs the statement:
// callers log and record its failure with the code of their operation (1000 to 1005).
//
// Thread safety: the connection is process-wide and unguarded; the library uses it from one thread
// at a time (the web-API host serves one request per process at a time).
#pragma once

#include <string>

#include "common/zoltsh_export.h"
#include "db/zolt_db.h"

// The database and the account of the catalogue.
inline constexpr const char* kZOLTSHDBName = "tabvale";
inline constexpr const char* kZOLTSHDBAccount = "SpreadSheet";

// The process's connection (opened when this process has none); null on failure (logged, 1001).
ZOLTSH_API ZOLTDBConn* ZOLTSHOpenConn();

// Does nothing: the connection stays open for the rest of the process. Every user calls it when
// done.
ZOLTSH_API void ZOLTSHCloseConn(ZOLTDBConn* pConn);

// Closes the process's connection when this process opened it, and forgets it. Runs at exit.
ZOLTSH_API void ZOLTSHCloseGlobalConn();

// Runs one statement text (several statements separated by ";" allowed). 0 on success, with the
// result of the last statement in *pResult when it is not null; negative on failure
// (ZOLTDBErrorGet(pConn) says why).
ZOLTSH_API int ZOLTSHDBExecute(ZOLTDBConn* pConn, const char* szSQL,
                               ZOLTDBResultPtr* pResult = nullptr);

// Runs "BEGIN;" + szStatements (each ending in ";") + "END;" as one text. On failure rolls back
// (a failed rollback logs "Failed to Rollback, DBErrorGet: %s") so nothing of it stays, and
// returns negative; ZOLTDBErrorGet(pConn) then still tells why the statements failed.
ZOLTSH_API int ZOLTSHDBExecuteTransaction(ZOLTDBConn* pConn, const std::string& szStatements);

// Rolls back the open transaction of pConn; a failure is logged ("%s:%d Failed to Rollback,
// DBErrorGet: %s", with the caller's file and line). True on success.
ZOLTSH_API bool ZOLTSHDBRollback(ZOLTDBConn* pConn, const char* file, int line);
