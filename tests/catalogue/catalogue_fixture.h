// Test support of the catalogue suites: a private appliance root with the package account
// "SpreadSheet" (the search store's owner), a few users and groups, and a fresh catalogue database
// of the test cluster (support/catalogue_db.h) that the root's "tabvale" names.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "account/account.h"
#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "support/catalogue_db.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace zoltsh::testing {

inline constexpr unsigned kAlice = 2001;  // groups "sales", "users"
inline constexpr unsigned kBob = 2002;    // group "dev"
inline constexpr unsigned kCarol = 2003;  // no group of her own
inline constexpr unsigned kSalesGid = 3001;
inline constexpr unsigned kDevGid = 3002;

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the catalogue connects as root: tests run as root";
    ASSERT_TRUE(db_.ok()) << db_.error();
    std::string error;
    ASSERT_TRUE(AddSpreadSheetAccount(root_.dir(), &error)) << error;
    ASSERT_TRUE(ZOLT::Account::AddGroup("sales", kSalesGid, &error)) << error;
    ASSERT_TRUE(ZOLT::Account::AddGroup("dev", kDevGid, &error)) << error;
    AddUser("alice", kAlice, {"sales", "users"});
    AddUser("bob", kBob, {"dev"});
    AddUser("carol", kCarol, {});
    // A connection of an earlier test of this process went to another database.
    ZOLTSHCloseGlobalConn();
    ZOLTSHErrSetEx(1, "setup", 0, "reset");
  }
  void TearDown() override { ZOLTSHCloseGlobalConn(); }

  static void AddUser(const std::string& name, unsigned uid, std::vector<std::string> groups,
                      bool admin = false) {
    ZOLT::Account::User user;
    user.name = name;
    user.uid = uid;
    user.groups = std::move(groups);
    user.admin = admin;
    std::string error;
    ASSERT_TRUE(ZOLT::Account::AddUser(user, "pw-" + name, &error)) << error;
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
  // The search store points TMPDIR into the root, which goes away with the test.
  ScopedEnv tmpdir_{"TMPDIR", std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"};
  TempRoot root_;
  CatalogueDb db_{root_.dir()};
  LogCapture log_;
};

}  // namespace zoltsh::testing
