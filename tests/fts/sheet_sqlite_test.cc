// The search store on its real file: schema and version, the file and directory handed to the
// package account, TMPDIR, one row per object id with its docid kept, deletes, the permission
// and tag rows, and statements that run as the package account.
#include "fts/sheet_sqlite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/runas.h"
#include "fts_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/scoped_env.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using zoltsh::testing::FtsStoreTest;

using SheetStoreTest = FtsStoreTest;

// A fresh tableCreate gives schema version "5", the fts4 table "tabvale", and its indexes and side
// tables, with the file owned by the package account. A second call must keep existing rows.
TEST_F(SheetStoreTest, SchemaVersionAndOwnership) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  std::string version;
  ASSERT_EQ(SHEETSQLITE_OK, store_.getTableVersion(version));
  EXPECT_EQ("5", version);
  EXPECT_EQ("tabvale", std::string(TabvaleSheetSQLite::getTableName()));

  // The file and its directory belong to the package account, uid and gid alike.
  const unsigned uid = zoltsh::testing::SpreadSheetUid();
  // The directory is DbPath up to its last '/', so both the file and the folder it sits in are
  // checked.
  for (const std::string& path : {DbPath(), DbPath().substr(0, DbPath().rfind('/'))}) {
    SCOPED_TRACE(path);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(uid, st.st_uid);
    // The group id is compared with the uid, because the test expects the account's gid to equal
    // its uid.
    EXPECT_EQ(uid, st.st_gid);
  }
  EXPECT_EQ(root_.path("var/packages/Tabvale/target/db/fts.db"), DbPath());

  // Names starting with "sqlite_" are SQLite's own, and those starting with "tabvale_" are the
  // shadow tables fts4 keeps for the virtual table. Only the store's own tables and indexes are
  // listed, sorted by name.
  EXPECT_THAT(
      Rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE "
           "'tabvale_%' ORDER BY name"),
      ElementsAre("index|idx_object_meta_on_ctime", "index|idx_perm_group_on_group_id",
                  "index|idx_perm_group_on_object_id_and_group_id",
                  "index|idx_perm_pub_on_object_id", "index|idx_perm_user_on_object_id_and_user_id",
                  "index|idx_perm_user_on_user_id",
                  "index|idx_tag_sheet_on_object_id_and_tag_object_id", "table|object_meta",
                  "table|perm_group", "table|perm_public", "table|perm_user", "table|tabvale",
                  "table|tag_sheet"));
  const std::vector<std::string> fts = Rows("SELECT sql FROM sqlite_master WHERE name='tabvale'");
  ASSERT_EQ(1u, fts.size());
  // Matches the declared column order of the fts4 table against the stored SQL as text, double
  // space included.
  EXPECT_THAT(fts[0], HasSubstr("USING fts4(object_id, parent_id, owner, tag, fts_token,  title"));

  // Creating again changes nothing and keeps the rows.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("d1", 2001, "p", "t", "w")));
  // Runs after a write, so a create that dropped and remade the tables would lose d1.
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("d1"));
}

// initDb alone opens the connection. A temporary fts4 table with the character tokenizer must work
// on it, while registering another tokenizer through fts3_tokenizer must fail.
TEST_F(SheetStoreTest, ItsConnectionHasTheCharacterTokenizerAndNoWayToRegisterMore) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.initDb());
  EXPECT_EQ(SHEETSQLITE_OK,
            store_.SQLiteExec("CREATE VIRTUAL TABLE temp.chars USING fts4(x, tokenize=character);"
                              "INSERT INTO temp.chars VALUES ('表格文件');"));
  std::string count;
  auto readCount = [](void* arg, int, char** values, char**) {
    *static_cast<std::string*>(arg) = values[0];
    return 0;
  };
  // '"格文"' is a phrase of two adjacent characters found in the middle of "表格文件", so a count of one
  // shows that each character is its own token.
  ASSERT_EQ(SHEETSQLITE_OK, store_.SQLiteExec("SELECT count(*) FROM temp.chars WHERE x MATCH "
                                              "'\"格文\"'",
                                              readCount, &count));
  EXPECT_EQ("1", count);
  log_.clear();
  EXPECT_EQ(SHEETSQLITE_ERR,
            store_.SQLiteExec("SELECT fts3_tokenizer('other', X'0102030405060708')"));
  EXPECT_TRUE(Logged("error: fts3tokenize disabled")) << AllLines();
}

