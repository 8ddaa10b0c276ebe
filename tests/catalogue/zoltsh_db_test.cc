// The catalogue's statement lists, the schema check over the catalogue and the search store, and
// the Drive store's index settings of the namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "catalogue_fixture.h"
#include "common/zoltsh_db.h"
#include "core/zolt_root.h"
#include "drive/drive_util.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

// Parses JSON text; a parse failure is a non-fatal expectation that prints the text.
Json::Value J(const char* text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// The list keeps the full 64-bit unsigned range. Input that is not an array, or an array with no
// usable entry, gives (NULL). Input that is not an array, and any entry that is not an unsigned
// number, is logged.
TEST(EscapeUIntArray, ListsOfUnsignedNumbers) {
  LogCapture log;
  struct Case {
    const char* json;
    const char* list;
    bool logs;
  };
  const Case cases[] = {
      {"[1, 22, 333]", "(1,22,333)", false},
      {"[18446744073709551615]", "(18446744073709551615)", false},
      {"[0]", "(0)", false},
      // Never an empty "()": an empty list matches nothing.
      {"[]", "(NULL)", false},
      {"{}", "(NULL)", true},
      {"null", "(NULL)", true},
      {"7", "(NULL)", true},
      // What is not an unsigned number is left out, never pasted.
      {"[1, \"2); DROP TABLE sheet; --\", 3]", "(1,3)", true},
      {"[-1, 2]", "(2)", true},
      {"[true, 4]", "(4)", true},
      {"[\"5\"]", "(NULL)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Clears the log so that each case's logging is checked on its own.
    log.clear();
    EXPECT_EQ(ZOLTSHEscapeUIntArray(J(c.json)), c.list);
    EXPECT_EQ(!log.lines().empty(), c.logs);
  }
  log.clear();
  ZOLTSHEscapeUIntArray(J("{}"));
  // The exact error line names the module, the failed check and the errno text.
  EXPECT_EQ(log.ErrorLines(),
            std::vector<std::string>{"common/zoltsh_db Failed [!jsArray.isArray()], err=Success"});
}

// A list of (NULL) or () becomes the constant FALSE for IN and TRUE for NOT IN, so an empty list
// makes a condition that matches nothing, or everything when negated.
TEST(EscapeUIntArray, EmptyListsMakeWholeConditions) {
  EXPECT_EQ(ZOLTSHSQLInCondition("gid", "(1,2)", false), "gid IN (1,2)");
  EXPECT_EQ(ZOLTSHSQLInCondition("gid", "(1,2)", true), "gid NOT IN (1,2)");
  EXPECT_EQ(ZOLTSHSQLInCondition("gid", "(NULL)", false), "FALSE");
  EXPECT_EQ(ZOLTSHSQLInCondition("gid", "(NULL)", true), "TRUE");
  EXPECT_EQ(ZOLTSHSQLInCondition("gid", "()", true), "TRUE");
  // The Drive string-array escape of an empty array also leads to FALSE.
  EXPECT_EQ(ZOLTSHSQLInCondition("id", ZOLTDriveObjectEscapeStringArray(J("[]")), false), "FALSE");
}

class SchemaCheck : public CatalogueTest {
 protected:
  // The search store at its schema version.
  void MakeSearchStore() {
    // Creates the search store's tables at its schema version.
    TabvaleSheetSQLite store;
    ASSERT_EQ(SHEETSQLITE_OK, store.tableCreate());
  }
  std::string SearchStorePath() const { return ZOLTRootPath(TabvaleSheetSQLite::kDbPath); }
  std::string MarkerPath() const { return ZOLTRootPath(kZOLTSHReindexMarker); }
};

TEST_F(SchemaCheck, BothStoresAtVersionFive) {
  MakeSearchStore();
  EXPECT_TRUE(ZOLTSHCheckTabvaleSchema()) << AllLines();
  // A second check also passes, so a passing check changes nothing that would make the next one
  // fail.
  EXPECT_TRUE(ZOLTSHCheckTabvaleSchema());
}

// The marker stays until a rebuild has succeeded (the conversion's suite removes it that way): a
// check that consumed it would lose the request when the rebuild then failed or crashed.
TEST_F(SchemaCheck, ReindexMarkerMakesTheCheckFalseAndIsKept) {
  MakeSearchStore();
  // The marker's directory is created first, because the marker file is written inside it.
  ASSERT_EQ(0, ::system(("mkdir -p " + root_.path("var/packages/Tabvale/etc")).c_str()));
  { std::ofstream(MarkerPath()) << ""; }
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_TRUE(Logged("Force reindex " + MarkerPath() + " file exists.")) << AllLines();
  // The marker still exists after a failing check.
  EXPECT_EQ(0, ::access(MarkerPath().c_str(), F_OK));
  EXPECT_EQ(ZOLTSHCheckTabvaleSchemaState(), ZOLTSHSchemaState::kRebuild);
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  ASSERT_EQ(0, ::unlink(MarkerPath().c_str()));
  // Only removing the marker lets the check pass again.
  EXPECT_TRUE(ZOLTSHCheckTabvaleSchema()) << AllLines();
}

TEST_F(SchemaCheck, OtherCatalogueVersionsFailWithoutOpeningTheSearchStore) {
  // Only "5" exactly passes: "5 " with a trailing space and the empty string fail like 4 and 6.
  const char* versions[] = {"4", "6", "", "5 "};
  for (const char* version : versions) {
    SCOPED_TRACE(version);
    ASSERT_EQ("", db_.Exec(std::string("UPDATE db_version SET version='") + version + "'"));
    log_.clear();
    EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
    EXPECT_TRUE(Logged("Failed [!checkTabvale()]")) << AllLines();
    EXPECT_FALSE(Logged("checkFTS"));
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1);  // frames appended to the set-up's record: no code of its own
    // No search store was made in this test, so its absent file shows that the check stopped
    // before the search store step.
    EXPECT_NE(0, ::access(SearchStorePath().c_str(), F_OK)) << "the search store was opened";
  }
}

TEST_F(SchemaCheck, NoVersionRowFails) {
  ASSERT_EQ("", db_.Exec("DELETE FROM db_version"));
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_TRUE(Logged("Failed [!checkTabvale()]"));
}

TEST_F(SchemaCheck, SearchStoreAtAnotherVersionFails) {
  // A store file that was never given its tables has user_version 0.
  TabvaleSheetSQLite store;
  // initDb opens the store file but creates no tables.
  ASSERT_EQ(SHEETSQLITE_OK, store.initDb());
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_TRUE(Logged("Failed [!checkFTS()]")) << AllLines();
  EXPECT_FALSE(Logged("checkTabvale"));
}

TEST_F(SchemaCheck, VersionTableOfAnotherShapeFailsWithReadError) {
  // Renaming the column makes the version SELECT fail, and the check fails with 1000.
  ASSERT_EQ("", db_.Exec("ALTER TABLE db_version RENAME COLUMN version TO v"));
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_TRUE(Logged("Failed [SELECT version from db_version") ||
              Logged("Failed [0 != ZOLTSHDBExecute(pConn, \"SELECT version from db_version\""))
      << AllLines();
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1000);
  ASSERT_EQ("", db_.Exec("ALTER TABLE db_version RENAME COLUMN v TO version"));
  // Allows NULL in the column so the next statement can store it. A NULL version also fails the
  // check.
  ASSERT_EQ("", db_.Exec("ALTER TABLE db_version ALTER COLUMN version DROP NOT NULL"));
  ASSERT_EQ("", db_.Exec("UPDATE db_version SET version=NULL"));
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
}

TEST_F(SchemaCheck, UnreachableCatalogueFails) {
  {
    std::ofstream out(root_.path("etc/zolt/db/SpreadSheet.password"), std::ios::trunc);
    out << "wrong\n";
  }
  // The wrong password makes opening the connection fail with 1001, and checkTabvale fails in
  // turn.
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  EXPECT_TRUE(Logged("Failed [NULL == (pConn = ZOLTSHOpenConn())]")) << AllLines();
  EXPECT_TRUE(Logged("Failed [!checkTabvale()]"));
}

TEST(NameSpaceSetting, KeysTheDriveStoreMustNotIndex) {
  // Uses its own temporary root, without the catalogue fixture.
  TempRoot root;
  ASSERT_TRUE(ZOLTSHSetupNameSpaceSetting());
  Json::Value settings;
  ASSERT_TRUE(ZOLTDriveSettingsIndexGet("Tabvale", settings));
  // The Drive store must not index text.key or keys with the sh_ prefix.
  EXPECT_EQ(settings, J(R"({"text": {"key": {"index": false}, "prefix": {"sh_": false}}})"));
}

}  // namespace
}  // namespace zoltsh::testing
