// Test support of the search-store suites: a private appliance root with the package account
// "SpreadSheet", a few users and groups, the store on its real file, and a second connection to
// that file for looking at what the store wrote (and for holding locks against it).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "common/zoltsh_error.h"
#include "core/zolt_root.h"
#include "fts/sheet_sqlite.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace zoltsh::testing {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// Users and groups of the appliance in every store test.
inline constexpr unsigned kAlice = 2001;  // group "sales"
inline constexpr unsigned kBob = 2002;    // group "dev"
inline constexpr unsigned kCarol = 2003;  // no group of her own
inline constexpr unsigned kSalesGid = 3001;
inline constexpr unsigned kDevGid = 3002;

class FtsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the store switches identities: tests run as root";
    std::string error;
    ASSERT_TRUE(AddSpreadSheetAccount(root_.dir(), &error)) << error;
    ASSERT_TRUE(ZOLT::Account::AddGroup("sales", kSalesGid, &error)) << error;
    ASSERT_TRUE(ZOLT::Account::AddGroup("dev", kDevGid, &error)) << error;
    AddUser("alice", kAlice, {"sales"});
    AddUser("bob", kBob, {"dev"});
    AddUser("carol", kCarol, {});
    ZOLTSHErrSetEx(1, "setup", 0, "reset");
  }

  static void AddUser(const std::string& name, unsigned uid, std::vector<std::string> groups) {
    ZOLT::Account::User user;
    user.name = name;
    user.uid = uid;
    user.groups = std::move(groups);
    std::string error;
    ASSERT_TRUE(ZOLT::Account::AddUser(user, "pw-" + name, &error)) << error;
  }

  std::string DbPath() const { return ZOLTRootPath(TabvaleSheetSQLite::kDbPath); }

  // A second connection to the store's file, as root.
  SqliteDb OpenSecond() const {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    return SqliteDb(db);
  }

  // The rows of `sql` on a second connection, each row's columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) const {
    SqliteDb db = OpenSecond();
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr))
        << sqlite3_errmsg(db.get()) << " in " << sql;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i != 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  static TABVALE_SHEET Doc(const std::string& id, unsigned owner, const std::string& parent,
                           const std::string& title, const std::string& tokens, uint64_t ctime = 0,
                           uint64_t mtime = 0) {
    TABVALE_SHEET s;
    s.object_id = id;
    s.parent_id = parent;
    s.owner = std::to_string(owner);
    s.fts_token = tokens;
    s.title = title;
    s.brief = "brief of " + id;
    s.ctime = ctime;
    s.mtime = mtime;
    s.atime = mtime;
    return s;
  }

  static std::vector<std::string> Ids(const std::vector<TABVALE_SHEET>& sheets) {
    std::vector<std::string> ids;
    for (const TABVALE_SHEET& s : sheets) ids.push_back(s.object_id);
    return ids;
  }

  bool Logged(const std::string& part) const {
    for (const std::string& line : log_.lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string AllLines() const {
    std::string all;
    for (const std::string& line : log_.lines()) all += line + "\n";
    return all;
  }

  // errno is process-wide and the root's removal leaves it set: cleared after everything else.
  struct ClearErrno {
    ~ClearErrno() { errno = 0; }
  } clearErrno_;
  // The store points TMPDIR into the root, which goes away with the test.
  ScopedEnv tmpdir_{"TMPDIR", std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"};
  TempRoot root_;
  LogCapture log_;
  TabvaleSheetSQLite store_;
};

}  // namespace zoltsh::testing