// Parent, files, brief, tag and owner text ("2001") are stored but not searched. A search with no
// column named finds only the title and the token text.
TEST_F(SheetStoreTest, OnlyTokensAndTitleAreSearchable) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  TABVALE_SHEET doc = Doc("d1", 2001, "parentword", "titleword", "tokenword");
  doc.files = "fileword";
  doc.brief = "briefword";
  doc.tag = "tagword";
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(doc));
  for (const char* word : {"titleword", "tokenword"}) {
    std::vector<TABVALE_SHEET> found;
    ASSERT_EQ(SHEETSQLITE_OK,
              store_.sheetFTS(word, found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
    EXPECT_THAT(Ids(found), ElementsAre("d1")) << word;
  }
  for (const char* word : {"parentword", "fileword", "briefword", "tagword", "2001"}) {
    std::vector<TABVALE_SHEET> found;
    ASSERT_EQ(SHEETSQLITE_OK,
              store_.sheetFTS(word, found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
    EXPECT_THAT(found, IsEmpty()) << word;
  }
}

// std::system makes the directory and an empty file as the test's own user, and tableCreate must
// hand both to the account.
TEST_F(SheetStoreTest, FilesAreMadeOrHandedToTheAccount) {
  // A directory and file left by root (an earlier tool) are handed over on opening.
  const std::string dir = DbPath().substr(0, DbPath().rfind('/'));
  ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "' && touch '" + DbPath() + "'").c_str()));
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  const unsigned uid = zoltsh::testing::SpreadSheetUid();
  struct stat st;
  ASSERT_EQ(0, ::stat(DbPath().c_str(), &st));
  EXPECT_EQ(uid, st.st_uid);
  ASSERT_EQ(0, ::stat(dir.c_str(), &st));
  EXPECT_EQ(uid, st.st_uid);

  // A symbolic link in the file's place is not followed.
  TabvaleSheetSQLite other;
  // The file moves to real.db and DbPath becomes a symbolic link to it. initDb must refuse with
  // the MakeStoreFile failure and code 1001 rather than open through the link.
  ASSERT_EQ(0, ::rename(DbPath().c_str(), (dir + "/real.db").c_str()));
  ASSERT_EQ(0, ::symlink((dir + "/real.db").c_str(), DbPath().c_str()));
  log_.clear();
  EXPECT_EQ(SHEETSQLITE_ERR, other.initDb());
  EXPECT_THAT(AllLines(), HasSubstr("Failed [!MakeStoreFile(strDbPath, uid, gid)]"));
  EXPECT_EQ(1001, ZOLTSHErrCodeGet());
}

// With the account removed, tableCreate must fail at getpwnam with code 1001 and create no file.
// The test skips when the name still resolves after removal.
TEST_F(SheetStoreTest, WithoutTheAccountNothingOpens) {
  std::string error;
  ASSERT_TRUE(ZOLT::Account::RemoveUser("SpreadSheet", &error)) << error;
  if (::getpwnam("SpreadSheet") != nullptr) GTEST_SKIP() << "the machine has the account";
  EXPECT_EQ(SHEETSQLITE_ERR, store_.tableCreate());
  EXPECT_TRUE(Logged("ERROR: getpwnam(SpreadSheet) [Name not found]")) << AllLines();
  EXPECT_EQ(1001, ZOLTSHErrCodeGet());
  struct stat st;
  EXPECT_NE(0, ::stat(DbPath().c_str(), &st));
}

