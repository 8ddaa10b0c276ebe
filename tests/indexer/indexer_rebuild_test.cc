// Full rebuilds: asked for by the namespace's reindex marker, the plug-in's check or the operator;
// run once; run again when the rebuild failed or was killed halfway, because the indexer keeps a
// marker of its own until the plug-in reported success. And the daemon itself: it catches up
// with what writers left, compacts the journal, runs once per root and stops on SIGTERM.
#include <filesystem>

#include "indexer_fixture.h"

namespace zoltsh::testing {
namespace {

class IndexerRebuildFixture : public IndexerTest {
 protected:
  std::string Marker() const { return root_.path("var/packages/Tabvale/etc/reindex"); }
  std::string OwnMarker() const { return JournalDir() + "/rebuild"; }
  void PutMarker() {
    std::filesystem::create_directories(root_.path("var/packages/Tabvale/etc"));
    std::ofstream(Marker()) << "";
  }
};

TEST_F(IndexerRebuildFixture, TheReindexMarkerAsksForOneFullRebuild) {
  Make("doc", 7, R"({"title": "Doc"})");
  PutMarker();
  ProgramResult r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0) << r.out << IndexerLog();
  EXPECT_EQ(J(r.out)["rebuilt"], 1);
  EXPECT_EQ(Handed("index_all").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Marker())) << "the request is consumed";
  EXPECT_FALSE(std::filesystem::exists(OwnMarker())) << "the rebuild finished";

  r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(CallsOf("index_all").size(), 1u) << "one request, one rebuild";
}

TEST_F(IndexerRebuildFixture, ARebuildKilledHalfwayRunsAgainBeforeAnythingElse) {
  Make("doc", 7, R"({"title": "Doc"})");
  PutMarker();
  Control("kill", "index_all");
  ProgramResult r = Indexer({"--once"});
  EXPECT_EQ(r.status, -1) << "killed inside the plug-in's rebuild";
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  EXPECT_TRUE(std::filesystem::exists(OwnMarker())) << "the indexer's own marker outlives it";
  EXPECT_TRUE(Status()["rebuild_pending"].asBool());

  // Meanwhile writers leave their changes to the indexer.
  ClearCalls();
  ASSERT_TRUE(Write("doc", R"({"text": {"title": "Later"}})", 7));
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Logged("a full rebuild of \"Tabvale\" is pending"));

  Control("kill", "");
  r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0) << r.out << IndexerLog();
  const std::vector<Json::Value> handed = Handed();
  ASSERT_GE(handed.size(), 2u);
  size_t at = 0;
  while (at < handed.size() && handed[at]["fn"] == "check") ++at;
  ASSERT_LT(at + 1, handed.size());
  EXPECT_EQ(handed[at]["fn"], "index_all");
  EXPECT_EQ(handed[at + 1]["fn"], "index") << "the pending change comes after the rebuild";
  EXPECT_EQ(handed[at + 1]["version"], "2");
  EXPECT_FALSE(std::filesystem::exists(OwnMarker()));
  EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
}

TEST_F(IndexerRebuildFixture, AFailedRebuildIsTriedAgain) {
  Control("fail", R"({"count": 1, "fn": "index_all"})");
  ProgramResult r = Indexer({"--once", "--rebuild", kNs});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(J(r.out)["rebuilds_pending"], 1);
  EXPECT_TRUE(std::filesystem::exists(OwnMarker()));
  r = Indexer({"--once"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(J(r.out)["rebuilt"], 1);
  EXPECT_EQ(CallsOf("index_all").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(OwnMarker()));
}

TEST_F(IndexerRebuildFixture, ThePlugInsCheckDecidesAtStart) {
  struct Case {
    const char* answer;
    int status;
    size_t rebuilds;
  };
  for (const Case& c : {Case{"0", 0, 0}, Case{"1", 0, 1}, Case{"7", 1, 0}}) {
    SCOPED_TRACE(c.answer);
    ClearCalls();
    Control("check", c.answer);
    ProgramResult r = Indexer({"--once"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(CallsOf("check").size(), 1u);
    EXPECT_EQ(CallsOf("index_all").size(), c.rebuilds);
  }
}

TEST_F(IndexerRebuildFixture, TheDaemonCatchesUpCompactsAndStopsOnSigterm) {
  DaemonProcess daemon(root_.dir(), {"--poll-ms", "20"});
  // Once the first one holds the root (it says so when it has started),
  // a second daemon for the same root refuses to start.
  ASSERT_TRUE(Eventually([this] {
    return IndexerLog().find("zolt-drive-indexer started") != std::string::npos;
  })) << IndexerLog();
  ProgramResult second = Indexer({"--poll-ms", "20"});
  EXPECT_EQ(second.status, 1);
  {
    SkipOwnIndexing skip;
    Make("doc", 7, R"({"title": "Doc"})");
    ASSERT_TRUE(Write("doc", R"({"metatext": {"tag": ["t"]}})", 7));
    Make("other", 7, R"({"title": "Other"})");
  }
  EXPECT_TRUE(Eventually([this] { return Handed("index").size() >= 2; })) << IndexerLog();
  EXPECT_TRUE(Eventually([this] { return Status()["pending"].asUInt64() == 0; }));
  // Once everything is handed over the journal holds nothing but an empty segment.
  EXPECT_TRUE(Eventually([this] {
    uint64_t bytes = 0;
    int segments = 0;
    for (const auto& e : std::filesystem::directory_iterator(JournalDir())) {
      if (e.path().extension() != ".jnl") continue;
      ++segments;
      bytes += e.file_size();
    }
    return segments == 1 && bytes == 0;
  }));
  // A reindex marker is noticed while running.
  PutMarker();
  EXPECT_TRUE(Eventually([this] { return !Handed("index_all").empty(); })) << IndexerLog();
  EXPECT_EQ(daemon.Stop(), 0);
  EXPECT_NE(IndexerLog().find("zolt-drive-indexer stopped"), std::string::npos);
}

}  // namespace
}  // namespace zoltsh::testing
