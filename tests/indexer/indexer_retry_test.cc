// A change whose hand-over fails stays pending and is retried with back-off until it succeeds;
// it holds back the later changes of its own object only. Writers that cannot index (busy lock,
// a write from inside a plug-in call) leave their change to the indexer; the write succeeds.
#include <fcntl.h>

#include "core/zolt_file_lock.h"
#include "indexer_fixture.h"

namespace zoltsh::testing {
namespace {

using IndexerRetryTest = IndexerTest;

// Three failures, then a success: the write itself succeeds, the writer makes the first attempt,
// and the daemon makes the other three.
TEST_F(IndexerRetryTest, AFailedChangeIsRetriedWithBackOffUntilItSucceeds) {
  Control("fail", R"({"count": 3})");
  Make("doc", 7, R"({"title": "Doc"})");  // the write succeeds, its indexing does not
  EXPECT_TRUE(ZOLTDriveIDIsExist(kNs, "doc"));
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0]["rc"], 1);
  EXPECT_EQ(Status()["pending"].asUInt64(), 1u);
  // The writer's own failed attempt already sets the first retry at retry_min_ms, which Configure
  // sets to 50.
  EXPECT_TRUE(Logged("(change 1) left pending: the plug-in returned 1; retry in 50 ms"));

  // Polling every 20 ms, well under the back-offs, so the gaps between calls show the back-off
  // rather than the poll.
  DaemonProcess daemon(root_.dir(), {"--poll-ms", "20"});
  EXPECT_TRUE(Eventually([this] { return !Handed("index").empty(); })) << IndexerLog();
  EXPECT_EQ(daemon.Stop(), 0);

  const std::vector<Json::Value> calls = CallsOf("index");
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i]["fn"], "index");
    EXPECT_EQ(calls[i]["id"], "doc");
    EXPECT_EQ(calls[i]["rc"], i < 3 ? 1 : 0);
    if (i == 0) continue;
    // Each retry came no sooner than its back-off: 50, 100, 200 ms (retry_min_ms doubling).
    const long long gap = calls[i]["ms"].asInt64() - calls[i - 1]["ms"].asInt64();
    // For i = 1 the gap must be at least 50 ms, for i = 2 at least 100, for i = 3 at least 200;
    // retry_max_ms of 400 is never reached here.
    EXPECT_GE(gap, 50LL << (i - 1));
  }
  EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
  EXPECT_NE(IndexerLog().find("handed over after 3 failed attempts"), std::string::npos)
      << IndexerLog();
}

// Run once with each test plug-in, so the hold on one object is checked both for single calls and
// for list calls.
TEST_F(IndexerRetryTest, AFailingObjectHoldsBackOnlyItsOwnLaterChanges) {
  for (const char* plugin : {ZOLT_TEST_INDEXER_PLUGIN, ZOLT_TEST_INDEXER_LISTS_PLUGIN}) {
    SCOPED_TRACE(plugin);
    Configure(plugin);
    ClearCalls();
    // A count of -1 with an id keeps calls for "bad" failing until the control file is removed,
    // while "good" passes.
    Control("fail", R"({"count": -1, "id": "bad"})");
    Make("bad", 7, R"({"title": "Bad"})");
    Make("good", 7, R"({"title": "Good"})");
    ASSERT_TRUE(Write("bad", R"({"metatext": {"tag": ["t1"]}})", 7));
    ASSERT_TRUE(Write("good", R"({"metatext": {"tag": ["t1"]}})", 7));
    ASSERT_TRUE(Write("bad", R"({"acl": {"enabled": true, "public": {"perm": "ro"}}})", 7));

    // The good object's changes went through at once; the bad one's later changes were not even
    // tried while its first one is pending.
    std::vector<Json::Value> handed = Handed();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0]["id"], "good");
    EXPECT_EQ(handed[1]["id"], "good");
    EXPECT_EQ(handed[1]["version"], "2");
    size_t badCalls = 0;
    for (const Json::Value& c : Calls()) badCalls += c["id"] == "bad";
    EXPECT_EQ(badCalls, 1u);
    // The create, tag set and acl set of "bad" collapse into one pending change, which is why only
    // one call for "bad" was made.
    EXPECT_EQ(Status()["pending"].asUInt64(), 1u) << "the waiting changes merged into one";

    // This cycle tries "bad" again and it fails again, so the report counts it as both failed and
    // still pending.
    ZOLTDriveIndexerReport report = Cycle();
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.pending, 1);
    EXPECT_FALSE(report.Clean());

    Control("fail", "");
    ClearCalls();
    report = Cycle();
    EXPECT_TRUE(report.Clean());
    handed = Handed();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["id"], "bad");
    // The merged change keeps the create's null param, standing for the whole object, and carries
    // version 3, after create, tag set and acl set.
    EXPECT_EQ(handed[0]["param"], Json::Value()) << "merged with the create's whole-object change";
    EXPECT_EQ(handed[0]["version"], "3");
    EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
    ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req("bad")));
    ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req("good")));
  }
}