// ScopedEnv sets TMPDIR to a path the store must replace, and restores it when its block ends, so
// the value after initDb is read inside the block.
TEST_F(SheetStoreTest, TmpdirIsAVolumeWithRoomOrTheAppliancesTmp) {
  {
    // With no volume list, the store points TMPDIR at the tmp directory under root_.
    zoltsh::testing::ScopedEnv keep("TMPDIR", "/somewhere");
    TabvaleSheetSQLite store;
    ASSERT_EQ(SHEETSQLITE_OK, store.initDb());
    EXPECT_STREQ(root_.path("tmp").c_str(), std::getenv("TMPDIR"));
  }
  {
    std::filesystem::create_directories(root_.path("volume1"));
    std::filesystem::create_directories(root_.path("etc"));
    // A volume list naming /volume1, with a comment line above it, makes that volume under root_
    // the TMPDIR.
    std::ofstream(root_.path("etc/zoltvolumes.conf")) << "# volumes\n/volume1\n";
    zoltsh::testing::ScopedEnv keep("TMPDIR", "/somewhere");
    TabvaleSheetSQLite store;
    ASSERT_EQ(SHEETSQLITE_OK, store.initDb());
    EXPECT_STREQ(root_.path("volume1").c_str(), std::getenv("TMPDIR"));
  }
}

// An update of an existing object id replaces its row in place, in both tabvale and object_meta:
// one row, the same docid and the new fields.
TEST_F(SheetStoreTest, UpdateKeepsOneRowPerObjectAndItsDocid) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("a", 2001, "p", "first", "one", 10, 11)));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("b", 2002, "p", "other", "two", 20, 21)));
  const std::vector<std::string> before = Rows("SELECT docid, object_id FROM tabvale ORDER BY 2");
  ASSERT_EQ(2u, before.size());
  // Rows print as "docid|object_id", so the text before '|' in the first row ordered by object_id
  // is a's docid.
  const std::string docidA = before[0].substr(0, before[0].find('|'));

  TABVALE_SHEET changed = Doc("a", 2001, "q", "second title", "three", 10, 99);
  changed.thumb = "it's \"quoted\"";
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(changed));
  // Applying the same update twice must still leave one row for "a".
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(changed));
  // The thumb keeps its single and double quotes as data, and mtime is stored as an integer. b's
  // row is unchanged; its empty field is the thumb.
  EXPECT_THAT(Rows("SELECT docid, object_id, parent_id, title, fts_token, thumb, ctime, mtime, "
                   "typeof(mtime) FROM tabvale ORDER BY object_id"),
              ElementsAre(docidA + "|a|q|second title|three|it's \"quoted\"|10|99|integer",
                          before[1] + "|p|other|two||20|21|integer"));
  // atime is written equal to mtime: 99 for a, 21 for b.
  EXPECT_THAT(
      Rows("SELECT object_id, docid, parent_id, owner, title, ctime, mtime, atime FROM "
           "object_meta ORDER BY 1"),
      ElementsAre("a|" + docidA + "|q|2001|second title|10|99|99",
                  "b|" + before[1].substr(0, before[1].find('|')) + "|p|2002|other|20|21|21"));
  // The old text is out of the index, the new one in.
  std::vector<TABVALE_SHEET> found;
  ASSERT_EQ(SHEETSQLITE_OK,
            store_.sheetFTS("one", found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
  EXPECT_THAT(found, IsEmpty());
  ASSERT_EQ(SHEETSQLITE_OK,
            store_.sheetFTS("three", found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
  EXPECT_THAT(Ids(found), ElementsAre("a"));

  // Deleted and added again: one row, under a docid no other object has.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetDelete("a"));
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("b"));
  EXPECT_THAT(Rows("SELECT object_id FROM object_meta"), ElementsAre("b"));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("a", 2001, "p", "again", "four")));
  EXPECT_THAT(
      Rows("SELECT count(*), count(DISTINCT docid), count(DISTINCT object_id) FROM tabvale"),
      ElementsAre("2|2|2"));
  EXPECT_THAT(Rows("SELECT count(*) FROM tabvale t JOIN object_meta m ON m.docid = t.docid AND "
                   "m.object_id = t.object_id"),
              ElementsAre("2"));

  // A time beyond 32 bits is kept whole.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("big", 2001, "p", "t", "w", 5000000000ULL,
                                                   18446744073709551615ULL)));
  EXPECT_THAT(Rows("SELECT ctime FROM tabvale WHERE object_id='big'"), ElementsAre("5000000000"));
}

