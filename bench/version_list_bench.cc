// The version list of a spreadsheet with 1,000 versions (as many as the Drive store keeps), a page
// of 50 listable versions, two ways in the same run:
//   BM_StoreListVersion    the store's own ZOLT_DRIVE_OBJECT_VERSION_LIST::ListVersion of that
//                          page, in this process;
//   BM_VersionListThroughHost  "ZOLT.Tabvale.Sheet.Version" "list" with the same parameters
//                          through a real zolt-webapi-host with the management module (1 worker,
//                          one client, the owner logged in): the listing, each version's JSON,
//                          the editors' names and the HTTP round trip.
// The spreadsheet: one visible sheet of a few cells; every write changes one cell; nine of ten
// versions are listable and name two editors. Reports the time per call.
//
// Figures and the command: docs/PERFORMANCE.md, "Version list".
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

constexpr unsigned kUid = 1001;
constexpr int kVersions = 1000;
constexpr int kPage = 50;
constexpr const char* kId = "doc";

// The appliance root, the users, the spreadsheet with its versions and the host, made once.
class Setup {
 public:
  Setup() {
    for (const auto& [name, uid] :
         {std::pair<const char*, unsigned>{"alice", kUid}, {"bob", 1002}}) {
      if (zoltsh::testing::RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", name, "--uid",
                                       std::to_string(uid), "--password", "pw"})
              .status != 0) {
        error_ = "cannot add the users";
        return;
      }
    }
    std::error_code ec;
    std::filesystem::create_directories(root_.path("tmp"), ec);
    if (!MakeVersions()) {
      error_ = "cannot write the versions";
      return;
    }
    host_ = std::make_unique<zoltsh::testing::HostProcess>(
        HOST_BIN, root_.dir(), 1, std::vector<std::string>{SHEET_MODULE_PATH});
    if (host_->port() <= 0) {
      error_ = "the host did not start";
      return;
    }
    sid_ = zoltsh::testing::HostLogin(host_->port(), "alice", "pw");
    if (sid_.empty()) error_ = "login refused";
  }
  const std::string& error() const { return error_; }
  int port() const { return host_->port(); }
  const std::string& sid() const { return sid_; }

 private:
  static bool MakeVersions() {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = kId;
    req["requester"] = 0;
    req["owner"] = kUid;
    Json::fromString(req["text"], R"({"title": "Bench",
        "index": {"maxIndex": 1, "order": ["sh_1"], "editors": [1001], "schemaVersion": 1,
                  "sheets": {"sh_1": {"deleted": false, "title": "Data"}}},
        "sh_1": {"rowCount": 100, "colCount": 30, "cells": {"0": {"0": {"v": "Name"}}}}})");
    ZOLT_DRIVE_OBJECT object;
    if (!object.Create(req)) return false;
    req.removeMember("owner");
    for (int n = 2; n <= kVersions; ++n) {
      req["text"]["sh_1"]["cells"]["1"]["0"]["v"] = n;
      req["commit_msg"]["listable"] = n % 10 != 0;
      req["commit_msg"]["editors"] = Json::Value(Json::arrayValue);
      req["commit_msg"]["editors"].append(kUid);
      req["commit_msg"]["editors"].append(1002);
      if (!object.Set(req)) return false;
    }
    return true;
  }

  zoltsh::testing::TempRoot root_;
  std::unique_ptr<zoltsh::testing::HostProcess> host_;
  std::string sid_;
  std::string error_;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

Json::Value PageParams() {
  Json::Value params(Json::objectValue);
  params["object_id"] = kId;
  params["filter"]["listable"] = true;
  params["offset"] = 0;
  params["limit"] = kPage;
  return params;
}

void BM_StoreListVersion(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  Json::Value request = PageParams();
  request["ns"] = "Tabvale";
  request["id"] = kId;
  request["requester"] = kUid;
  for (auto _ : state) {
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int total = 0, listable = 0;
    if (list.ListVersion(request, total, listable) != kPage || total != kVersions) {
      state.SkipWithError("the store listed something else");
      return;
    }
    benchmark::DoNotOptimize(list.size());
  }
}
BENCHMARK(BM_StoreListVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VersionListThroughHost(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  const Json::Value params = PageParams();
  for (auto _ : state) {
    zoltsh::testing::Reply r = zoltsh::testing::HostCall(setup.port(), "ZOLT.Tabvale.Sheet.Version",
                                                         "list", params, setup.sid());
    if (!r.json["success"].asBool() || r.json["data"]["count"] != kPage) {
      state.SkipWithError(("the list failed: " + r.body).c_str());
      return;
    }
  }
}
BENCHMARK(BM_VersionListThroughHost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
