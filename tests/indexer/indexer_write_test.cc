// Every kind of committed write hands its change to the namespace's plug-in before it returns,
// with the parameter the conversion dispatches on; other namespaces are not handed over.
#include <map>

#include "indexer_fixture.h"

namespace zoltsh::testing {
namespace {

using IndexerWriteTest = IndexerTest;

// The same text is both the write's acl and the param the plug-in is expected to receive, so the
// share case checks that the acl reaches the plug-in as written.
const char kAcl[] = R"({"enabled": true, "public": {}, "vexo_user": {"8": {"perm": "rw",
                     "inherit": false}}, "vexo_group": {}})";

// The members of `param` other than the times, which every Set carries.
Json::Value WithoutTimes(Json::Value param) {
  // Only an object loses its times; the "null" expected for a create, copy or category change
  // passes through untouched.
  if (param.isObject()) {
    param.removeMember("mtime");
    param.removeMember("ctime");
  }
  return param;
}

// Each case runs against a freshly made "doc" and "other", so no case sees another's changes.
struct WriteCase {
  const char* name;
  std::function<void()> write;
  // The calls expected, in order: {fn, id, param or object check}.
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
};

TEST_F(IndexerWriteTest, EachWriteHandsItsChangeOverBeforeItReturns) {
  const std::vector<WriteCase> cases = {
      {"create", [this] { Make("new", 7, R"({"title": "A"})"); }, {{"index", "new", "null"}}},
      {"set a text key",
       [this] { ASSERT_TRUE(Write("doc", R"({"text": {"sh_1": {}}})", 7)); },
       {{"index", "doc", R"({"text": {"sh_1": true}})"}}},
      {"set tags",
       [this] { ASSERT_TRUE(Write("doc", R"({"metatext": {"tag": ["t1", "t2"]}})", 7)); },
       {{"index", "doc", R"({"metatext": {"tag": ["t1", "t2"]}})"}}},
      {"remove a tag",
       [this] { ASSERT_TRUE(Write("doc", R"({"remove_tag": "t0"})", 7)); },
       {{"index", "doc", R"({"metatext": {"tag": ["t9"]}})"}}},
      {"remove a metatext key",
       [this] { ASSERT_TRUE(Write("doc", R"({"metatext": {"encrypt": null}})", 7)); },
       {{"index", "doc", R"({"metatext": {"encrypt": null}})"}}},
      {"share",
       [this] { ASSERT_TRUE(Write("doc", std::string(R"({"acl": )") + kAcl + "}", 7)); },
       {{"index", "doc", std::string(R"({"acl": )") + kAcl + "}"}}},
      {"give away",
       [this] { ASSERT_TRUE(Write("doc", R"({"owner": 9})", 7)); },
       {{"index", "doc", R"({"owner": 9, "acl": {}})"}}},
      {"move to another parent",
       [this] { ASSERT_TRUE(Write("doc", R"({"parent_id": "f2", "reset_parent_id": false})", 7)); },
       {{"index", "doc", R"({"parent_id": "f2"})"}}},
      {"into the recycle bin",
       [this] {
         // Resetting the parent empties parent_id, and the expected text also carries a parent_id
         // flag beside recycle.
         ASSERT_TRUE(Write("doc", R"({"reset_parent_id": true, "text": {"recycle": true}})", 7));
       },
       {{"index", "doc", R"({"parent_id": "", "text": {"recycle": true, "parent_id": true}})"}}},
      {"another category",
       [this] { ASSERT_TRUE(Write("doc", R"({"category": "tag"})", 7)); },
       {{"index", "doc", "null"}}},
      {"copy",
       [this] {
         // Giving the request a new_id makes the copy a new object, handed over whole (a "null"
         // param) under its own id.
         Json::Value r = Req("doc", 7);
         r["new_id"] = "copy";
         ZOLT_DRIVE_OBJECT obj;
         ASSERT_TRUE(obj.Copy(r)) << ZOLTDriveErrMsgGet();
       },
       {{"index", "copy", "null"}}},
      {"delete",
       [this] { ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req("doc", 7))); },
       {{"remove", "doc", ""}}},
      {"list set",
       [this] {
         // One list request covers both ids; the per-id result must map each to true before the
         // calls are checked.
         Json::Value r = Req("doc", 0);
         r["id"] = J(R"(["doc", "other"])");
         r["metatext"]["tag"] = J(R"(["x"])");
         Json::Value result;
         ZOLT_DRIVE_OBJECT_LIST list;
         ASSERT_TRUE(list.Set(r, result));
         ASSERT_EQ(result, J(R"({"doc": true, "other": true})"));
       },
       {{"index", "doc", R"({"metatext": {"tag": ["x"]}})"},
        {"index", "other", R"({"metatext": {"tag": ["x"]}})"}}},
      {"list delete",
       [this] {
         Json::Value r = Req("doc", 0);
         r["id"] = J(R"(["doc", "other"])");
         Json::Value result;
         ZOLT_DRIVE_OBJECT_LIST list;
         ASSERT_TRUE(list.Delete(r, result));
       },
       {{"remove", "doc", ""}, {"remove", "other", ""}}},
  };
  // Each case runs under both plug-ins; the one built with list entry points receives list writes
  // as list calls, whose lines carry the entry count as batch.
  for (const char* plugin : {ZOLT_TEST_INDEXER_PLUGIN, ZOLT_TEST_INDEXER_LISTS_PLUGIN}) {
    Configure(plugin);
    const bool lists = std::string(plugin) == ZOLT_TEST_INDEXER_LISTS_PLUGIN;
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lists ? " (plug-in with list calls)" : ""));
      // "doc" starts with tags t0 and t9 and parent f1, so removing t0 leaves ["t9"] and moving to
      // f2 is a real change.
      Make("doc", 7, R"({"title": "Doc", "sh_1": {"cells": {}}})",
           R"({"tag": ["t0", "t9"], "encrypt": false})", R"({"category": "sheet",
           "parent_id": "f1"})");
      Make("other", 7, R"({"title": "Other"})", "{}", R"({"category": "sheet"})");
      ClearCalls();
      // Taken before the write, so a remove can be compared with the object as it was; the text
      // round trip makes numbers compare as the plug-in's parsed JSON holds them.
      const Json::Value before = J(Json::toString(Show("doc")));  // numbers as text reads them

      c.write();

      const std::vector<Json::Value> calls = Calls();
      // A count mismatch stops the case here, before indexing into the expected list.
      ASSERT_EQ(calls.size(), c.calls.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        const auto& [fn, id, expected] = c.calls[i];
        const Json::Value& call = calls[i];
        EXPECT_EQ(call["fn"], fn);
        EXPECT_EQ(call["ns"], kNs);
        EXPECT_EQ(call["id"], id);
        EXPECT_EQ(call["rc"], 0);
        EXPECT_EQ(call["euid"].asUInt(), 0u);
        // Only the lists plug-in, and only for cases that expect two calls, reports batch 2; every
        // single call reports 0.
        EXPECT_EQ(call["batch"].asInt(), lists && c.calls.size() > 1 ? 2 : 0);
        if (fn == "index") {
          EXPECT_EQ(WithoutTimes(call["param"]), J(expected));
          if (call["param"].isObject()) {
            EXPECT_TRUE(call["param"]["mtime"].isIntegral());
          }
          // The plug-in found the version the write made.
          EXPECT_EQ(call["version"], Show(id)["version"]);
        } else {
          // The object as it was: its record without the text, and it rebuilds into an object.
          Json::Value expectedObject = id == "doc" ? before : Json::Value();
          // A remove carries the record, not a param; for "doc" it must equal the snapshot taken
          // before the write, less its text.
          const Json::Value& object = call["object"];
          EXPECT_EQ(object["id"], id);
          EXPECT_EQ(object["category"], "sheet");
          EXPECT_EQ(object["owner"].asUInt(), 7u);
          EXPECT_FALSE(object.isMember("text"));
          EXPECT_TRUE(call["object_rebuilt"].asBool());
          if (id == "doc") {
            expectedObject.removeMember("text");
            EXPECT_EQ(object, expectedObject);
          }
        }
      }
      // Nothing is left pending.
      EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
      // Every id any case may create is deleted, whether or not it exists, so the next case starts
      // from the same two objects.
      for (const char* id : {"doc", "other", "new", "copy"}) {
        Json::Value r = Req(id);
        ZOLT_DRIVE_OBJECT::Delete(r);
      }
    }
  }
}