// Rows with docids 7 and 9 and no object_meta stand for a store without the docid map, and the
// second tableCreate must rebuild the map from them.
TEST_F(SheetStoreTest, RowsMadeWithoutTheDocidMapAreTakenOverByTableCreate) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  {
    // A store written by a tool that knew nothing of object_meta.
    zoltsh::testing::SqliteDb db = OpenSecond();
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(),
                                      "DROP TABLE object_meta;"
                                      "INSERT INTO tabvale(docid, object_id, title) VALUES (7, "
                                      "'old', 'x'), (9, 'older', 'y');",
                                      nullptr, nullptr, nullptr));
  }
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  // Updating "old" keeps docid 7, and the new object "fresh" gets 10, one past the largest docid
  // already used.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("old", 2001, "p", "new title", "w")));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("fresh", 2001, "p", "t", "w")));
  EXPECT_THAT(Rows("SELECT docid, object_id, title FROM tabvale ORDER BY docid"),
              ElementsAre("7|old|new title", "9|older|y", "10|fresh|t"));
  EXPECT_THAT(Rows("SELECT docid, object_id, title FROM object_meta ORDER BY docid"),
              ElementsAre("7|old|new title", "9|older|y", "10|fresh|t"));
  std::vector<TABVALE_SHEET> found;
  ASSERT_EQ(SHEETSQLITE_OK,
            store_.sheetFTS("", found, "", "", {}, {}, 0, 0, 0, 0, "title", "ASC", 0, 10, ""));
  // Ordered by title ascending: "new title" < "t" < "y".
  EXPECT_THAT(Ids(found), ElementsAre("old", "fresh", "older"));  // "new title", "t", "y"
}

// Deleting by parent_id "p1" removes a and c from both tables and leaves b.
TEST_F(SheetStoreTest, DeleteByColumnAndClear) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("a", 2001, "p1", "t", "w")));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("b", 2001, "p2", "t", "w")));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("c", 2002, "p1", "t", "w")));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetDeleteByColumn("p1", "parent_id"));
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("b"));
  EXPECT_THAT(Rows("SELECT object_id FROM object_meta"), ElementsAre("b"));

  // Only a column of the table names what to delete by.
  for (const char* column : {"docid", "parent_id=parent_id OR 1", "", "object_id;"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetDeleteByColumn("b", column));
    EXPECT_EQ(1006, ZOLTSHErrCodeGet());
  }
  // An id with a NUL byte is refused rather than cut at the NUL, and b is still there afterwards.
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetDelete(std::string("b\0x", 3)));
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("b"));

  // A null permission value is accepted. The permission and tag rows written before tableClear
  // show that every table, object_meta included, is emptied.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("b", Json::Value()));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetTag("b", {"t1"}));
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableClear());
  for (const char* table :
       {"tabvale", "perm_public", "perm_user", "perm_group", "tag_sheet", "object_meta"}) {
    EXPECT_THAT(Rows(std::string("SELECT count(*) FROM ") + table), ElementsAre("0")) << table;
  }
}

TEST_F(SheetStoreTest, PermissionAndTagRows) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  Json::Value perm;
  perm["public"] = true;
  perm["user"]["2001"] = 300;
  perm["user"]["2002"] = 100;
  perm["group"]["3001"] = 200;
  // The same permission on two objects gives rows for both, so the next step can show that
  // replacing one leaves the other alone.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("a", perm));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("b", perm));
  EXPECT_THAT(Rows("SELECT object_id FROM perm_public ORDER BY 1"), ElementsAre("a", "b"));
  EXPECT_THAT(Rows("SELECT object_id, user_id FROM perm_user WHERE object_id='a' ORDER BY 2"),
              ElementsAre("a|2001", "a|2002"));
  EXPECT_THAT(Rows("SELECT object_id, group_id FROM perm_group WHERE object_id='a'"),
              ElementsAre("a|3001"));

  // Setting again replaces the object's rows, and only its own.
  Json::Value less;
  less["public"] = false;
  less["user"]["2003"] = 100;
  // "a" loses its public row, its old users and its group, and keeps only user 2003; b's rows
  // stay.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("a", less));
  EXPECT_THAT(Rows("SELECT object_id FROM perm_public"), ElementsAre("b"));
  EXPECT_THAT(Rows("SELECT object_id, user_id FROM perm_user ORDER BY 1, 2"),
              ElementsAre("a|2003", "b|2001", "b|2002"));
  EXPECT_THAT(Rows("SELECT object_id FROM perm_group"), ElementsAre("b"));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetDeletePermissionByObjID("b"));
  EXPECT_THAT(Rows("SELECT count(*) FROM perm_public"), ElementsAre("0"));
  EXPECT_THAT(Rows("SELECT object_id, user_id FROM perm_user"), ElementsAre("a|2003"));

  // Odd shapes give no rows, quotes stay data.
  Json::Value odd;
  odd["public"] = "yes";
  odd["user"] = Json::Value(Json::arrayValue);
  odd["group"]["it's"] = 1;
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID("a", odd));
  EXPECT_THAT(Rows("SELECT count(*) FROM perm_public"), ElementsAre("0"));
  EXPECT_THAT(Rows("SELECT count(*) FROM perm_user"), ElementsAre("0"));
  EXPECT_THAT(Rows("SELECT group_id FROM perm_group"), ElementsAre("it's"));

  // Duplicate tags give one row. An empty tag list leaves a's tags in place; only sheetDeleteTag
  // removes them.
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetTag("a", {"t1", "t2", "t1"}));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetTag("b", {"t2"}));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetTag("a", {}));
  EXPECT_THAT(Rows("SELECT object_id, tag_object_id FROM tag_sheet ORDER BY 1, 2"),
              ElementsAre("a|t1", "a|t2", "b|t2"));
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetDeleteTag("a"));
  EXPECT_THAT(Rows("SELECT object_id, tag_object_id FROM tag_sheet"), ElementsAre("b|t2"));
}

