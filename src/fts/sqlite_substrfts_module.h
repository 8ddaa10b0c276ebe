// SQLiteSubstrFTSModule: the "character" tokenizer of the full-text tables and its registration
// on an SQLite connection.
//
// The tokenizer makes every UTF-8 character of a text a token of its own (its lead byte and the
// continuation bytes 0x80..0xBF that follow; ASCII letters lower-cased), reported with its byte
// offsets and its running number, so a phrase query over a table tokenized with it finds any
// substring. A byte sequence that is not valid UTF-8 still splits the same way: nothing is read
// outside the text.
//
// Registration goes through SQLite's FTS3/4 tokenizer interface: "SELECT fts3_tokenizer(?, ?)"
// with the name "character" and the address of the module table bound as a blob of the size of a
// pointer. SQLite refuses that two-argument form unless SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER is
// on for the connection; enableSubstrFTS switches it on for the registration only and off again
// afterwards, so statements on that connection can never register a module at an address of
// their choosing.
//
// Ownership: the module table is a process-wide constant, so a connection may keep using the
// tokenizer after this object is gone. Each tokenizer and cursor SQLite creates is owned by SQLite
// and freed through the module's destroy and close functions.
//
// Thread safety: no state of its own; enableSubstrFTS must not run while another thread uses the
// same connection.
#pragma once

#include <sqlite3.h>

#include "common/zoltsh_export.h"

// The FTS3/4 tokenizer interface of SQLite (the layout its fts3_tokenizer.h fixes, version 0).
struct sqlite3_tokenizer_module;
struct sqlite3_tokenizer {
  const sqlite3_tokenizer_module* pModule;
};
struct sqlite3_tokenizer_cursor {
  sqlite3_tokenizer* pTokenizer;
};
struct sqlite3_tokenizer_module {
  int iVersion;
  int (*xCreate)(int argc, const char* const* argv, sqlite3_tokenizer** ppTokenizer);
  int (*xDestroy)(sqlite3_tokenizer* pTokenizer);
  int (*xOpen)(sqlite3_tokenizer* pTokenizer, const char* pInput, int nBytes,
               sqlite3_tokenizer_cursor** ppCursor);
  int (*xClose)(sqlite3_tokenizer_cursor* pCursor);
  int (*xNext)(sqlite3_tokenizer_cursor* pCursor, const char** ppToken, int* pnBytes,
               int* piStartOffset, int* piEndOffset, int* piPosition);
};

class ZOLTSH_API SQLiteSubstrFTSModule {
 public:
  // The name the tokenizer is registered under.
  static constexpr const char* kName = "character";

  SQLiteSubstrFTSModule();

  // Registers the "character" tokenizer on `db`. SQLITE_OK on success; otherwise SQLite's error
  // code (SQLITE_ERROR when db is null), logged "[SQLite3DB init error] can't register character
  // tokenizer".
  int enableSubstrFTS(sqlite3* db) const;

  // The module table (for callers that drive the tokenizer themselves).
  static const sqlite3_tokenizer_module* Module();

 private:
  const sqlite3_tokenizer_module* m_pModule;
};
