// The catalogue database library: a small client of the appliance's PostgreSQL server over libpq.
//
// Where to connect is read from ZOLTRootPath("/etc/zolt/db/connection.conf") (key-value lines,
// core/zolt_config.h):
//   socket_dir=/abs/dir          the directory of the server's Unix socket (default
//                                /var/run/postgresql); the server listens on no TCP port
//   port=5432                    the port number in the socket's name (default 5432)
//   database.tabvale=tabvale_t1  which real database a name means (default: the name itself)
// so every appliance root (every test) can use a database of its own in one shared cluster.
// Passwords come from the credential service stand-in (db/zolt_db_credential.h).
//
// Statements: ZOLTDBExecute runs one statement text, which may hold several statements separated
// by ";" (sent as one simple query: the server stops at the first failing statement, and an
// explicit "BEGIN; ...; END;" is then left open in its failed state until ZOLTDBRollback).
// Statement texts with values are built by ZOLTDBTemplateBuild from a template and typed
// arguments; nothing else pastes a value into a statement.
//
// Ownership: ZOLTDBConnect returns a connection the caller closes with ZOLTDBClose (or owns with
// ZOLTDBConnPtr); ZOLTDBExecute's result belongs to the caller (ZOLTDBResultPtr frees it);
// ZOLTDBTemplateBuild's text too (ZOLTDBSqlPtr). Every handle is freed by its own function, also
// on error paths.
//
// Failures: null or -1; the text of the last failure of a connection is ZOLTDBErrorGet (and of
// the last failed connect of the calling thread, ZOLTDBConnectErrorGet). Notices of the server
// (such as "there is no transaction in progress") are dropped.
//
// Threads: a connection and its results belong to one thread at a time. After fork() a child must
// not use (nor close) a connection its parent opened: the socket is shared, and closing it would
// end the parent's session; the child opens its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/zolt_export.h"

struct ZOLTDBConn;
struct ZOLTDBResult;

// The appliance path of the connection file.
inline constexpr const char* kZOLTDBConnectionFile = "/etc/zolt/db/connection.conf";

// Connects to the database named `dbName` (mapped through the connection file) as `account` with
// `password`, in UTF-8. Null on failure (ZOLTDBConnectErrorGet says why).
ZOLT_PLATFORM_API ZOLTDBConn* ZOLTDBConnect(const std::string& account, const std::string& dbName,
                                            const std::string& password);
// Closes the connection (the session ends). Null is ignored.
ZOLT_PLATFORM_API void ZOLTDBClose(ZOLTDBConn* conn);
// The text of the last failed ZOLTDBConnect of this thread.
ZOLT_PLATFORM_API const char* ZOLTDBConnectErrorGet();

// Whether the connection still stands: reads what the server sent meanwhile without blocking, so a
// server that went away (stopped, restarted, ended the session) is seen before the next statement.
ZOLT_PLATFORM_API bool ZOLTDBIsAlive(ZOLTDBConn* conn);
// Whether a transaction is open on the connection (idle in it, or failed in it).
ZOLT_PLATFORM_API bool ZOLTDBInTransaction(ZOLTDBConn* conn);

// Runs `sql`. 0 on success, with the result of the last statement in *result when result is not
// null (rows or none); -1 on failure (*result null). A null connection or text fails.
ZOLT_PLATFORM_API int ZOLTDBExecute(ZOLTDBConn* conn, const char* sql, ZOLTDBResult** result);
// Rows of a result (0 for null).
ZOLT_PLATFORM_API int ZOLTDBNumRows(const ZOLTDBResult* result);
// Advances to the next row and returns its index; -1 after the last row.
ZOLT_PLATFORM_API int ZOLTDBFetchRow(ZOLTDBResult* result);
// The text of column `column` in row `row` ("" for SQL NULL); null when the result has no such
// column or row (a result of another shape than the statement's caller expects).
ZOLT_PLATFORM_API const char* ZOLTDBFetchField(const ZOLTDBResult* result, int row,
                                               const char* column);
