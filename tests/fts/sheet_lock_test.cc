// Lock contention on the search store: a statement that finds the database locked by another
// connection is tried again after a pause and succeeds once the lock is gone; one that keeps
// finding it locked gives up after 101 attempts; readers and writers do not wait for each other
// (write-ahead log): a write commits while another connection reads, and a search runs while
// another connection holds the write lock.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fts/sheet_sqlite.h"
#include "fts_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::Le;
using zoltsh::testing::FtsStoreTest;

class SheetLockTest : public FtsStoreTest {
 protected:
  void SetUp() override {
    FtsStoreTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
    ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("d1", 2001, "p", "first", "alpha", 1)));
    other_ = OpenSecond();
  }

  int Exec(const char* sql) { return sqlite3_exec(other_.get(), sql, nullptr, nullptr, nullptr); }

  zoltsh::testing::SqliteDb other_;
};

TEST_F(SheetLockTest, RetriedUntilTheOtherConnectionReleasesItsLock) {
  ASSERT_EQ(SQLITE_OK, Exec("BEGIN EXCLUSIVE"));
  std::vector<unsigned> pauses;
  store_.SetRetrySleep([&](unsigned usec) {
    pauses.push_back(usec);
    if (pauses.size() == 3) {
      EXPECT_EQ(SQLITE_OK, Exec("COMMIT"));
    }
  });
  EXPECT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("d2", 2001, "p", "second", "beta", 2)));
  EXPECT_EQ(3u, pauses.size());
  EXPECT_THAT(pauses, Each(Ge(100000u)));
  EXPECT_THAT(pauses, Each(Le(999999u)));
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale ORDER BY 1"), ElementsAre("d1", "d2"));
  EXPECT_FALSE(Logged("Exec sql:")) << AllLines();
}

TEST_F(SheetLockTest, GivesUpAfter101Attempts) {
  ASSERT_EQ(SQLITE_OK, Exec("BEGIN EXCLUSIVE"));
  int pauses = 0;
  store_.SetRetrySleep([&pauses](unsigned) { ++pauses; });
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetUpdate(Doc("d2", 2001, "p", "second", "beta", 2)));
  EXPECT_EQ(100, pauses);
  EXPECT_TRUE(Logged("error: database is locked, Permission denied [")) << AllLines();
  EXPECT_EQ(1004, ZOLTSHErrCodeGet());
  ASSERT_EQ(SQLITE_OK, Exec("COMMIT"));
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("d1"));
}

TEST_F(SheetLockTest, RealPausesOutlastAShortLock) {
  ASSERT_EQ(SQLITE_OK, Exec("BEGIN EXCLUSIVE"));
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Exec("COMMIT");
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<TABVALE_SHEET> found;
  const int rc = store_.sheetFTS("alpha", found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, "");
  release.join();
  EXPECT_EQ(SHEETSQLITE_OK, rc);
  EXPECT_THAT(Ids(found), ElementsAre("d1"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(SheetLockTest, ReadersAndWritersDoNotWaitForEachOther) {
  // A reader keeps its snapshot open: the write commits at once, and the reader sees it only
  // after its own transaction.
  ASSERT_EQ(SQLITE_OK, Exec("BEGIN; SELECT count(*) FROM perm_user;"));
  int pauses = 0;
  store_.SetRetrySleep([&](unsigned) { ++pauses; });
  Json::Value perm;
  perm["user"]["2001"] = 300;
  perm["user"]["2002"] = 100;
  EXPECT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("d1", perm));
  EXPECT_EQ(0, pauses);
  ASSERT_EQ(SQLITE_OK, Exec("COMMIT"));
  EXPECT_THAT(Rows("SELECT object_id, user_id FROM perm_user ORDER BY 2"),
              ElementsAre("d1|2001", "d1|2002"));
  EXPECT_FALSE(Logged("Exec sql:")) << AllLines();

  // A search while another connection holds the write lock: no wait, each document once.
  ASSERT_EQ(SQLITE_OK, Exec("BEGIN EXCLUSIVE"));
  std::vector<TABVALE_SHEET> found;
  EXPECT_EQ(SHEETSQLITE_OK,
            store_.sheetFTS("", found, "", "2002", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
  EXPECT_EQ(0, pauses);
  EXPECT_THAT(Ids(found), ElementsAre("d1"));
  ASSERT_EQ(SQLITE_OK, Exec("COMMIT"));
}

}  // namespace
