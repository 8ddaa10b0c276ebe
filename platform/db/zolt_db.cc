// The catalogue database library over libpq (contract in db/zolt_db.h).
#include "db/zolt_db.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zolt_config.h"
#include "core/zolt_root.h"

// Owns the libpq connection, which ZOLTDBClose finishes. lastError keeps the message of the last
// failed call made with it, for ZOLTDBErrorGet.
struct ZOLTDBConn {
  PGconn* pg = nullptr;
  std::string lastError;
};

// Owns the libpq result, which ZOLTDBFreeResult clears.
struct ZOLTDBResult {
  PGresult* pg = nullptr;
  int next = 0;  // the row ZOLTDBFetchRow hands out next
};

namespace {

// A failed connect has no connection to keep its message on, so each thread keeps its own last one
// here.
thread_local std::string tConnectError;

constexpr const char* kDefaultSocketDir = "/var/run/postgresql";

// libpq's messages end in a newline; the log lines add their own.
std::string Trimmed(const char* text) {
  // Null becomes empty; trailing newlines and spaces are removed.
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Installed as the notice processor, so server notices are dropped instead of going to libpq's
// default output on stderr.
void DropNotice(void*, const char*) {}

}  // namespace

ZOLTDBConn* ZOLTDBConnect(const std::string& account, const std::string& dbName,
                          const std::string& password) {
  const std::string conf = ZOLTRootPath(kZOLTDBConnectionFile);
  std::string socketDir = kDefaultSocketDir;
  std::string port = "5432";
  std::string realName = dbName;
  ZOLTConfigGetKeyValue(conf, "socket_dir", &socketDir);
  ZOLTConfigGetKeyValue(conf, "port", &port);
  // The key "database.<dbName>" may name another database; otherwise dbName itself is used.
  ZOLTConfigGetKeyValue(conf, "database." + dbName, &realName);
  // libpq takes a host that begins with '/' as a Unix-socket directory, so any other value is
  // refused before connecting.
  if (socketDir.empty() || socketDir[0] != '/') {
    tConnectError = "socket_dir of " + conf + " is not an absolute path";
    return nullptr;
  }
  const char* keys[] = {"host",
                        "port",
                        "dbname",
                        "user",
                        "password",
                        "client_encoding",
                        "application_name",
                        "connect_timeout",
                        nullptr};
  const char* values[] = {
      socketDir.c_str(), port.c_str(), realName.c_str(), account.c_str(), password.c_str(), "UTF8",
      "zoltsheet",       "10",         nullptr};
  // expand_dbname is 0, so the dbname value is never parsed as a connection string.
  PGconn* pg = PQconnectdbParams(keys, values, 0);
  if (pg == nullptr) {
    tConnectError = "out of memory";
    return nullptr;
  }
  // A failed connection object still has to be finished, after its message is copied.
  if (PQstatus(pg) != CONNECTION_OK) {
    tConnectError = Trimmed(PQerrorMessage(pg));
    PQfinish(pg);
    return nullptr;
  }
  PQsetNoticeProcessor(pg, DropNotice, nullptr);
  auto* conn = new ZOLTDBConn;
  conn->pg = pg;
  return conn;
}

void ZOLTDBClose(ZOLTDBConn* conn) {
  if (conn == nullptr) return;
  PQfinish(conn->pg);
  delete conn;
}

const char* ZOLTDBConnectErrorGet() { return tConnectError.c_str(); }

bool ZOLTDBIsAlive(ZOLTDBConn* conn) {
  if (conn == nullptr || conn->pg == nullptr || PQstatus(conn->pg) != CONNECTION_OK) return false;
  // A server that went away has closed the socket: it is readable. Reading then sees the end of
  // the stream and marks the connection bad. An idle healthy connection is not readable.
  struct pollfd pfd {};
  pfd.fd = PQsocket(conn->pg);
  pfd.events = POLLIN;
  // A connection without a socket counts as dead.
  if (pfd.fd < 0) return false;
  // A session the server ended sends its FATAL message and then closes the stream: reading takes
  // in the message first, and only a further read sees the end, on which libpq marks the
  // connection bad. So read while something is there (a few rounds at most).
  for (int round = 0; round < 4 && ::poll(&pfd, 1, 0) > 0; ++round) {
    // A read failure means the connection is lost.
    if (PQconsumeInput(conn->pg) == 0) return false;
    // Let libpq handle what arrived (notices, a closing error), so it does not pile up.
    while (PGnotify* notify = PQnotifies(conn->pg)) PQfreemem(notify);
  }
  return PQstatus(conn->pg) == CONNECTION_OK;
}

bool ZOLTDBInTransaction(ZOLTDBConn* conn) {
  if (conn == nullptr || conn->pg == nullptr) return false;
  const PGTransactionStatusType status = PQtransactionStatus(conn->pg);
  // A failed transaction that still awaits ROLLBACK counts as in a transaction.
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

int ZOLTDBExecute(ZOLTDBConn* conn, const char* sql, ZOLTDBResult** result) {
  if (result != nullptr) *result = nullptr;
  if (conn == nullptr || conn->pg == nullptr) return -1;
  if (sql == nullptr) {
    conn->lastError = "no statement";
    return -1;
  }
  PGresult* pg = PQexec(conn->pg, sql);
  const ExecStatusType status = pg != nullptr ? PQresultStatus(pg) : PGRES_FATAL_ERROR;
  // Any other status counts as a failure, an empty query included. The result's own message is
  // preferred, and the connection's message is used when there is none.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    conn->lastError =
        Trimmed(pg != nullptr && *PQresultErrorMessage(pg) != '\0' ? PQresultErrorMessage(pg)
                                                                   : PQerrorMessage(conn->pg));
    // A statement that starts COPY is reported as unsupported, whatever libpq said.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      conn->lastError = "COPY is not supported";
    }
    PQclear(pg);
    return -1;
  }
  // On success the caller owns *result; without a result pointer it is cleared here.
  if (result != nullptr) {
    *result = new ZOLTDBResult;
    (*result)->pg = pg;
  } else {
    PQclear(pg);
  }
  return 0;
}

