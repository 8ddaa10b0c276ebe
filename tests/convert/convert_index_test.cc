// The conversion as the Drive store's indexer plug-in: writes reach the catalogue before they
// return, the full rebuild and its marker, a writer killed after its commit, and a random run of
// writes whose catalogue must equal a full rebuild's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "common/runas.h"
#include "common/zoltsh_db.h"
#include "convert/index_plugin.h"
#include "convert_fixture.h"
#include "drive/drive_fault.h"
#include "fts/sheet_sqlite.h"

namespace zoltsh::testing {
namespace {

// Number of indexes named "idx_…" that the catalogue must have after a rebuild. Both rebuild tests
// compare IndexCount against it, so a rebuild that recreates fewer indexes fails them.
constexpr int kIndexCount = 27;

// The backslash escapes the underscore, which LIKE would otherwise match as any single character.
// The count comes back as text, so callers compare it with std::to_string(kIndexCount).
std::string IndexCount(CatalogueDb& db) {
  return db.Value("SELECT count(*) FROM pg_indexes WHERE indexname LIKE 'idx\\_%'");
}

TEST_F(ConvertTest, RebuildOfAnEmptyNamespace) {
  // One orphan row goes into every catalogue table, and the store holds no object behind any of
  // them. Whatever survives the rebuild therefore came from these inserts.
  ASSERT_EQ("", db_.Exec("INSERT INTO sheet (object_id, owner) VALUES ('x', 1);"
                         "INSERT INTO perm_user VALUES ('x', 1, 300, true);"
                         "INSERT INTO perm_group VALUES ('x', 1, 100, true);"
                         "INSERT INTO perm_public VALUES ('x', 100, true);"
                         "INSERT INTO tag (object_id, owner) VALUES ('t', 1);"
                         "INSERT INTO tag_sheet VALUES ('x', 't');"
                         "INSERT INTO object_shortcut VALUES (1, 'x');"
                         "INSERT INTO link VALUES ('L1', 'x', 'sheet')"));
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexAllObjects()) << AllLines();
  // link is left out of the list because its rows survive a rebuild, as checked just below.
  for (const char* table :
       {"sheet", "perm_user", "perm_group", "perm_public", "tag", "tag_sheet", "object_shortcut"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db_.Value(std::string("SELECT count(*) FROM ") + table), "0");
  }
  // Rows joins each row's columns with '|', so "L1|x|sheet" is the single row inserted above.
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"L1|x|sheet"});
  EXPECT_EQ(IndexCount(db_), std::to_string(kIndexCount));
}

// The rebuild reads every field the incremental conversion reads: a recycled spreadsheet stays
// recycled and keeps its link row.
TEST_F(ConvertTest, RebuildEqualsTheIncrementalRows) {
  // The text carries parent_id "folder-1" while the extra request members carry parent_id "p0".
  // The row check further down expects old_parent_id "folder-1", so a recycled sheet's old parent
  // comes from its text.
  ASSERT_TRUE(Create("doc", "sheet", kAlice,
                     R"({"title": "T", "recycle": true, "parent_id": "folder-1",
                         "link_id": "Lk9", "attachment": {"a": [1]}, "thumb": "th"})",
                     R"({"tag": ["t1"], "encrypt": true})",
                     R"({"acl": {"enabled": true, "vexo_group": {"3001": {"perm": "rw"}}},
                         "parent_id": "p0"})"));
  ASSERT_TRUE(Create("t1", "tag", kAlice, "{}", R"({"title": "One"})"));
  // The tagorder lists t1 first, which is why the tag row later reads position 0.
  ASSERT_TRUE(Create("a-order", "tagorder", kAlice, "{}", R"({"id": ["t1"]})"));
  ASSERT_TRUE(Create("2001_shortcut", "shortcut", kAlice, "{}", R"({"id": ["doc"]})"));
  // ConvertTest registers no plug-in, so each object reaches the catalogue only through this
  // explicit Convert.
  for (const char* id : {"doc", "t1", "a-order", "2001_shortcut"}) ASSERT_TRUE(Convert(id)) << id;
  const std::vector<std::string> incremental = Catalogue();
  // Without this delete the link row written by the incremental pass would survive the rebuild,
  // and a rebuild that writes no link row would still match.
  ASSERT_EQ("", db_.Exec("DELETE FROM link"));
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexAllObjects()) << AllLines();
  EXPECT_EQ(Catalogue(), incremental);
  EXPECT_EQ(Rows("SELECT recycle, old_parent_id, link_id, attachment FROM sheet"),
            std::vector<std::string>{R"(t|folder-1|Lk9|{"a":[1]})"});
  EXPECT_EQ(Rows("SELECT position FROM tag"), std::vector<std::string>{"0"});
}

