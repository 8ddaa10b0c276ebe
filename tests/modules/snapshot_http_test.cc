// The snapshot module through a real host and HTTP, as the collaboration server calls it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/json_text.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::HostCall;
using zoltsh::testing::HostLogin;
using zoltsh::testing::HostProcess;
using zoltsh::testing::Reply;
using zoltsh::testing::RunProgram;

// Each test gets its own temporary root with one account, a host running only the snapshot module,
// and a session logged in as that account.
class SnapshotHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The account must exist in the root before the host starts, or the login in this method
    // fails.
    ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "collab", "--uid", "0",
                          "--password", "pw"})
                  .status,
              0);
    // Two workers and the snapshot module alone; a port of zero or less means the host did not
    // come up.
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), 2,
                                          std::vector<std::string>{SNAPSHOT_MODULE_PATH});
    ASSERT_GT(host_->port(), 0);
    sid_ = HostLogin(host_->port(), "collab", "pw");
    ASSERT_FALSE(sid_.empty());
  }

  // A parse failure of `params` is reported, yet the call is still sent with whatever `p` then
  // holds.
  Reply Call(const std::string& api, const std::string& method, const char* params) {
    Json::Value p;
    EXPECT_TRUE(Json::fromString(p, params));
    return HostCall(host_->port(), api, method, p, sid_);
  }

  zoltsh::testing::TempRoot root_;
  std::unique_ptr<HostProcess> host_;
  std::string sid_;
};

TEST_F(SnapshotHttp, ParameterErrorsAnswer120WithNameAndReason) {
  Reply r = Call("ZOLT.Tabvale.Snapshot", "create", "{}");
  // The whole answer is compared as text, so any extra member, such as "data", fails the check.
  EXPECT_EQ(Json::toString(r.json),
            R"({"error":{"code":120,"errors":{"name":"object_id","reason":"required"}},)"
            R"("success":false})");
  // "pos" given as a string: the check names the field and gives "type" as the reason.
  r = Call("ZOLT.Tabvale.Snapshot.Sheet", "recover",
           R"({"object_id":"d","sheet_id":"s","pos":"x"})");
  EXPECT_EQ(Json::toString(r.json["error"]),
            R"({"code":120,"errors":{"name":"pos","reason":"type"}})");
}

TEST_F(SnapshotHttp, AFailingMethodAnswersWithTheDriveDetail) {
  // A document that does not exist: the store's "not found" in the detail.
  Reply r = Call("ZOLT.Tabvale.Snapshot.Editor", "list", R"({"object_id":"d"})");
  EXPECT_EQ(r.json["success"], false) << r.body;
  EXPECT_EQ(r.json["error"]["code"], 1016) << r.body;
  // The module's own code is 1016; the store's code sits beside it under "zoltdrive".
  EXPECT_EQ(r.json["error"]["errors"]["zoltdrive"], 1007) << r.body;
}

TEST_F(SnapshotHttp, UnknownMethodAndVersion) {
  Reply r = Call("ZOLT.Tabvale.Snapshot", "explode", R"({"object_id":"d"})");
  EXPECT_EQ(r.json["error"]["code"], 103) << r.body;
  Json::Value p(Json::objectValue);
  p["object_id"] = "d";
  // The same valid call, but with 2 as the last argument of HostCall, answers 104 instead of being
  // served.
  r = HostCall(host_->port(), "ZOLT.Tabvale.Snapshot", "create", p, sid_, 2);
  EXPECT_EQ(r.json["error"]["code"], 104) << r.body;
}

}  // namespace
