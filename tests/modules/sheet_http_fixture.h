// Test support for the management module end to end: a private appliance root with its own
// catalogue database (cloned from the test cluster's template) and the indexer registered, users
// alice (1001, group "team"), bob (1002, group "team"), carol (1003) and the collaboration
// server's account (uid 0), the socket.io test peer standing in for the collaboration server, and
// a real host with the management and snapshot modules.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json_text.h"
#include "sio/sio_peer.h"
#include "support/catalogue_db.h"
#include "support/catalogue_indexer.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace zoltsh::testing {

inline constexpr const char* kSheetApi = "ZOLT.Tabvale.Sheet";
inline constexpr const char* kEncryptApi = "ZOLT.Tabvale.Sheet.Encrypt";
inline constexpr unsigned kAliceUid = 1001;
inline constexpr unsigned kBobUid = 1002;
inline constexpr unsigned kCarolUid = 1003;

// JSON text to a value (a failed parse fails the test).
inline Json::Value SheetJson(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

class SheetHttpFixture : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "sheet-http-token";

  void SetUp() override {
    ASSERT_TRUE(db_.ok()) << db_.error();
    std::string error;
    ASSERT_TRUE(AddSpreadSheetAccount(root_.dir(), &error)) << error;
    ASSERT_EQ(RegisterCatalogueIndexer(root_.dir()), "");
    struct NewUser {
      const char* name;
      unsigned uid;
      const char* group;
    };
    for (const NewUser& u : {NewUser{"alice", kAliceUid, "team"}, NewUser{"bob", kBobUid, "team"},
                             NewUser{"carol", kCarolUid, nullptr}, NewUser{"collab", 0, nullptr}}) {
      std::vector<std::string> args{ZOLTUSER_BIN, "--root", root_.dir(), "add", u.name, "--uid",
                                    std::to_string(u.uid), "--password", "pw"};
      if (u.group != nullptr) args.insert(args.end(), {"--group", u.group});
      ASSERT_EQ(RunProgram(args).status, 0) << u.name;
    }
    std::filesystem::create_directories(root_.path("var/run"));
    std::filesystem::create_directories(root_.path("tmp"));
    std::ofstream(root_.path("var/run/spreadsheet_token")) << kToken;
    peer_ = std::make_unique<SioPeer>(kToken);
    ASSERT_GT(peer_->port(), 0);
    portEnv_ = std::make_unique<ScopedEnv>("ZOLTSH_SIO_PORT", std::to_string(peer_->port()));
    waitEnv_ = std::make_unique<ScopedEnv>("ZOLTSH_SIO_WAIT_LIMIT_MS", "3000");
    StartHost();
    for (const char* name : {"alice", "bob", "carol"}) {
      sids_[name] = HostLogin(host_->port(), name, "pw");
      ASSERT_FALSE(sids_[name].empty()) << name;
    }
  }

  // (Re)starts the host with the management and snapshot modules.
  void StartHost(int workers = 2, const std::vector<std::string>& options = {}) {
    host_.reset();
    host_ = std::make_unique<HostProcess>(
        HOST_BIN, root_.dir(), workers,
        std::vector<std::string>{SHEET_MODULE_PATH, SNAPSHOT_MODULE_PATH}, options);
    ASSERT_GT(host_->port(), 0);
  }

  // The session of "alice", "bob" or "carol"; "" for a caller without a session.
  std::string Sid(const std::string& user) const {
    auto it = sids_.find(user);
    return it == sids_.end() ? "" : it->second;
  }

  // Calls api/method as `user` ("" without a session) with the parameters as JSON text.
  Reply CallApi(const std::string& user, const std::string& api, const std::string& method,
                const std::string& params) {
    return HostCall(host_->port(), api, method, SheetJson(params), Sid(user));
  }
  Reply Call(const std::string& user, const std::string& method, const std::string& params) {
    return CallApi(user, kSheetApi, method, params);
  }

  // The events named `event` that the peer received, each its argument array, once at least
  // `atLeast` arrived or after `waitMs`.
  Json::Value PeerEvents(const std::string& event, unsigned atLeast = 1, int waitMs = 5000) {
    Json::Value found(Json::arrayValue);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      found = Json::Value(Json::arrayValue);
      const Json::Value record = peer_->Record();
      for (const Json::Value& e : record["events"]) {
        if (e["event"] == event) found.append(e["args"]);
      }
      if (found.size() >= atLeast || std::chrono::steady_clock::now() >= until) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Every event name the peer received, in order.
  std::vector<std::string> PeerEventNames() {
    std::vector<std::string> names;
    const Json::Value record = peer_->Record();
    for (const Json::Value& e : record["events"]) names.push_back(e["event"].asString());
    return names;
  }

  TempRoot root_;
  CatalogueDb db_{root_.dir()};
  std::unique_ptr<SioPeer> peer_;
  std::unique_ptr<ScopedEnv> portEnv_;
  std::unique_ptr<ScopedEnv> waitEnv_;
  std::unique_ptr<HostProcess> host_;
  std::map<std::string, std::string> sids_;
};

}  // namespace zoltsh::testing
