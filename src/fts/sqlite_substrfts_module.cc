/*
 * Supplies a tokenizer for SQLite's FTS3/4 full-text tables that makes each UTF-8 character its
 * own token, and registers it on a connection. SQLite drives the module table in a fixed order.
 * Create makes a tokenizer and Open makes a cursor over one text. Next is then called repeatedly
 * until it returns SQLITE_DONE, and Close and Destroy free what was made. Registration binds the
 * module table's address through "SELECT fts3_tokenizer(?, ?)". It only works while the
 * connection's FTS3 tokenizer switch is on.
 */
#include "fts/sqlite_substrfts_module.h"

#include <cstring>
#include <memory>

#include "common/zoltsh_log.h"

namespace {

// The tokenizer keeps no settings, so it holds only the base struct; SQLite's pointer to the base
// is the whole allocation.
struct CharacterTokenizer {
  sqlite3_tokenizer base;
};

// base must stay the first member: Close and Next cast SQLite's base pointer back to the whole
// cursor.
struct CharacterCursor {
  sqlite3_tokenizer_cursor base;
  const char* pInput;  // the text (not owned)
  int nBytes;          // its length
  int iOffset;         // where the next token starts
  int iToken;          // number of the next token
  char* pToken;        // the last token handed out (sqlite3_malloc'ed), freed at the next call
};

// The arguments given after the tokenizer name in the table definition are ignored. Each call
// makes one zero-filled allocation, which CharacterDestroy frees.
int CharacterCreate(int /*argc*/, const char* const* /*argv*/, sqlite3_tokenizer** ppTokenizer) {
  auto* t = static_cast<CharacterTokenizer*>(sqlite3_malloc(sizeof(CharacterTokenizer)));
  if (t == nullptr) return SQLITE_NOMEM;
  std::memset(t, 0, sizeof(*t));
  *ppTokenizer = &t->base;
  return SQLITE_OK;
}

int CharacterDestroy(sqlite3_tokenizer* pTokenizer) {
  sqlite3_free(pTokenizer);
  return SQLITE_OK;
}

int CharacterOpen(sqlite3_tokenizer* /*pTokenizer*/, const char* pInput, int nBytes,
                  sqlite3_tokenizer_cursor** ppCursor) {
  auto* c = static_cast<CharacterCursor*>(sqlite3_malloc(sizeof(CharacterCursor)));
  if (c == nullptr) return SQLITE_NOMEM;
  std::memset(c, 0, sizeof(*c));
  c->pInput = pInput;
  // A null text gets length 0, so the first Next returns SQLITE_DONE; a negative nBytes means the
  // text is NUL-terminated and measured here.
  if (pInput == nullptr) {
    c->nBytes = 0;
  } else if (nBytes < 0) {
    c->nBytes = static_cast<int>(std::strlen(pInput));
  } else {
    c->nBytes = nBytes;
  }
  *ppCursor = &c->base;
  return SQLITE_OK;
}

int CharacterClose(sqlite3_tokenizer_cursor* pCursor) {
  auto* c = reinterpret_cast<CharacterCursor*>(pCursor);
  sqlite3_free(c->pToken);
  sqlite3_free(c);
  return SQLITE_OK;
}

int CharacterNext(sqlite3_tokenizer_cursor* pCursor, const char** ppToken, int* pnBytes,
                  int* piStartOffset, int* piEndOffset, int* piPosition) {
  auto* c = reinterpret_cast<CharacterCursor*>(pCursor);
  // The previous token is freed first, so the pointer handed out stays valid only until the next
  // Next or Close.
  sqlite3_free(c->pToken);
  c->pToken = nullptr;
  // An empty text ends on the first call. After the last character every further call also returns
  // SQLITE_DONE.
  if (c->iOffset >= c->nBytes) return SQLITE_DONE;
  const int start = c->iOffset;
  int end = start + 1;
  while (end < c->nBytes && (static_cast<unsigned char>(c->pInput[end]) & 0xC0) == 0x80) ++end;
  const int n = end - start;
  c->pToken = static_cast<char*>(sqlite3_malloc(n + 1));
  // On allocation failure the offset is not advanced, so nothing is skipped.
  if (c->pToken == nullptr) return SQLITE_NOMEM;
  for (int i = 0; i < n; ++i) {
    char ch = c->pInput[start + i];
    // Only ASCII letters are lowered; bytes of multi-byte characters are at least 0x80 and never
    // fall in 'A'..'Z'.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    c->pToken[i] = ch;
  }
  c->pToken[n] = '\0';
  *ppToken = c->pToken;
  *pnBytes = n;
  *piStartOffset = start;
  *piEndOffset = end;
  *piPosition = c->iToken++;
  c->iOffset = end;
  return SQLITE_OK;
}

// Version 0; the functions must keep the order of the struct's members.
const sqlite3_tokenizer_module kCharacterModule = {
    0, CharacterCreate, CharacterDestroy, CharacterOpen, CharacterClose, CharacterNext,
};

// The deleter makes every early return below finalize the statement.
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Registers `module` under `name` with the two-argument fts3_tokenizer() of `db`.
int RegisterTokenizer(sqlite3* db, const char* name, const sqlite3_tokenizer_module* module) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts3_tokenizer(?, ?)", -1, &raw, nullptr);
  // Taken into ownership before rc is checked; if prepare failed, raw is null and finalizing null
  // does nothing.
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_bind_text(stmt.get(), 1, name, -1, SQLITE_STATIC);
  if (rc != SQLITE_OK) return rc;
  // The blob holds the module's address itself, as many bytes as a pointer has.
  rc = sqlite3_bind_blob(stmt.get(), 2, &module, sizeof(module), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt.get());
  // The SELECT yields one row when it succeeds, so finishing without a row is reported as
  // SQLITE_ERROR.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  // Released first so the deleter does not finalize a second time; finalize's code becomes the
  // result.
  return sqlite3_finalize(stmt.release());
}

}  // namespace

SQLiteSubstrFTSModule::SQLiteSubstrFTSModule() : m_pModule(&kCharacterModule) {}

const sqlite3_tokenizer_module* SQLiteSubstrFTSModule::Module() { return &kCharacterModule; }

int SQLiteSubstrFTSModule::enableSubstrFTS(sqlite3* db) const {
  int rc = SQLITE_ERROR;
  if (db != nullptr) {
    int enabled = 0;
    // Turns the two-argument fts3_tokenizer() on for this connection only; enabled receives the
    // resulting state.
    rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, &enabled);
    if (rc == SQLITE_OK) {
      rc = RegisterTokenizer(db, kName, m_pModule);
      int off = 1;
      // Runs whether or not registration succeeded. off starts at 1 so that only a reported 0
      // counts as switched off.
      const int rcOff = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &off);
      // A successful registration still fails if the switch stays on; an earlier error code is
      // kept as it is.
      if (rc == SQLITE_OK && (rcOff != SQLITE_OK || off != 0)) rc = SQLITE_ERROR;
    }
  }
  if (rc != SQLITE_OK) {
    ZOLTSH_LOG_ERR("[SQLite3DB init error] can't register character tokenizer");
  }
  return rc;
}