// The lists plug-in records its batch call as one line per object, with batch 3. After that call
// fails once, each object is handed over alone (batch 0), in the same order.
TEST_F(IndexerRetryTest, AFailedListCallIsHandedOverOneByOne) {
  Configure(ZOLT_TEST_INDEXER_LISTS_PLUGIN);
  for (const char* id : {"a", "b", "c"}) Make(id, 7, R"({"title": "T"})");
  ClearCalls();
  Control("fail", R"({"count": 1, "fn": "index_objects"})");
  Json::Value r = Req("a");
  r["id"] = J(R"(["a", "b", "c"])");
  r["metatext"]["tag"] = J(R"(["t"])");
  Json::Value result;
  ZOLT_DRIVE_OBJECT_LIST list;
  ASSERT_TRUE(list.Set(r, result));
  const std::vector<Json::Value> calls = Calls();
  ASSERT_EQ(calls.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i]["batch"], 3);
    EXPECT_EQ(calls[i]["rc"], 1);
    EXPECT_EQ(calls[i + 3]["batch"], 0);
    EXPECT_EQ(calls[i + 3]["rc"], 0);
    EXPECT_EQ(calls[i + 3]["id"], calls[i]["id"]);
  }
  EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
}

TEST_F(IndexerRetryTest, ABusyIndexingLockLeavesTheChangeToTheIndexer) {
  Configure(ZOLT_TEST_INDEXER_PLUGIN, R"({"writer_wait_ms": 100})");
  Make("doc", 7, R"({"title": "Doc"})");
  ClearCalls();
  // Holding the journal's index.lock here makes the writer's bounded wait, writer_wait_ms of 100,
  // run out, so it leaves its change pending.
  const int held = ZOLTFileLockTimed(JournalDir() + "/index.lock", 1000000);
  ASSERT_GE(held, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Write("doc", R"({"text": {"title": "B"}})", 7));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5)) << "the writer's wait is bounded";
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Logged("was not granted within 100 ms"));
  EXPECT_EQ(Status()["pending"].asUInt64(), 1u);
  // The lock is released before the cycle that must hand over the version-2 change.
  ZOLTFileLockUnlock(held);
  ::close(held);

  EXPECT_TRUE(Cycle().Clean());
  ASSERT_EQ(Handed().size(), 1u);
  EXPECT_EQ(Handed()[0]["version"], "2");
}

// While indexing "doc", the plug-in writes to "target". That nested write is published, but its
// change is left for the indexer.
TEST_F(IndexerRetryTest, AWriteFromInsideAPlugInCallIsLeftToTheIndexer) {
  Make("target", 7, R"({"title": "Target"})");
  ClearCalls();
  Control("write_on_index", "target");
  Make("doc", 7, R"({"title": "Doc"})");
  std::vector<Json::Value> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "doc");
  EXPECT_TRUE(calls[0]["nested_write"].asBool());
  EXPECT_EQ(Show("target")["metatext"]["touched_by"], "doc");
  // The one pending change is the nested write to "target"; the call for "doc" itself succeeded.
  EXPECT_EQ(Status()["pending"].asUInt64(), 1u);

  Control("write_on_index", "");
  EXPECT_TRUE(Cycle().Clean());
  calls = Handed();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["id"], "target");
  // Only the field that the nested write changed is passed as param.
  EXPECT_EQ(calls[1]["param"]["metatext"], J(R"({"touched_by": "doc"})"));
}

}  // namespace
}  // namespace zoltsh::testing