// IF_RUN_AS gives the test alice's effective uid and gid. The store must do its work as the
// account and then leave alice's identity in place.
TEST_F(SheetStoreTest, StatementsRunAsTheAccountAndLeaveTheCallersIdentity) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  // From a request's identity: the store switches and comes back.
  IF_RUN_AS(zoltsh::testing::kAlice, zoltsh::testing::kAlice) {
    EXPECT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("a", 2001, "p", "t", "w")));
    std::vector<TABVALE_SHEET> found;
    EXPECT_EQ(SHEETSQLITE_OK,
              store_.sheetFTS("", found, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 10, ""));
    EXPECT_THAT(Ids(found), ElementsAre("a"));
    EXPECT_EQ(zoltsh::testing::kAlice, ::geteuid());
    EXPECT_EQ(zoltsh::testing::kAlice, ::getegid());
  }
  else {
    FAIL() << "cannot switch to alice";
  }

  // The log files beside the store are the account's.
  struct stat st {};
  // The write-ahead log file made by these statements belongs to the account too.
  ASSERT_EQ(0, ::stat((DbPath() + "-wal").c_str(), &st));
  EXPECT_EQ(zoltsh::testing::SpreadSheetUid(), st.st_uid);

  // Not as root: once the store's files are root's (and the directory, so nothing new can be
  // made there), a new connection of the account cannot write.
  const std::string dir = DbPath().substr(0, DbPath().rfind('/'));
  // The directory becomes root's so the account can make no new file beside the store; the
  // database and its two log files follow.
  for (const std::string& path : {dir, DbPath(), DbPath() + "-wal", DbPath() + "-shm"}) {
    ASSERT_EQ(0, ::chown(path.c_str(), 0, 0)) << path;
  }
  // A new store, so the write goes through a new connection of the account.
  TabvaleSheetSQLite other;
  log_.clear();
  EXPECT_EQ(SHEETSQLITE_ERR, other.sheetUpdate(Doc("b", 2001, "p", "t", "w")));
  // The failing statement is logged whole and begins with BEGIN IMMEDIATE and an INSERT OR IGNORE
  // into object_meta. The code is 1004, and the effective uid is root again afterwards.
  EXPECT_TRUE(Logged("Exec sql:[BEGIN IMMEDIATE;INSERT OR IGNORE INTO object_meta")) << AllLines();
  EXPECT_TRUE(Logged("Failed [SQLiteExec(szSQL.get(), NULL, NULL) != SHEETSQLITE_OK]"));
  EXPECT_EQ(1004, ZOLTSHErrCodeGet());
  EXPECT_EQ(0u, ::geteuid());
  // The row written before the chown is still the only one.
  EXPECT_THAT(Rows("SELECT object_id FROM tabvale"), ElementsAre("a"));
}