// Create, set and delete in a namespace with no configured indexer must leave no call and no
// journal directory.
TEST_F(IndexerWriteTest, OtherNamespacesAreNeitherJournalledNorHandedOver) {
  Json::Value r(Json::objectValue);
  r["ns"] = "Elsewhere";
  r["id"] = "x";
  r["text"]["title"] = "X";
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Create(r));
  r.removeMember("text");
  r["metatext"]["tag"] = J(R"(["t"])");
  ASSERT_TRUE(obj.Set(r));
  ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(r));
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(JournalDir("Elsewhere")));

  // A write in kNs right after still yields exactly one call, so configuration is intact and only
  // the namespace differs.
  Make("doc", 7, R"({"title": "Doc"})");
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0]["ns"], kNs);
  // The journal is root's alone.
  struct stat st {};
  ASSERT_EQ(::stat(JournalDir().c_str(), &st), 0);
  // The journal directory must be 0700 and each file in it 0600.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& e : std::filesystem::directory_iterator(JournalDir())) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
  }
  // Without indexers.conf nothing is journalled at all.
  std::filesystem::remove(root_.path("var/packages/ZoltDrive/etc/indexers.conf"));
  // With the configuration file gone, this write adds no call and leaves nothing pending.
  ASSERT_TRUE(Write("doc", R"({"text": {"title": "Later"}})", 7));
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
}