// The schema check and the plug-in's check leave the marker; a failed rebuild keeps it, a
// successful one removes it.
TEST_F(ConvertTest, ReindexMarkerStaysUntilARebuildSucceeded) {
  {
    // The store only has to create its tables here; the block ends its lifetime before the marker
    // checks.
    TabvaleSheetSQLite store;
    ASSERT_EQ(SHEETSQLITE_OK, store.tableCreate());
  }
  ASSERT_TRUE(Create("doc", "sheet", kAlice, R"({"link_id": "Lk1"})"));
  MakeMarker();
  // With the marker present, the check asks for a rebuild (1) only for the namespace the marker
  // belongs to.
  EXPECT_EQ(zolt_drive_index_check("Tabvale"), 1);
  EXPECT_EQ(zolt_drive_index_check("Other"), 0);
  // The schema check fails while the marker exists and, as the access call confirms, leaves the
  // file in place.
  EXPECT_FALSE(ZOLTSHCheckTabvaleSchema());
  EXPECT_EQ(0, ::access(MarkerPath().c_str(), F_OK));
  // A rebuild failing in its middle (after the tables were emptied).
  ASSERT_EQ("", db_.Exec("REVOKE INSERT ON link FROM \"SpreadSheet\""));
  EXPECT_EQ(zolt_drive_index_all("Tabvale"), 1);
  EXPECT_EQ(0, ::access(MarkerPath().c_str(), F_OK));
  EXPECT_EQ(zolt_drive_index_check("Tabvale"), 1);
  ASSERT_EQ("", db_.Exec("GRANT INSERT ON link TO \"SpreadSheet\""));
  // With the grant back the rebuild returns 0, removes the marker, restores the link row from
  // doc's link_id and recreates all kIndexCount indexes.
  EXPECT_EQ(zolt_drive_index_all("Tabvale"), 0) << AllLines();
  EXPECT_NE(0, ::access(MarkerPath().c_str(), F_OK));
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk1|doc|sheet"});
  EXPECT_EQ(IndexCount(db_), std::to_string(kIndexCount));
  EXPECT_EQ(zolt_drive_index_check("Tabvale"), 0) << AllLines();
  // Unreachable: ask again later.
  ASSERT_EQ("", db_.Exec("ALTER TABLE db_version RENAME TO db_version_gone"));
  EXPECT_EQ(zolt_drive_index_check("Tabvale"), 2);
}

