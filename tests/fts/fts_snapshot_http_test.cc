// The search follows cell changes made through the snapshot service: a real host with the
// snapshot module, whose worker writes the document and runs the Drive store's indexer (the
// catalogue and the search store) before it answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "fts/fts_index_fixture.h"
#include "fts/fts_words.h"
#include "support/host_process.h"

namespace zoltsh::testing {
namespace {

class SearchSnapshotHttp : public SearchIndexTest {
 protected:
  void SetUp() override {
    SearchIndexTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(root_.path("var/run"));
    std::ofstream(root_.path("var/run/spreadsheet_token")) << "search-token";
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), 1,
                                          std::vector<std::string>{SNAPSHOT_MODULE_PATH});
    ASSERT_GT(host_->port(), 0);
    alice_ = HostLogin(host_->port(), "alice", "pw-alice");
    ASSERT_FALSE(alice_.empty());
  }

  // One "create" batch setting cells of sh_1, as alice.
  void SetCells(const std::string& id, const std::string& changes) {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    params["commands"] = Js(R"([{"cmd": "value", "id": "sh_1", "changes": )" + changes + "}]");
    Reply r = HostCall(host_->port(), "ZOLT.Tabvale.Snapshot", "create", params, alice_);
    ASSERT_EQ(r.json["success"], true) << r.body;
  }

  std::unique_ptr<HostProcess> host_;
  std::string alice_;
};

TEST_F(SearchSnapshotHttp, ChangedCellIsFoundAtOnceAndTheOldWordNoLonger) {
  ASSERT_TRUE(CreateSheet("doc", kAlice,
                          DocText("Budget", {R"({"0":{"0":{"v":"oldword"},"1":{"v":"keeper"}}})"}),
                          R"({"acl": {"enabled": true, "vexo_group": {"3002": {"perm": "rw"}}}})"));
  ASSERT_TRUE(Finds(kBob, "oldword", "doc"));

  SetCells("doc", R"([[0, 0, "Überweisung O'Neill 한국어 3.75"]])");
  for (unsigned uid : {kAlice, kBob}) {
    SCOPED_TRACE(uid);
    EXPECT_FALSE(Finds(uid, "oldword", "doc"));
    for (const char* word :
         {"Überweisung", "über", "O'Neill", "oneill", "한국어", "한국", "3.75", "keeper"}) {
      EXPECT_TRUE(Finds(uid, word, "doc")) << word;
    }
  }
  EXPECT_FALSE(Finds(kCarol, "keeper", "doc"));
  EXPECT_EQ(Pending(), 0);
}

// Generated words written into the cells through the service: each word and prefix finds the
// spreadsheet for the owner and the group it is shared with, and for nobody else.
TEST_F(SearchSnapshotHttp, EveryWordWrittenThroughTheServiceIsFound) {
  WordMaker maker(7);
  int counter = 0;
  Generated before = Generate(maker, 1, 9, counter);
  ASSERT_TRUE(CreateSheet("gen", kAlice, before.text,
                          R"({"acl": {"enabled": true, "vexo_group": {"3002": {"perm": "ro"}}}})"));
  Json::Value changes(Json::arrayValue);
  std::vector<std::string> words;
  for (int c = 0; c < 27; ++c) {
    Json::Value number;
    const std::string word = maker.Make(c % 9, &number);
    Json::Value change(Json::arrayValue);
    change.append(c / 3);
    change.append(c % 3);
    change.append(number.isNull() ? Json::Value(word) : number);
    changes.append(change);
    words.push_back(word);
  }
  SetCells("gen", Json::toString(changes));
  const std::vector<std::string> misses = Misses("gen", words, {kAlice, kBob}, {kCarol});
  EXPECT_TRUE(misses.empty()) << misses.size() << " misses, first " << misses.front();
}

}  // namespace
}  // namespace zoltsh::testing