int ZOLTDBNumRows(const ZOLTDBResult* result) {
  return result != nullptr && result->pg != nullptr ? PQntuples(result->pg) : 0;
}

int ZOLTDBFetchRow(ZOLTDBResult* result) {
  // A cursor: it hands out the current index, then advances. With two rows it returns 0, 1, then
  // -1.
  if (result == nullptr || result->next >= ZOLTDBNumRows(result)) return -1;
  return result->next++;
}

const char* ZOLTDBFetchField(const ZOLTDBResult* result, int row, const char* column) {
  if (result == nullptr || result->pg == nullptr || column == nullptr || row < 0 ||
      row >= PQntuples(result->pg)) {
    return nullptr;
  }
  // PQfnumber folds unquoted names to lower case: the column names the library asks for are
  // lower case already, so look the name up quoted (exactly as given).
  const std::string quoted = "\"" + std::string(column) + "\"";
  const int col = PQfnumber(result->pg, quoted.c_str());
  if (col < 0) return nullptr;
  // PQgetvalue returns "" for SQL NULL, so only ZOLTDBFieldIsNull tells NULL from an empty text.
  return PQgetvalue(result->pg, row, col);
}

bool ZOLTDBFieldIsNull(const ZOLTDBResult* result, int row, const char* column) {
  // An unknown column or a row out of range answers false, not null.
  if (ZOLTDBFetchField(result, row, column) == nullptr) return false;
  const std::string quoted = "\"" + std::string(column) + "\"";
  return PQgetisnull(result->pg, row, PQfnumber(result->pg, quoted.c_str())) != 0;
}

void ZOLTDBFreeResult(ZOLTDBResult* result) {
  if (result == nullptr) return;
  PQclear(result->pg);
  delete result;
}

const char* ZOLTDBErrorGet(const ZOLTDBConn* conn) {
  return conn != nullptr ? conn->lastError.c_str() : "no connection";
}

int ZOLTDBRollback(ZOLTDBConn* conn) {
  if (conn == nullptr || conn->pg == nullptr) return -1;
  // A failed ROLLBACK stores its message on the connection, just as a failed ZOLTDBExecute does.
  PGresult* pg = PQexec(conn->pg, "ROLLBACK");
  const bool ok = pg != nullptr && PQresultStatus(pg) == PGRES_COMMAND_OK;
  if (!ok) {
    conn->lastError =
        Trimmed(pg != nullptr && *PQresultErrorMessage(pg) != '\0' ? PQresultErrorMessage(pg)
                                                                   : PQerrorMessage(conn->pg));
  }
  PQclear(pg);
  return ok ? 0 : -1;
}

bool ZOLTDBIsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned cp;
    // Each lead byte's range fixes the sequence length and keeps its payload bits, and each
    // continuation byte adds six bits. For "é" (c3 a9), cp is (3 << 6) | 0x29 = 0xe9.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // a continuation byte first, an overlong lead (c0, c1) or past f4
    }
    // A sequence cut off by the end of the text is refused.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // This refuses overlong three-byte forms (e0 80 80 gives 0), code points above 0x10ffff (f4 90
    // 80 80), and the surrogates d800 to dfff (ed a0 80).
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