// Writes through the store reach the catalogue before they return, and vanish with the object.
TEST_F(IndexedTest, StoreWritesAppearChangeAndVanish) {
  // IndexedTest registered the plug-in, so the rows below exist as soon as Create returns, with no
  // Convert call.
  ASSERT_TRUE(
      Create("doc", "sheet", kAlice, R"({"title": "A", "link_id": "Lk1"})", R"({"tag": ["t1"]})"));
  EXPECT_EQ(Rows("SELECT title FROM sheet"), std::vector<std::string>{"A"}) << AllLines();
  EXPECT_EQ(Rows("SELECT * FROM tag_sheet"), std::vector<std::string>{"doc|t1"});
  ASSERT_TRUE(Set("doc", R"({"text": {"title": "B"}})"));
  EXPECT_EQ(Rows("SELECT title FROM sheet"), std::vector<std::string>{"B"});
  // Granting 2002 "rw" adds a row with perm 200, beside the row for uid 2001 at 300.
  ASSERT_TRUE(Set("doc", R"({"acl": {"enabled": true, "vexo_user": {"2002": {"perm": "rw",
                            "inherit": false}}}})"));
  EXPECT_EQ(Rows("SELECT uid, perm FROM perm_user ORDER BY uid"),
            (std::vector<std::string>{"2001|300", "2002|200"}));
  // An empty acl drops the 2002 entry while the 2001 row remains.
  ASSERT_TRUE(Set("doc", R"({"acl": {}})"));
  EXPECT_EQ(Rows("SELECT uid FROM perm_user"), std::vector<std::string>{"2001"});
  ASSERT_TRUE(Set("doc", R"({"metatext": {"tag": ["t2"]}})"));
  EXPECT_EQ(Rows("SELECT tag_object_id FROM tag_sheet"), std::vector<std::string>{"t2"});
  ASSERT_TRUE(Set("doc", R"({"text": {"recycle": true}})"));
  EXPECT_EQ(Rows("SELECT recycle FROM sheet"), std::vector<std::string>{"t"});
  // Deleting the object clears sheet, perm_user and tag_sheet, but its link row stays.
  ASSERT_TRUE(Delete("doc"));
  EXPECT_EQ(Rows("SELECT count(*) FROM sheet"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_user"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT count(*) FROM tag_sheet"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk1|doc|sheet"});
  // List writes: one hand-over of the whole list.
  ASSERT_TRUE(Create("d1", "sheet", kAlice));
  ASSERT_TRUE(Create("d2", "sheet", kBob));
  ZOLT_DRIVE_OBJECT_LIST list;
  Json::Value result;
  // The empty id from Req is replaced by an array, so one list write covers both objects.
  Json::Value r = Req("");
  r["id"] = J(R"(["d1", "d2"])");
  r["text"]["title"] = "Both";
  ASSERT_TRUE(list.Set(r, result));
  EXPECT_EQ(Rows("SELECT title FROM sheet ORDER BY object_id"),
            (std::vector<std::string>{"Both", "Both"}));
  // The text member is removed so the delete request carries only the ids.
  r.removeMember("text");
  ASSERT_TRUE(list.Delete(r, result));
  EXPECT_EQ(Rows("SELECT count(*) FROM sheet"), std::vector<std::string>{"0"});
}

// The plug-in runs inside a writer that acts as a user: it leaves the writer's effective ids and
// error stack as they were.
TEST_F(IndexedTest, WriterActingAsAUserKeepsItsState) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, R"({"title": "A"})"));
  // An error is pushed before the write, so a plug-in that cleared or added to the stack would
  // make the final comparison fail.
  ZOLTSHErrSetEx(1234, "test", 1, "the writer's own error");
  const Json::Value stack = ZOLTSHErrStackGet();
  IF_RUN_AS(kAlice, kAlice) {
    Json::Value r = Req("doc");
    r["requester"] = kAlice;
    r["text"]["title"] = "By Alice";
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_TRUE(obj.Set(r));
    // The effective ids are still alice's after Set, so the plug-in restored whatever identity it
    // took.
    EXPECT_EQ(::geteuid(), kAlice);
    EXPECT_EQ(::getegid(), kAlice);
  }
  else {
    FAIL() << "cannot act as alice";
  }
  EXPECT_EQ(ZOLTSHErrStackGet(), stack);
  EXPECT_EQ(Rows("SELECT title FROM sheet"), std::vector<std::string>{"By Alice"}) << AllLines();
}

TEST_F(IndexedTest, ZoltdriveWritesReachTheCatalogue) {
  const std::string text = root_.path("text.json");
  std::ofstream(text) << R"({"title": "From the tool", "link_id": "Tool1"})";
  // The command-line tool writes through the same store, so the registered plug-in indexes its
  // object too.
  ProgramResult r =
      RunProgram({ZOLTDRIVE_TOOL, "--root", root_.dir(), "create", "--ns", "Tabvale", "--id",
                  "tool-doc", "--owner", "2001", "--category", "sheet", "--text", text},
                 true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Rows("SELECT object_id, owner, title FROM sheet"),
            std::vector<std::string>{"tool-doc|2001|From the tool"});
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Tool1|tool-doc|sheet"});
}