// With the account gone, switching to it fails. The update must report this with code 1004 and
// never pause for a retry.
TEST_F(SheetStoreTest, AFailedSwitchIsReportedAndNotRetried) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  std::string error;
  ASSERT_TRUE(ZOLT::Account::RemoveUser("SpreadSheet", &error)) << error;
  if (::getpwnam("SpreadSheet") != nullptr) GTEST_SKIP() << "the machine has the account";
  int sleeps = 0;
  store_.SetRetrySleep([&sleeps](unsigned) { ++sleeps; });
  log_.clear();
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetUpdate(Doc("a", 2001, "p", "t", "w")));
  EXPECT_EQ(0, sleeps);
  EXPECT_TRUE(Logged("ERROR: IF_RUN_AS2(\"SpreadSheet\")")) << AllLines();
  EXPECT_TRUE(Logged("Permission denied [0 0 0 0]")) << AllLines();
  EXPECT_EQ(1004, ZOLTSHErrCodeGet());
}

// Each of these is refused: a NUL byte in a document text, an empty object id, a NUL in a tag, and
// a NUL in a user id key (the five bytes "20", NUL, "01"). None of the three tables gains a row.
TEST_F(SheetStoreTest, TextsWithNulAreRefused) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  TABVALE_SHEET doc = Doc("a", 2001, "p", "t", std::string("cut\0here", 8));
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetUpdate(doc));
  EXPECT_EQ(1006, ZOLTSHErrCodeGet());
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetUpdate(Doc("", 2001, "p", "t", "w")));
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetSetTag("a", {std::string("t\0", 2)}));
  Json::Value perm;
  perm["user"]
      [std::string("20\0"
                   "01",
                   5)] = 1;
  EXPECT_EQ(SHEETSQLITE_ERR, store_.sheetSetPermissionByObjID("a", perm));
  for (const char* table : {"tabvale", "perm_user", "tag_sheet"}) {
    EXPECT_THAT(Rows(std::string("SELECT count(*) FROM ") + table), ElementsAre("0")) << table;
  }
}

// vacuum succeeds on a store with a row. A transaction opened by a plain BEGIN is undone by
// Rollback, and a second Rollback with none active fails and logs SQLite's message.
TEST_F(SheetStoreTest, VacuumAndRollback) {
  ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
  ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(Doc("a", 2001, "p", "t", "w")));
  EXPECT_EQ(SHEETSQLITE_OK, store_.vacuum());
  ASSERT_EQ(SHEETSQLITE_OK, store_.SQLiteExec("BEGIN; DELETE FROM tag_sheet;"));
  EXPECT_EQ(SHEETSQLITE_OK, store_.Rollback());
  log_.clear();
  EXPECT_EQ(SHEETSQLITE_ERR, store_.Rollback());  // nothing to roll back
  EXPECT_TRUE(Logged("Failed to do ROLLBACK"));
  EXPECT_TRUE(Logged("Exec sql:[ROLLBACK] error: cannot rollback - no transaction is active"));
}

// makeInsertValueSz lists, in order: object id, parent, owner as a quoted text, an empty text,
// tokens, title, an empty text, brief, two empty texts, ctime, and mtime twice. Texts are quoted
// with each single quote doubled; numbers are bare.
TEST_F(SheetStoreTest, ValueTexts) {
  TABVALE_SHEET doc = Doc("it's", 2001, "p", "t", "w", 1, 2);
  std::string values;
  ASSERT_EQ(SHEETSQLITE_OK, TabvaleSheetSQLite::makeInsertValueSz(doc, values));
  EXPECT_EQ("'it''s', 'p', '2001', '', 'w', 't', '', 'brief of it''s', '', '', 1, 2, 2", values);
  // The replace form starts with a subquery that takes the object's docid from object_meta, so a
  // replace keeps that docid.
  ASSERT_EQ(SHEETSQLITE_OK, TabvaleSheetSQLite::makeVirtualReplaceValueSz(doc, values));
  EXPECT_EQ(
      "(SELECT docid from object_meta WHERE object_id='it''s'), 'it''s', 'p', '2001', '', "
      "'w', 't', '', 'brief of it''s', '', '', 1, 2, 2",
      values);
}

}  // namespace