namespace {

// kVar is escaped through the connection, while kNeVar is appended as given after the same NUL and
// UTF-8 checks. kInt takes only an int, and kLLInt takes any of the integer alternatives.
enum class Placeholder { kVar, kNeVar, kInt, kLLInt };

struct PlaceholderName {
  const char* text;
  Placeholder kind;
};
constexpr PlaceholderName kPlaceholders[] = {
    {"@ZOLT:VAR", Placeholder::kVar},
    {"@ZOLT:NEVAR", Placeholder::kNeVar},
    {"@ZOLT:INT", Placeholder::kInt},
    {"@ZOLT:LLINT", Placeholder::kLLInt},
};
constexpr std::string_view kPrefix = "@ZOLT:";

// Appends the argument as the placeholder writes it; false (with *why) when it is refused.
bool AppendArg(ZOLTDBConn* conn, Placeholder kind, const ZOLTDBArg& arg, std::string& out,
               std::string* why) {
  const ZOLTDBArg::Value& v = arg.value();
  switch (kind) {
    case Placeholder::kVar:
    case Placeholder::kNeVar: {
      const auto* text = std::get_if<std::string_view>(&v);
      if (text == nullptr) {
        *why = "a text placeholder was given a number";
        return false;
      }
      if (text->find('\0') != std::string_view::npos) {
        *why = "a statement value holds a NUL byte";
        return false;
      }
      if (!ZOLTDBIsValidUtf8(*text)) {
        *why = "a statement value is not valid UTF-8";
        return false;
      }
      if (kind == Placeholder::kNeVar) {
        out.append(*text);
        return true;
      }
      if (conn == nullptr || conn->pg == nullptr) {
        *why = "a text value cannot be escaped without a connection";
        return false;
      }
      // PQescapeStringConn needs room for 2n+1 bytes and returns the length without the NUL. It
      // adds no surrounding quotes, so the template must supply them.
      std::vector<char> buffer(text->size() * 2 + 1);
      int error = 0;
      const size_t len =
          PQescapeStringConn(conn->pg, buffer.data(), text->data(), text->size(), &error);
      if (error != 0) {
        *why = "a statement value cannot be escaped: " + Trimmed(PQerrorMessage(conn->pg));
        return false;
      }
      out.append(buffer.data(), len);
      return true;
    }
    case Placeholder::kInt:
      // A long long is refused here even when its value would fit in 32 bits.
      if (const int* n = std::get_if<int>(&v)) {
        out += std::to_string(*n);
        return true;
      }
      *why = "@ZOLT:INT was given something else than a 32-bit integer";
      return false;
    case Placeholder::kLLInt:
      if (const int* n = std::get_if<int>(&v)) {
        out += std::to_string(*n);
      } else if (const long long* ll = std::get_if<long long>(&v)) {
        out += std::to_string(*ll);
      } else if (const unsigned long long* ull = std::get_if<unsigned long long>(&v)) {
        out += std::to_string(*ull);
      } else {
        *why = "@ZOLT:LLINT was given a text";
        return false;
      }
      return true;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

}  // namespace

// Copies the template text and replaces each placeholder with the next argument, in order;
// placeholders and arguments must pair exactly. For example, "... WHERE id = @ZOLT:INT" with the
// int 7 gives "... WHERE id = 7". On a refusal the reason goes to conn->lastError (when conn is
// given) and null is returned.
char* ZOLTDBTemplateBuild(ZOLTDBConn* conn, const char* tmpl,
                          std::initializer_list<ZOLTDBArg> args) {
  std::string why;
  std::string out;
  if (tmpl == nullptr) {
    why = "no template";
  } else {
    const std::string_view t(tmpl);
    auto arg = args.begin();
    size_t pos = 0;
    while (why.empty()) {
      const size_t at = t.find(kPrefix, pos);
      // When no prefix is left, npos appends the rest of the template.
      out.append(t.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
      if (at == std::string_view::npos) break;
      const PlaceholderName* found = nullptr;
      for (const PlaceholderName& p : kPlaceholders) {
        const std::string_view name(p.text);
        // The longest name that matches and is not followed by more of a name.
        if (t.compare(at, name.size(), name) == 0 &&
            (found == nullptr || name.size() > std::strlen(found->text))) {
          found = &p;
        }
      }
      const size_t end = found != nullptr ? at + std::strlen(found->text) : at;
      // A name followed by a letter, digit or '_' is unknown, so "@ZOLT:INTX" is refused rather
      // than read as @ZOLT:INT.
      if (found == nullptr ||
          (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_'))) {
        why = "unknown placeholder in the template";
        break;
      }
      if (arg == args.end()) {
        why = "too few arguments for the template";
        break;
      }
      if (!AppendArg(conn, found->kind, *arg, out, &why)) break;
      ++arg;
      pos = end;
    }
    if (why.empty() && arg != args.end()) why = "too many arguments for the template";
  }
  if (!why.empty()) {
    if (conn != nullptr) conn->lastError = why;
    return nullptr;
  }
  // The statement is returned in malloc'd memory, which the caller gives back through
  // ZOLTDBTemplateFree.
  char* sql = static_cast<char*>(std::malloc(out.size() + 1));
  if (sql == nullptr) {
    if (conn != nullptr) conn->lastError = "out of memory";
    return nullptr;
  }
  std::memcpy(sql, out.c_str(), out.size() + 1);
  return sql;
}

void ZOLTDBTemplateFree(char* sql) { std::free(sql); }