// A writer killed between its commit and its indexing: zolt-drive-indexer --once brings the
// catalogue in step.
TEST_F(IndexedTest, WriterKilledAfterItsCommit) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, R"({"title": "Before"})"));
  // The connection is closed before forking so the child does not inherit a database connection
  // shared with the parent.
  ZOLTSHCloseGlobalConn();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // At the "committed" stage the child kills itself. The store change is then saved, but the
    // plug-in never runs for it.
    ZOLTDriveSetFaultHook([](const char* stage) {
      if (std::string(stage) == "committed") ::kill(::getpid(), SIGKILL);
      return true;
    });
    Set("doc", R"({"text": {"title": "After"}, "acl": {"enabled": true,
                   "public": {"perm": "ro", "inherit": false}}})");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The catalogue still shows the old title, proving the write committed without being indexed.
  EXPECT_EQ(Rows("SELECT title FROM sheet"), std::vector<std::string>{"Before"});
  ProgramResult r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Rows("SELECT title FROM sheet"), std::vector<std::string>{"After"});
  // The public "ro" grant is stored as perm 100.
  EXPECT_EQ(Rows("SELECT perm FROM perm_public"), std::vector<std::string>{"100"});
}

// The marker through the daemon: a rebuild that fails in its middle runs again.
TEST_F(IndexedTest, FailedRebuildRunsAgain) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, R"({"link_id": "Lk1"})"));
  // Removing the link row and adding a perm_user row for the object "stale" makes a successful
  // rebuild visible: the link comes back and the stale row goes.
  ASSERT_EQ("", db_.Exec("DELETE FROM link; INSERT INTO perm_user VALUES ('stale', 1, 100, true)"));
  MakeMarker();
  ASSERT_EQ("", db_.Exec("REVOKE INSERT ON link FROM \"SpreadSheet\""));
  ProgramResult r = Indexer({"--once"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The indexer prints text before a JSON object, so parsing starts at the first '{'. Here
  // "rebuilt" is 0 with exit status 1.
  EXPECT_EQ(J(r.out.substr(r.out.find('{')))["rebuilt"], 0) << r.out;
  ASSERT_EQ("", db_.Exec("GRANT INSERT ON link TO \"SpreadSheet\""));
  r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Because the failed run kept the marker, the second run rebuilds (1) and then removes the
  // marker.
  EXPECT_EQ(J(r.out.substr(r.out.find('{')))["rebuilt"], 1) << r.out;
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk1|doc|sheet"});
  EXPECT_EQ(Rows("SELECT object_id FROM perm_user"), std::vector<std::string>{"doc"});
  EXPECT_NE(0, ::access(MarkerPath().c_str(), F_OK));
}

// A random run of writes (fixed seed): the catalogue the writes left equals a full rebuild's.
TEST_F(IndexedTest, RandomWritesEqualAFullRebuild) {
  // The fixed seed makes every run take the same steps, so a failure at a traced step can be
  // reproduced.
  std::mt19937 rng(20261212);
  // pick(n) yields 0 to n-1. For example, pick(10) selects among the ten branches below, and
  // pick(0) is never reached because an empty sheets list always takes the create branch.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const unsigned owners[] = {kAlice, kBob, kCarol};
  const char* perms[] = {"ro", "rw", "owner", "bogus"};
  std::vector<std::string> sheets;
  std::map<unsigned, std::vector<std::string>> tags;
  int made = 0;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    const int what = pick(10);
    const unsigned owner = owners[pick(3)];
    // Every branch that picks from sheets runs only after this check, so the first step always
    // creates a sheet.
    if (what == 0 || sheets.empty()) {
      // Each sheet id contains an apostrophe, so a quote character passes through every SQL path
      // of the conversion.
      const std::string id = "s'" + std::to_string(made++);
      Json::Value text(Json::objectValue);
      text["title"] = "T" + std::to_string(pick(100));
      text["link_id"] = "L" + std::to_string(pick(40));
      ASSERT_TRUE(Create(id, "sheet", owner, Json::toString(text)));
      sheets.push_back(id);
    } else if (what == 1) {
      const std::string id = "tag-" + std::to_string(owner) + "-" + std::to_string(made++);
      ASSERT_TRUE(Create(id, "tag", owner, "{}", R"({"title": "x", "color": "c"})"));
      tags[owner].push_back(id);
      Json::Value order(Json::objectValue);
      order["id"] = Json::Value(Json::arrayValue);
      // Shuffling the whole list rewrites every tag's position, not only the new tag's.
      std::vector<std::string> ids = tags[owner];
      std::shuffle(ids.begin(), ids.end(), rng);
      for (const std::string& t : ids) order["id"].append(t);
      const std::string orderId = "order-" + std::to_string(owner);
      // The first tag of an owner creates that owner's tagorder object; later tags replace its
      // metatext with Set.
      if (tags[owner].size() == 1) {
        ASSERT_TRUE(Create(orderId, "tagorder", owner, "{}", Json::toString(order)));
      } else {
        ASSERT_TRUE(Set(orderId, "{\"metatext\": " + Json::toString(order) + "}"));
      }
    } else if (what == 2) {
      const std::string& id = sheets[pick(static_cast<int>(sheets.size()))];
      Json::Value acl(Json::objectValue);
      // The acl is enabled in three picks out of four.
      acl["enabled"] = pick(4) != 0;
      for (int i = 0; i < pick(3); ++i) {
        // Keys are owners' uids as text, so a repeated uid overwrites its earlier entry.
        Json::Value& e = acl["vexo_user"][std::to_string(owners[pick(3)])];
        e["perm"] = perms[pick(2)];
        e["inherit"] = pick(2) == 0;
      }
      if (pick(2) == 0) acl["vexo_group"][std::to_string(kSalesGid)]["perm"] = perms[pick(2)];
      if (pick(2) == 0) acl["public"]["perm"] = perms[pick(2)];
      Json::Value r(Json::objectValue);
      r["acl"] = acl;
      ASSERT_TRUE(Set(id, Json::toString(r))) << Json::toString(r);
    } else if (what == 3 || what == 4) {
      const std::string& id = sheets[pick(static_cast<int>(sheets.size()))];
      Json::Value r(Json::objectValue);
      r["metatext"]["tag"] = Json::Value(Json::arrayValue);
      // The names tg0 to tg4 are never created as tag objects, so these tag_sheet rows point to
      // ids with no tag row.
      for (int i = 0; i < pick(3); ++i) r["metatext"]["tag"].append("tg" + std::to_string(pick(5)));
      ASSERT_TRUE(Set(id, Json::toString(r)));
    } else if (what == 5 || what == 6) {
      const std::string& id = sheets[pick(static_cast<int>(sheets.size()))];
      Json::Value r(Json::objectValue);
      r["text"]["title"] = "N" + std::to_string(step);
      r["text"]["recycle"] = pick(2) == 0;
      r["metatext"]["encrypt"] = pick(2) == 0;
      ASSERT_TRUE(Set(id, Json::toString(r)));
    } else if (what == 7) {
      // Each owner has at most one shortcut object, named after its uid.
      const std::string id = std::to_string(owner) + "_shortcut";
      Json::Value meta(Json::objectValue);
      meta["id"] = Json::Value(Json::arrayValue);
      for (int i = 0; i < pick(4); ++i)
        meta["id"].append(sheets[pick(static_cast<int>(sheets.size()))]);
      // Set fails while the shortcut does not exist yet, and the Create then makes it with the
      // same list.
      if (!Set(id, "{\"metatext\": " + Json::toString(meta) + "}")) {
        ASSERT_TRUE(Create(id, "shortcut", owner, "{}", Json::toString(meta)));
      }
    } else {
      const size_t i = static_cast<size_t>(pick(static_cast<int>(sheets.size())));
      ASSERT_TRUE(Delete(sheets[i]));
      // The id is dropped from sheets so later steps never address a deleted object.
      sheets.erase(sheets.begin() + static_cast<long>(i));
    }
  }
  const std::vector<std::string> incremental = Catalogue();
  // Requiring more than 50 rows keeps the comparison from passing on a nearly empty catalogue.
  ASSERT_GT(incremental.size(), 50u);
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexAllObjects()) << AllLines();
  const std::vector<std::string> rebuilt = Catalogue();
  // After the rebuild the catalogue must match row for row what the 300 incremental writes left.
  EXPECT_EQ(rebuilt, incremental);
}

}  // namespace
}  // namespace zoltsh::testing

