// New link ids: cryptographically random, reserved in the catalogue before they are handed out
// (contract in link/link.h).
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "link/link.h"

namespace {

// Past this length a candidate is not looked for any more (62^32 ids: never reached).
constexpr size_t kMaxIdLength = 32;
// The largest multiple of 62 below 256: bytes from it up are drawn again, so every character is
// equally likely.
constexpr unsigned kAcceptBelow = 248;

ZOLT_SH_LINK::RandomBytes& Source() {
  static ZOLT_SH_LINK::RandomBytes source;
  return source;
}

bool DrawBytes(unsigned char* bytes, size_t len) {
  if (Source()) return Source()(bytes, len);
  return RAND_bytes(bytes, static_cast<int>(len)) == 1;
}

// A random id of `length` characters of the alphabet; "" when the random source fails.
std::string RandomId(size_t length) {
  std::string id;
  unsigned char bytes[64];
  // A source that keeps giving only rejected bytes is broken: give up after many rounds.
  for (int round = 0; id.size() < length; ++round) {
    if (ZOLTSH_FAIL_LOG(round >= 64 || !DrawBytes(bytes, sizeof(bytes)))) return "";
    for (unsigned char b : bytes) {
      if (b >= kAcceptBelow) continue;
      id.push_back(ZOLT_SH_LINK::kAlphabet[b % 62]);
      if (id.size() == length) break;
    }
  }
  return id;
}

enum class Reserve { kReserved, kTaken, kFailed };

// Reserves `id` when neither the link table nor the reservations hold it: one statement, two
// index lookups and an insert under the reservations' unique key.
Reserve ReserveId(ZOLTDBConn* pConn, const std::string& id) {
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(
      pConn,
      "INSERT INTO link_reserved (id) SELECT '@ZOLT:VAR' WHERE NOT EXISTS "
      "(SELECT 1 FROM link WHERE id='@ZOLT:VAR') ON CONFLICT (id) DO NOTHING RETURNING id",
      {id, id}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return Reserve::kFailed;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL((0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult)),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return Reserve::kFailed;
  }
  return ZOLTDBNumRows(pResult.get()) == 1 ? Reserve::kReserved : Reserve::kTaken;
}

}  // namespace

ZOLT_SH_LINK::RandomBytes ZOLT_SH_LINK::SetRandomBytes(RandomBytes source) {
  RandomBytes previous = std::move(Source());
  Source() = std::move(source);
  return previous;
}

std::string ZOLT_SH_LINK::CreateId() {
  ZOLTDBConn* pConn = ZOLTSHOpenConn();
  if (ZOLTSH_FAIL_APPEND(NULL == pConn)) {
    // The id cannot be reserved: hand out an unchecked one, as unlikely to collide as the
    // alphabet makes it.
    ZOLTSH_LOG_WARN("link id handed out without a check: the catalogue is not reachable");
    return RandomId(kIdLength);
  }
  size_t length = kIdLength;
  int attempts = 0;
  std::string id;
  while (length <= kMaxIdLength) {
    id = RandomId(length);
    if (id.empty()) break;
    const Reserve reserved = ReserveId(pConn, id);
    if (reserved == Reserve::kReserved) {
      ZOLTSHCloseConn(pConn);
      return id;
    }
    if (reserved == Reserve::kFailed) {
      ZOLTSH_LOG_WARN("link id handed out without a check: it could not be reserved");
      break;
    }
    if (++attempts >= kAttemptsPerLength) {
      ++length;
      attempts = 0;
    }
    if (length > kMaxIdLength) {
      ZOLTSH_LOG_WARN("link id handed out without a check: every candidate was taken");
      id = RandomId(length);
    }
  }
  ZOLTSHCloseConn(pConn);
  return id;
}