// The tool runs as its own process; a pid differing from the test's shows the tool itself handed
// the change over.
TEST_F(IndexerWriteTest, TheToolsWritesAreHandedOverByTheToolItself) {
  const std::string text = root_.path("doc.json");
  std::ofstream(text) << R"({"title": "Made by hand", "index": {"sheets": {}}})";
  ProgramResult r = RunProgram({ZOLTDRIVE_TOOL, "--root", root_.dir(), "create", "--ns", kNs,
                                "--id", "doc", "--owner", "7", "--text", text});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Json::Value> calls = Handed();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "doc");
  // A fresh create is expected to be found at version "1".
  EXPECT_EQ(calls[0]["version"], "1");
  EXPECT_NE(calls[0]["pid"].asInt(), static_cast<int>(::getpid()));
  EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
}

// A 0666 file is refused whole, so even kNs gets no call and every namespace is journalled,
// including one that has no indexer.
TEST_F(IndexerWriteTest, ARefusedIndexersFileJournalsEverythingUntilItIsFixed) {
  // Writable by others: it names code that runs as root, so it is refused as a whole.
  WriteConf(R"({"Tabvale": {"library": ")" + std::string(ZOLT_TEST_INDEXER_PLUGIN) + R"("}})",
            0666);
  Make("doc", 7, R"({"title": "Doc"})");
  Json::Value r(Json::objectValue);
  r["ns"] = "Elsewhere";
  r["id"] = "x";
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Create(r));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Logged("indexers.conf refused"));
  EXPECT_TRUE(Cycle().confRefused);
  EXPECT_TRUE(std::filesystem::exists(JournalDir("Elsewhere")));

  // Once a valid file is back, one cycle hands over only "doc" and drops the journal of the
  // namespace without an indexer.
  Configure();
  ZOLTDriveIndexerReport report = Cycle();
  EXPECT_TRUE(report.Clean());
  std::vector<Json::Value> calls = Handed();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "doc");
  // The namespace without an indexer lost its journal.
  EXPECT_FALSE(std::filesystem::exists(JournalDir("Elsewhere")));
}

TEST_F(IndexerWriteTest, AnUnloadablePlugInLeavesChangesPendingAndTheWriteSucceeds) {
  // The library path names no file, so loading fails while writes still succeed.
  Configure(root_.path("missing.so"));
  Make("doc", 7, R"({"title": "Doc"})");
  EXPECT_TRUE(Write("doc", R"({"text": {"title": "B"}})", 7));
  EXPECT_TRUE(Logged("cannot load the indexer plug-in"));
  // Two changes pending: the create and the later write.
  EXPECT_EQ(Status()["pending"].asUInt64(), 2u);
  EXPECT_FALSE(Cycle().Clean());

  Configure();
  EXPECT_TRUE(Cycle().Clean());
  std::vector<Json::Value> calls = Handed();
  // The pending create and write merge into one whole-object change (null param), found at version
  // "2".
  ASSERT_EQ(calls.size(), 1u) << "two index changes of one object are handed over as one";
  EXPECT_EQ(calls[0]["param"], Json::Value()) << "merged with the create's whole-object change";
  EXPECT_EQ(calls[0]["version"], "2");
}

// A removed object is handed over as JSON; this checks that toJson and fromJson round-trip it
// exactly.
TEST_F(IndexerWriteTest, ARemovedObjectRebuildsFromItsJson) {
  ZOLT_DRIVE_OBJECT made = Make("doc", 7, R"({"title": "Doc"})", R"({"tag": ["a"]})",
                                R"({"category": "sheet", "acl": {"enabled": false}})");
  Json::Value json;
  made.toJson(Json::Value(), json, false);
  ZOLT_DRIVE_OBJECT rebuilt;
  ASSERT_TRUE(rebuilt.fromJson(json));
  Json::Value again;
  rebuilt.toJson(Json::Value(), again, false);
  EXPECT_EQ(again, json);
  EXPECT_EQ(rebuilt.get_owner(), 7u);
  EXPECT_EQ(rebuilt.get_ref_metatext()["tag"], J(R"(["a"])"));
  // An object lacking fields, or a non-object, is rejected.
  EXPECT_FALSE(rebuilt.fromJson(J(R"({"id": "x"})")));
  EXPECT_FALSE(rebuilt.fromJson(J(R"([1])")));
  // After the rejected texts the object still holds what the last successful fromJson gave it.
  EXPECT_EQ(rebuilt.get_ref_id(), "doc") << "a refused text leaves the object as it was";
}

}  // namespace
}  // namespace zoltsh::testing