namespace zoltsh::testing {
namespace {

// The catalogue's server stopped while the store is written: the writes succeed, their changes
// wait in the journal, and once the server is back one indexer cycle brings every change in.
TEST(ConvertServer, StoppedDuringWritesThenCaughtUp) {
  // This test uses its own root and starts its own cluster instead of using the catalogue fixture.
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddSpreadSheetAccount(root.dir(), &error)) << error;
  auto cluster = [&root](const char* command) {
    return RunProgram({"/bin/bash", PGCLUSTER_SCRIPT, command, "--root", root.dir()}, true);
  };
  // The destructor stops the cluster on every way out, including a failed ASSERT that returns
  // early.
  struct Stop {
    std::function<void()> fn;
    ~Stop() { fn(); }
  } stop{[&] { cluster("stop"); }};
  ProgramResult started = cluster("start");
  ASSERT_EQ(started.status, 0) << started.out;
  ASSERT_EQ(RegisterCatalogueIndexer(root.dir()), "");
  ZOLTSHCloseGlobalConn();
  // Each call opens a new admin connection and returns any failure as a single "ERROR: " row, so a
  // mismatch shows the reason.
  auto rows = [&root](const std::string& sql) {
    std::string why;
    PgConn admin = ConnectAdmin(root.dir() + "/var/packages/Tabvale/pgsql/run", "tabvale", &why);
    std::vector<std::string> out;
    if (admin == nullptr) return std::vector<std::string>{"ERROR: " + why};
    why = PgExec(admin.get(), sql, &out);
    if (!why.empty()) return std::vector<std::string>{"ERROR: " + why};
    return out;
  };
  // Only a create sends category and owner; an update sends just the title.
  auto write = [](const std::string& id, const std::string& title, bool create) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    r["text"]["title"] = title;
    ZOLT_DRIVE_OBJECT obj;
    if (!create) return obj.Set(r);
    r["category"] = "sheet";
    r["owner"] = kAlice;
    return obj.Create(r);
  };
  ASSERT_TRUE(write("doc1", "One", true));
  EXPECT_EQ(rows("SELECT title FROM sheet"), std::vector<std::string>{"One"});
  ASSERT_EQ(cluster("stop").status, 0);
  // Both writes succeed while the server is down, so the store does not wait on the catalogue.
  ASSERT_TRUE(write("doc1", "One again", false));
  ASSERT_TRUE(write("doc2", "Two", true));
  ASSERT_EQ(cluster("start").status, 0);
  // A single --once cycle must bring in both the update and the new object.
  ProgramResult once = RunProgram({ZOLT_DRIVE_INDEXER, "--root", root.dir(), "--once"}, true);
  EXPECT_EQ(once.status, 0) << once.out;
  EXPECT_EQ(rows("SELECT object_id, title FROM sheet ORDER BY 1"),
            (std::vector<std::string>{"doc1|One again", "doc2|Two"}));
  // The connection is closed here, before the Stop destructor shuts the server down at the end of
  // the scope.
  ZOLTSHCloseGlobalConn();
}

}  // namespace
}  // namespace zoltsh::testing