// Whether the field is SQL NULL (false when there is no such field).
ZOLT_PLATFORM_API bool ZOLTDBFieldIsNull(const ZOLTDBResult* result, int row, const char* column);
ZOLT_PLATFORM_API void ZOLTDBFreeResult(ZOLTDBResult* result);

// The last failure of `conn`: the server's or libpq's message, or a refused template value; ""
// when none.
ZOLT_PLATFORM_API const char* ZOLTDBErrorGet(const ZOLTDBConn* conn);

// Rolls back the open transaction ("ROLLBACK"). 0 on success (also when none was open), -1 when
// the server could not be told.
ZOLT_PLATFORM_API int ZOLTDBRollback(ZOLTDBConn* conn);

// One argument of a statement template: a text (for "@ZOLT:VAR" and "@ZOLT:NEVAR"), a 32-bit
// integer (for "@ZOLT:INT" or "@ZOLT:LLINT") or a 64-bit integer (for "@ZOLT:LLINT").
class ZOLTDBArg {
 public:
  ZOLTDBArg(const char* text) : value_(std::string_view(text != nullptr ? text : "")) {}
  ZOLTDBArg(const std::string& text) : value_(std::string_view(text)) {}
  ZOLTDBArg(std::string_view text) : value_(text) {}
  ZOLTDBArg(int value) : value_(value) {}
  ZOLTDBArg(unsigned value) : value_(static_cast<long long>(value)) {}
  ZOLTDBArg(long value) : value_(static_cast<long long>(value)) {}
  ZOLTDBArg(long long value) : value_(value) {}
  ZOLTDBArg(unsigned long value) : value_(static_cast<unsigned long long>(value)) {}
  ZOLTDBArg(unsigned long long value) : value_(value) {}

  using Value = std::variant<std::string_view, int, long long, unsigned long long>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Builds a statement from `tmpl` (PostgreSQL flavour), replacing each placeholder, in order, by
// the next argument:
//   "@ZOLT:VAR"    a text, escaped for use inside a string literal (PQescapeStringConn; the
//                  template supplies the quotes)
//   "@ZOLT:NEVAR"  a text inserted as it is (only for an already escaped, quoted list)
//   "@ZOLT:INT"    a 32-bit integer in decimal
//   "@ZOLT:LLINT"  a 32- or 64-bit integer (signed or unsigned) in decimal
// Returns a new text (free with ZOLTDBTemplateFree) or null, never pasting a value it refused: a
// text holding a NUL byte or invalid UTF-8, an argument of the wrong kind for its placeholder, too
// few or too many arguments, an unknown "@ZOLT:" placeholder, or "@ZOLT:VAR" without a
// connection (the escaping depends on the connection's settings). With a connection, the reason
// of a refusal becomes its ZOLTDBErrorGet.
ZOLT_PLATFORM_API char* ZOLTDBTemplateBuild(ZOLTDBConn* conn, const char* tmpl,
                                            std::initializer_list<ZOLTDBArg> args);
ZOLT_PLATFORM_API void ZOLTDBTemplateFree(char* sql);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
ZOLT_PLATFORM_API bool ZOLTDBIsValidUtf8(std::string_view text);

struct ZOLTDBConnCloser {
  void operator()(ZOLTDBConn* conn) const { ZOLTDBClose(conn); }
};
struct ZOLTDBResultFreer {
  void operator()(ZOLTDBResult* result) const { ZOLTDBFreeResult(result); }
};
struct ZOLTDBSqlFreer {
  void operator()(char* sql) const { ZOLTDBTemplateFree(sql); }
};
using ZOLTDBConnPtr = std::unique_ptr<ZOLTDBConn, ZOLTDBConnCloser>;
using ZOLTDBResultPtr = std::unique_ptr<ZOLTDBResult, ZOLTDBResultFreer>;
using ZOLTDBSqlPtr = std::unique_ptr<char, ZOLTDBSqlFreer>;
