// Persisting editing-command batches ("ZOLT.Tabvale.Snapshot" "create") and reordering sheets
// ("ZOLT.Tabvale.Snapshot" "update") end to end: a real host with the module, the Drive store
// under a private root, documents made with the store's tool or through the library, and the
// socket.io test peer standing in for the collaboration server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/named_mutex.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"
#include "sio/sio_peer.h"
#include "snapshot/spreadsheet.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"

namespace Json {
// Values in failure messages as JSON text.
inline void PrintTo(const Value& value, std::ostream* os) { *os << toString(value); }
}  // namespace Json

namespace {

using zoltsh::testing::HostCall;
using zoltsh::testing::HostLogin;
using zoltsh::testing::HostProcess;
using zoltsh::testing::Reply;
using zoltsh::testing::RunProgram;
using zoltsh::testing::ScopedEnv;
using zoltsh::testing::SioPeer;

// Alice's uid. Both kinds of document are created with it as owner, and it already sits in the
// initial index's editors, so the editor lists the tests expect show it once, after the smaller
// uids.
constexpr unsigned kUid = 1001;
// Written to var/run/spreadsheet_token in SetUp and handed to the test peer, so the file and the
// peer carry the same value.
constexpr const char* kToken = "snapshot-create-token";
// Password of the document made by CreateProtected. Because of its space, the header case sends it
// percent-encoded as "doc%20pass", and the raw-text check searches for the plain form.
constexpr const char* kDocPassword = "doc pass";
constexpr const char* kSnapshot = "ZOLT.Tabvale.Snapshot";
constexpr const char* kSheetApi = "ZOLT.Tabvale.Snapshot.Sheet";

// Parses JSON text. A parse failure is recorded as a non-fatal test failure that shows the text,
// and the test goes on with the returned value.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// The member at a '/'-separated path ("cells/40/0/m/s"; array elements by number), null when any
// step is missing.
Json::Value At(const Json::Value& root, const std::string& path) {
  // Walks by pointer so no intermediate member is copied; only the final node is returned by
  // value.
  const Json::Value* node = &root;
  size_t start = 0;
  // The condition `<=` lets the last step after the final '/' run too: "cells/40/0" yields the
  // steps "cells", "40" and "0" and ends with start one past the size. An empty path yields one
  // empty step.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    // Only real JSON arrays such as "drawing" take the numeric branch. The row and column maps
    // under "cells" are objects keyed by strings such as "40", so they go through the member
    // lookup.
    if (node->isArray()) {
      const Json::ArrayIndex i = static_cast<Json::ArrayIndex>(std::stoul(step));
      if (i >= node->size()) return Json::Value();
      node = &(*node)[i];
    } else if (node->isObject() && node->isMember(step)) {
      node = &(*node)[step];
    } else {
      return Json::Value();
    }
    // Skips the '/' so that the next step starts on its first character.
    start = end + 1;
  }
  return *node;
}

// Every cell value ("v") of a sheet content.
std::multiset<std::string> Values(const Json::Value& sheet) {
  // A multiset so that repeated values are counted; the tests use it to show that a value occurs
  // zero times anywhere in the sheet.
  std::multiset<std::string> out;
  for (const Json::Value& row : sheet["cells"]) {
    // Skips rows that are not objects and cells without a "v", such as cells that hold only "m"
    // metadata, so only stored values are gathered.
    if (!row.isObject()) continue;
    for (const Json::Value& cell : row) {
      if (cell.isObject() && cell.isMember("v")) out.insert(cell["v"].asString());
    }
  }
  return out;
}

// The text part of the initial document: visible sheets "Data" (sh_1), "Other" (sh_2) and "Last"
// (sh_4) in that order, and the deleted sheet "Old" (sh_3). The cells of sh_1 are placed for the
// batch of the all-kinds test.
Json::Value InitialText() {
  // Row trace for the all-kinds batch: insert_row at 2 moves "gone" from 30 to 31 and "stay" from
  // 31 to 32, then remove_row at 31 deletes "gone" and brings "stay" back to 31. Row 5 ("r5") ends
  // on 6, and row 0 keeps "top".
  return J(R"({
    "title": "Budget",
    "index": {"maxIndex": 4, "order": ["sh_1", "sh_2", "sh_4"], "editors": [1001, 3],
              "schemaVersion": 1,
              "sheets": {"sh_1": {"deleted": false, "title": "Data"},
                         "sh_2": {"deleted": false, "title": "Other"},
                         "sh_3": {"deleted": true, "title": "Old"},
                         "sh_4": {"deleted": false, "title": "Last"}}},
    "sh_1": {"rowCount": 100, "colCount": 30, "cells": {
      "0": {"0": {"v": "top"}},
      "5": {"0": {"v": "r5"}},
      "30": {"0": {"v": "gone"}},
      "31": {"0": {"v": "stay"}},
      "35": {"10": {"v": "x10"}, "11": {"v": "x11"}, "25": {"v": "x25"}},
      "40": {"2": {"v": "erase"}},
      "41": {"1": {"v": "styled", "m": {"s": {"color": "red"}}}},
      "44": {"0": {"v": "keep"}, "1": {"v": "u"}},
      "50": {"0": {"v": "b"}},
      "51": {"0": {"v": "a"}}}},
    "sh_2": {"rowCount": 20, "colCount": 10},
    "sh_3": {"rowCount": 5, "colCount": 5, "cells": {"0": {"0": {"v": "old"}}}},
    "sh_4": {"rowCount": 10, "colCount": 10}
  })");
}

// Every test gets a fresh private root, the two accounts, the test peer, the environment
// variables, a host with two workers and a session for each account. Tests that need a single
// worker start a second host of their own.
class SnapshotCreateHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // "alice" is an ordinary user with kUid. "collab" has uid 0, the account that stands for the
    // collaboration server and the only one allowed to name a queue file.
    for (const auto& [name, uid] :
         {std::pair<const char*, unsigned>{"alice", kUid}, {"collab", 0}}) {
      // Accounts are added with the user tool under the private root before any host starts, so
      // the host sees them when the sessions log in.
      ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", name, "--uid",
                            std::to_string(uid), "--password", "pw"})
                    .status,
                0)
          << name;
    }
    std::filesystem::create_directories(root_.path("var/run"));
    std::filesystem::create_directories(root_.path("tmp"));  // the lock folder lives below it
    // The collaboration server's queue folder: root's alone.
    std::filesystem::create_directories(QueueDir());
    ::chmod(QueueDir().c_str(), 0700);
    std::ofstream(root_.path("var/run/spreadsheet_token")) << kToken;
    peer_ = std::make_unique<SioPeer>(kToken);
    ASSERT_GT(peer_->port(), 0);
    // Both ScopedEnv objects are created before StartHost, so the host process inherits the peer's
    // port and the 3000 ms wait limit. They stay set for the fixture's lifetime.
    port_env_ = std::make_unique<ScopedEnv>("ZOLTSH_SIO_PORT", std::to_string(peer_->port()));
    wait_env_ = std::make_unique<ScopedEnv>("ZOLTSH_SIO_WAIT_LIMIT_MS", "3000");
    host_ = StartHost(2);
    // The two sessions are kept as strings and passed as `sid` to every Call. An empty string
    // means the login failed, and setup stops there.
    alice_ = HostLogin(host_->port(), "alice", "pw");
    ASSERT_FALSE(alice_.empty());
    collab_ = HostLogin(host_->port(), "collab", "pw");
    ASSERT_FALSE(collab_.empty()) << "the collaboration server's account (uid 0) must log in";
  }

  // workers: the host's workers; with `fixed`, no more are added while they are busy.
  std::unique_ptr<HostProcess> StartHost(int workers, bool fixed = false) {
    // Without `fixed`, no --max-workers option is passed. With it, the limit equals `workers`, and
    // StartHost(1, true) gives a host whose calls all reach one worker.
    std::vector<std::string> options;
    if (fixed) options = {"--max-workers", std::to_string(workers)};
    auto host = std::make_unique<HostProcess>(
        HOST_BIN, root_.dir(), workers, std::vector<std::string>{SNAPSHOT_MODULE_PATH}, options);
    // EXPECT rather than ASSERT because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_GT(host->port(), 0);
    return host;
  }

  // The initial document as a plain object made with the store's tool.
  void CreateWithTool(const std::string& id) {
    // The initial text is written to a file under the root and passed to the store's tool with
    // --text. Tool failure ends the test, with the tool's output shown.
    const std::string file = root_.path(id + ".json");
    ASSERT_TRUE(Json::toFile(InitialText(), file));
    auto made = RunProgram({ZOLTDRIVE_BIN, "--root", root_.dir(), "create", "--ns", "Tabvale",
                            "--id", id, "--owner", std::to_string(kUid), "--text", file});
    ASSERT_EQ(made.status, 0) << made.out;
  }

  // The initial document, protected with kDocPassword, made through the library.
  void CreateProtected(const std::string& id) {
    // Here the document is built through the library instead: the index and the four sheets are
    // swapped out of the parsed text into a SpreadSheet, which leaves those members of `text`
    // null.
    Json::Value text = InitialText();
    zoltsh::SpreadSheet doc;
    doc.index.swap(text["index"]);
    for (const char* sheet : {"sh_1", "sh_2", "sh_3", "sh_4"}) doc.sheets[sheet].swap(text[sheet]);
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = kUid;
    std::string sysPass;
    // A random system password encrypts the content; the password itself is stored in the
    // metadata, encrypted with kDocPassword as Base64. Only someone who knows kDocPassword can
    // therefore recover the system password.
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass));
    req["metatext"]["encrypt"] = true;
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, kDocPassword,
                                                        req["metatext"]["password"]));
    // The sheets and index are written into req["text"] with the system password. The title is set
    // afterwards and is not one of the fields toDriveText is handed.
    doc.toDriveText(req["text"], sysPass);
    req["text"]["title"] = "Budget";
    ZOLT_DRIVE_OBJECT object;
    // On failure, the store's last error code is shown.
    ASSERT_TRUE(object.Create(req)) << ZOLTDriveErrCodeGet();
  }

  Reply Call(const std::string& api, const std::string& method, const Json::Value& params,
             const std::string& sid, int port = 0, httplib::Headers headers = {}) {
    // `port` 0 means the fixture's host; any other value targets a host started by the test. The
    // headers are moved through to HostCall.
    return HostCall(port != 0 ? port : host_->port(), api, method, params, sid, 1,
                    std::move(headers));
  }
  // "create" with the batch as "commands", as alice.
  Reply Create(const std::string& id, const Json::Value& commands, int port = 0) {
    // Sends "commands" exactly as given, so a test can pass non-array or malformed batches through
    // here as well.
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    params["commands"] = commands;
    return Call(kSnapshot, "create", params, alice_, port);
  }

  // The content "ZOLT.Tabvale.Snapshot.Sheet" "get" answers for a sheet.
  Json::Value GetSheet(const std::string& id, const std::string& sheetId,
                       const std::string& password = "") {
    // An empty `password` sends no parameter at all, so "" and "no password" cannot be told apart
    // through this helper.
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    params["sheet_id"] = sheetId;
    if (!password.empty()) params["password"] = password;
    Reply r = Call(kSheetApi, "get", params, alice_);
    Json::Value content;
    // A body that is not JSON is recorded as a failure, and the returned content is then whatever
    // the parse left.
    EXPECT_TRUE(Json::fromString(content, r.body)) << r.body;
    return content;
  }

  // The stored index and the named visible sheets of the current version, read as the system.
  std::unique_ptr<zoltsh::SpreadSheet> Stored(const std::string& id,
                                              std::initializer_list<const char*> sheets = {},
                                              const std::string& password = "") {
    // Reads as requester 0 and asks only for the index and the named sheets. The result of
    // LoadFromDrive is not checked; the tests compare what it loaded.
    auto doc = std::make_unique<zoltsh::SpreadSheet>();
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["field"]["text"]["index"] = true;
    for (const char* s : sheets) req["field"]["text"][s] = true;
    doc->LoadFromDrive(req, password);
    return doc;
  }

  // The stored versions, newest first: [{"id", "commit_msg", ...}].
  Json::Value Versions(const std::string& id) {
    // ListVersion must not return a negative value. The total it fills in is not used, and each
    // version is serialized into a newly appended element of `out`.
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int total = 0;
    EXPECT_GE(list.ListVersion(req, total), 0);
    Json::Value out(Json::arrayValue);
    for (const auto& v : list) v.toJson(Json::Value(), out.append(Json::Value()));
    return out;
  }

  // The stored text fields of the current version as they are on disk (encrypted ones as texts).
  Json::Value RawText(const std::string& id) {
    // Reads the object as requester 0 without decrypting. The protected-document test relies on
    // this to see that the index and the sheets are stored as strings.
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    ZOLT_DRIVE_OBJECT object;
    EXPECT_TRUE(object.Get(req)) << ZOLTDriveErrCodeGet();
    return object.get_ref_text();
  }

  // The "args" of the events the peer recorded with this name, waiting (up to 10 s) until there
  // are `atLeast`.
  Json::Value Events(const std::string& name, unsigned atLeast) {
    // Record returns the peer's whole log each time, so `found` is rebuilt from scratch on every
    // poll: up to 100 polls, 100 ms apart. If fewer events arrive, the shorter list is returned
    // and the caller's size check fails.
    Json::Value found(Json::arrayValue);
    for (int i = 0; i < 100; ++i) {
      found = Json::Value(Json::arrayValue);
      const Json::Value record = peer_->Record();
      for (const Json::Value& e : record["events"]) {
        if (e["event"] == name) found.append(e["args"]);
      }
      // With `atLeast` 0 this returns after the first poll, so a check for "no events" does not
      // wait.
      if (found.size() >= atLeast) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
  }

  std::string QueueDir() const { return root_.path("var/packages/Tabvale/target/queue"); }

  // A queue file with these lines.
  std::string WriteQueue(const std::string& name, std::initializer_list<std::string> lines) {
    // Each line is written with a newline, so an empty string becomes an empty line. The stream is
    // closed when `out` goes out of scope, before the caller uses the file.
    const std::string path = QueueDir() + "/" + name;
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << '\n';
    return path;
  }

  // Members are destroyed in reverse order: the hosts and the environment go before the peer, and
  // the temporary root is removed last, after everything that uses it.
  zoltsh::testing::TempRoot root_;
  std::unique_ptr<SioPeer> peer_;
  std::unique_ptr<ScopedEnv> port_env_;
  std::unique_ptr<ScopedEnv> wait_env_;
  std::unique_ptr<HostProcess> host_;
  std::string alice_;
  std::string collab_;
};

// The command names, in kind order.
const char* const kAllNames[] = {
    "value",
    "insert_row",
    "insert_col",
    "remove_row",
    "remove_col",
    "resize_row",
    "resize_col",
    "style",
    "meta",
    "merge",
    "unmerge",
    "border",
    "fix_row",
    "fix_col",
    "hide_rows",
    "show_rows",
    "hide_cols",
    "show_cols",
    "sort",
    "comment",
    "create_filter",
    "enable_filter",
    "disable_filter",
    "set_filter",
    "create_validation",
    "remove_validation",
    "create_cf",
    "remove_cf",
    "insert_image",
    "resize_image",
    "remove_image",
    "compound",
};

// A batch with every kind of command, on sh_1 and (inside the compound) on sh_2. The row and
// column changes come first; every later command addresses the rows and columns as they are after
// them (rows from 33 and columns below 10 keep their numbers).
constexpr const char* kAllKindsBatch = R"([
  {"cmd": "insert_row", "id": "sh_1", "index": 2, "amount": 1, "uid": 1001,
   "data": {"changes": [[2, 0, "ins"]],
            "format": {"style": [[2, 1, {"fg": "red"}]], "border": [[2, 1, ["t", null, null, "l"]]],
                       "comment": [[2, 2, ["ins note", 1]]],
                       "extra": [{"key": "k", "vals": [[2, 3, "kv"]]}]}}},
  {"cmd": "remove_row", "id": "sh_1", "index": 31, "amount": 1},
  {"cmd": "remove_col", "id": "sh_1", "index": 10, "amount": 1},
  {"cmd": "insert_col", "id": "sh_1", "index": 20, "amount": 2},
  {"cmd": "value", "id": "sh_1", "uid": 5,
   "changes": [[40, 0, "hello"], [40, 1, 42], [40, 2, null], [-1, 0, "bad"], [40, 3]]},
  {"cmd": "style", "id": "sh_1", "changes": [[41, 1, {"bold": true}]]},
  {"cmd": "meta", "id": "sh_1", "changes": [{"key": "link", "vals": [[40, 1, "http://x"]]}]},
  {"cmd": "border", "id": "sh_1", "overwrite": true, "changes": [[41, 0, ["t", "r", "b", "l"]]]},
  {"cmd": "resize_row", "id": "sh_1", "from": 40, "to": 41, "height": 25},
  {"cmd": "resize_col", "id": "sh_1", "from": 3, "to": 4, "width": [0, 0, 0, 120, 130]},
  {"cmd": "merge", "id": "sh_1", "range": [42, 0, 43, 1]},
  {"cmd": "merge", "id": "sh_1", "range": [44, 0, 44, 2]},
  {"cmd": "unmerge", "id": "sh_1", "range": [44, 0, 44, 2]},
  {"cmd": "fix_row", "id": "sh_1", "row": 2},
  {"cmd": "fix_col", "id": "sh_1", "col": 1},
  {"cmd": "hide_rows", "id": "sh_1", "from": 45, "to": 46},
  {"cmd": "show_rows", "id": "sh_1", "from": 46, "to": 46},
  {"cmd": "hide_cols", "id": "sh_1", "from": 5, "to": 6},
  {"cmd": "show_cols", "id": "sh_1", "from": 6, "to": 6},
  {"cmd": "sort", "id": "sh_1", "rowOrder": [1, 0], "range": [50, 0, 51, 1]},
  {"cmd": "comment", "id": "sh_1", "uid": 7,
   "changes": [[47, 0, ["note", 1700000000]], [47, 1, ["by eight", 5, 8]]]},
  {"cmd": "create_filter", "id": "sh_1", "filterId": "f1", "range": [50, 0, 60, 3]},
  {"cmd": "disable_filter", "id": "sh_1", "filterId": "f1"},
  {"cmd": "set_filter", "id": "sh_1", "filterId": "f1", "col": 1, "condition": {"while": "off"}},
  {"cmd": "enable_filter", "id": "sh_1", "filterId": "f1"},
  {"cmd": "set_filter", "id": "sh_1", "filterId": "f1", "col": 2, "condition": {"op": "eq"}},
  {"cmd": "create_validation", "id": "sh_1", "range": "A55:A57",
   "validation": {"validId": "v1", "type": "list", "list": ["a", "b"]}},
  {"cmd": "remove_validation", "id": "sh_1", "validId": "v1", "range": "A57"},
  {"cmd": "create_validation", "id": "sh_1", "range": "C55",
   "validation": {"validId": "v2", "type": "list", "list": ["c"]}},
  {"cmd": "remove_validation", "id": "sh_1", "validId": "v2", "range": "C55"},
  {"cmd": "create_cf", "id": "sh_1", "index": 0, "cf": {"cfId": "c1", "ranges": ["B1:B2"]}},
  {"cmd": "create_cf", "id": "sh_1", "index": 0, "cf": {"cfId": "c2", "ranges": ["C1"]}},
  {"cmd": "create_cf", "id": "sh_1", "index": 9, "cf": {"cfId": "c3", "ranges": ["D1"]}},
  {"cmd": "remove_cf", "id": "sh_1", "cfId": "c1"},
  {"cmd": "insert_image", "id": "sh_1", "imageId": "img1", "position": {"x": 1, "y": 2}},
  {"cmd": "insert_image", "id": "sh_1", "imageId": "img2", "position": {"x": 3, "y": 4}},
  {"cmd": "resize_image", "id": "sh_1", "imageId": "img1", "position": {"x": 5, "y": 6}},
  {"cmd": "remove_image", "id": "sh_1", "imageId": "img2", "uid": 1001},
  {"cmd": "compound", "id": "sh_1", "uid": 9, "actions": [
    {"cmd": "value", "id": "sh_2", "uid": 11, "changes": [[0, 0, "via compound"]]},
    {"cmd": "style", "id": "sh_2", "changes": [[0, 0, {"italic": true}]]}]}
])";

// Collects the "cmd" of every command, descending into the "actions" of compounds, so names that
// are only used inside a compound still count.
void CollectNames(const Json::Value& commands, std::set<std::string>& names) {
  for (const Json::Value& command : commands) {
    names.insert(command["cmd"].asString());
    if (command.isMember("actions")) CollectNames(command["actions"], names);
  }
}

// A document made with the store's tool; a batch of every kind of command sent by a normal user.
// The sheets "get" answers afterwards show the effect of each kind; the save is a new version that
// names the batch's editors, and the index's editors gained them.
TEST_F(SnapshotCreateHttp, EveryCommandKindIsAppliedAndSavedAsANewVersion) {
  // The document is made with the store's tool, so its sheets are plain objects and no password is
  // needed.
  CreateWithTool("doc");
  const Json::Value batch = J(kAllKindsBatch);
  std::set<std::string> names;
  CollectNames(batch, names);
  // The set holds each name at most once, so a count of 1 means the batch contains that kind, at
  // top level or inside the compound.
  for (const char* name : kAllNames) EXPECT_EQ(names.count(name), 1u) << "batch lacks " << name;
  // Taken before the call, because the tool's create already stored a version.
  const unsigned versionsBefore = Versions("doc").size();

  Reply r = Create("doc", batch);
  ASSERT_EQ(r.json["success"], true) << r.body;
  // A successful "create" answers with a null "data".
  EXPECT_TRUE(r.json["data"].isNull()) << r.body;

  // Column trace for sh_1 row 35: remove_col at 10 drops "x10" and moves "x11" from 11 to 10 and
  // "x25" from 25 to 24; insert_col at 20 with amount 2 then moves "x25" to 26. colCount becomes
  // 30 - 1 + 2 = 31, while rowCount stays 100 after one insert and one removal.
  const Json::Value sh1 = GetSheet("doc", "sh_1");
  const Json::Value sh2 = GetSheet("doc", "sh_2");
  // One expected effect. `sheet` points at the content "get" returned, and `path` is read with At,
  // so "null" also matches a path that does not exist at all.
  struct Effect {
    const char* kind;
    const Json::Value* sheet;
    const char* path;
    const char* expected;  // JSON text; "null" for a member that must be absent
  };
  // Other worked cases: resize_row sets heights 40 and 41 but not 39. resize_col reads width[3]
  // and width[4]. The merge over 44/0–44/2 clears "u", and unmerge does not bring it back.
  // create_cf at index 0 puts c2 before c1, index 9 appends c3, and removing c1 leaves c2 and c3.
  // The filter condition set while disabled leaves column 1 null. img2 is removed, and img1 keeps
  // its resized position.
  const Effect effects[] = {
      {"insert_row", &sh1, "cells/2/0/v", R"("ins")"},
      {"insert_row", &sh1, "cells/2/1/m/s", R"({"fg": "red"})"},
      {"insert_row", &sh1, "cells/2/1/m/b", R"(["t", null, null, "l"])"},
      {"insert_row", &sh1, "cells/2/2/m/c", R"({"c": "ins note", "t": 1, "e": 4294967295})"},
      {"insert_row", &sh1, "cells/2/3/m/k", R"("kv")"},
      {"insert_row", &sh1, "cells/0/0/v", R"("top")"},
      {"insert_row", &sh1, "cells/6/0/v", R"("r5")"},
      {"insert_row", &sh1, "cells/5/0/v", "null"},
      {"remove_row", &sh1, "cells/31/0/v", R"("stay")"},
      {"remove_row", &sh1, "rowCount", "100"},
      {"remove_col", &sh1, "cells/35/10/v", R"("x11")"},
      {"insert_col", &sh1, "cells/35/26/v", R"("x25")"},
      {"insert_col", &sh1, "colCount", "31"},
      {"value", &sh1, "cells/40/0/v", R"("hello")"},
      {"value", &sh1, "cells/40/1/v", "42"},
      {"value", &sh1, "cells/40/2/v", "null"},
      {"value", &sh1, "cells/40/3", "null"},
      {"style", &sh1, "cells/41/1/m/s", R"({"color": "red", "bold": true})"},
      {"style", &sh1, "cells/41/1/v", R"("styled")"},
      {"meta", &sh1, "cells/40/1/m/link", R"("http://x")"},
      {"border", &sh1, "cells/41/0/m/b", R"(["t", "r", "b", "l"])"},
      {"resize_row", &sh1, "rowHeights/39", "null"},
      {"resize_row", &sh1, "rowHeights/40", "25"},
      {"resize_row", &sh1, "rowHeights/41", "25"},
      {"resize_col", &sh1, "colWidths/3", "120"},
      {"resize_col", &sh1, "colWidths/4", "130"},
      {"merge", &sh1, "mergeCells", "[[42, 0, 43, 1]]"},
      {"unmerge", &sh1, "cells/44/0/v", R"("keep")"},
      {"unmerge", &sh1, "cells/44/1/v", "null"},
      {"fix_row", &sh1, "fixedRowTop", "2"},
      {"fix_col", &sh1, "fixedColumnLeft", "1"},
      {"hide_rows", &sh1, "hiddenRows/45", "true"},
      {"show_rows", &sh1, "hiddenRows/46", "null"},
      {"hide_cols", &sh1, "hiddenCols/5", "true"},
      {"show_cols", &sh1, "hiddenCols/6", "null"},
      {"sort", &sh1, "cells/50/0/v", R"("a")"},
      {"sort", &sh1, "cells/51/0/v", R"("b")"},
      {"comment", &sh1, "cells/47/0/m/c", R"({"c": "note", "t": 1700000000, "e": 7})"},
      {"comment", &sh1, "cells/47/1/m/c", R"({"c": "by eight", "t": 5, "e": 8})"},
      {"create_filter", &sh1, "filter/id", R"("f1")"},
      {"create_filter", &sh1, "filter/range", "[50, 0, 60, 3]"},
      {"enable_filter", &sh1, "filter/enabled", "true"},
      {"disable_filter", &sh1, "filter/filters/1", "null"},  // set while disabled: ignored
      {"set_filter", &sh1, "filter/filters", R"([null, null, {"op": "eq"}])"},
      {"create_validation", &sh1, "validation/v1/type", R"("list")"},
      {"remove_validation", &sh1, "validation/v1/ranges", R"(["A55:A56"])"},
      {"remove_validation", &sh1, "validation/v2", "null"},
      {"create_cf", &sh1, "cfs/0/cfId", R"("c2")"},
      {"remove_cf", &sh1, "cfs",
       R"([{"cfId": "c2", "ranges": ["C1"]}, {"cfId": "c3", "ranges": ["D1"]}])"},
      {"insert_image", &sh1, "drawing/0/type", R"("img")"},
      {"resize_image", &sh1, "drawing/0/pos", R"({"x": 5, "y": 6})"},
      {"remove_image", &sh1, "drawing",
       R"([{"type": "img", "id": "img1", "pos": {"x": 5, "y": 6}}])"},
      {"compound", &sh2, "cells/0/0", R"({"v": "via compound", "m": {"s": {"italic": true}}})"},
      {"compound", &sh2, "rowCount", "20"},
  };
  // SCOPED_TRACE labels each failure with the kind and the path, and the whole sheet is printed so
  // that a wrong neighbour can be seen.
  for (const Effect& e : effects) {
    SCOPED_TRACE(std::string(e.kind) + " " + e.path);
    EXPECT_EQ(At(*e.sheet, e.path), J(e.expected)) << Json::toString(*e.sheet);
  }
  // "gone" and "x10" were removed with their row and column, and "bad" came from a change at row
  // -1, so none of them may appear anywhere in the sheet.
  const std::multiset<std::string> values = Values(sh1);
  for (const char* removed : {"gone", "x10", "bad"})
    EXPECT_EQ(values.count(removed), 0u) << removed;

  // What "get" answered is what is stored; the sheet outside the batch and the deleted one are as
  // they were.
  auto stored = Stored("doc", {"sh_1", "sh_2", "sh_4"});
  EXPECT_EQ(stored->sheets.at("sh_1"), sh1);
  EXPECT_EQ(stored->sheets.at("sh_2"), sh2);
  const Json::Value initial = InitialText();
  EXPECT_EQ(stored->sheets.at("sh_4"), initial["sh_4"]);
  EXPECT_EQ(GetSheet("doc", "sh_3"), initial["sh_3"]);
  EXPECT_EQ(stored->GetOrder(), initial["index"]["order"]);
  EXPECT_EQ(stored->index["sheets"], initial["index"]["sheets"]);

  // Exactly one version per "create". The commit message lists, sorted and once each, the uids the
  // batch's commands carry: 5 (value), 7 (comment), 9 (compound), 11 (inside it) and 1001
  // (insert_row, remove_image).
  const Json::Value versions = Versions("doc");
  ASSERT_EQ(versions.size(), versionsBefore + 1);
  EXPECT_EQ(versions[0]["commit_msg"], J(R"({"listable": true, "editors": [5, 7, 9, 11, 1001]})"));
  // The index's editors are the union of the initial [1001, 3] and the batch's uids, sorted: [3,
  // 5, 7, 9, 11, 1001].
  EXPECT_EQ(stored->GetEditors(), J("[3, 5, 7, 9, 11, 1001]"));
  // "create" sends nothing to the collaboration server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(peer_->Record()["events"].size(), 0u);
}

// An empty or absent batch still writes the index back: editors sorted and without duplicates,
// "editors": [] in the commit message.
TEST_F(SnapshotCreateHttp, EmptyBatchSavesTheIndexWithNoEditors) {
  CreateWithTool("doc");
  // The absent "commands" and the empty array are both tried, each expected to add its own
  // version.
  for (const char* params :
       {R"({"object_id": "doc"})", R"({"object_id": "doc", "commands": []})"}) {
    SCOPED_TRACE(params);
    // Counted inside the loop, because the first case already added a version.
    const unsigned before = Versions("doc").size();
    Reply r = Call(kSnapshot, "create", J(params), alice_);
    ASSERT_EQ(r.json["success"], true) << r.body;
    const Json::Value versions = Versions("doc");
    ASSERT_EQ(versions.size(), before + 1);
    EXPECT_EQ(versions[0]["commit_msg"], J(R"({"listable": true, "editors": []})"));
    auto stored = Stored("doc", {"sh_1"});
    // The stored editors come back sorted as [3, 1001] even though the initial index lists them as
    // [1001, 3], and the sheet's content is untouched.
    EXPECT_EQ(stored->GetEditors(), J("[3, 1001]"));
    EXPECT_EQ(stored->sheets.at("sh_1"), InitialText()["sh_1"]);
  }
}

// The collaboration server (login uid 0) hands over a large batch as a queue file: one command per
// line; a line that is not JSON is skipped; the file is deleted; "commands" is not used then.
TEST_F(SnapshotCreateHttp, QueueFileOfTheCollaborationServer) {
  CreateWithTool("doc");
  // The second line lacks its closing brace, so it is not JSON. The third is one line joined from
  // two adjacent literals, a compound whose action has no uid of its own. The final "" adds an
  // empty line.
  const std::string queue = WriteQueue(
      "q1", {R"({"cmd": "value", "id": "sh_1", "uid": 21, "changes": [[70, 0, "first"]]})",
             R"({"cmd": "value", "id": "sh_1", "changes": [[70, 1, "not json"]])",
             R"({"cmd": "compound", "id": "sh_1", "uid": 22, "actions": [)"
             R"({"cmd": "value", "id": "sh_2", "changes": [[1, 1, "third"]]}]})",
             ""});
  Json::Value params(Json::objectValue);
  params["object_id"] = "doc";
  // Named here by its full path. The inline "commands" are also sent; the test checks that row 71
  // stays empty.
  params["queue_file"] = queue;
  params["commands"] = J(R"([{"cmd": "value", "id": "sh_1", "changes": [[71, 0, "inline"]]}])");
  Reply r = Call(kSnapshot, "create", params, collab_);
  ASSERT_EQ(r.json["success"], true) << r.body;
  EXPECT_FALSE(std::filesystem::exists(queue));

  const Json::Value sh1 = GetSheet("doc", "sh_1");
  EXPECT_EQ(At(sh1, "cells/70/0/v"), "first");
  EXPECT_EQ(At(sh1, "cells/70/1"), Json::Value()) << "the malformed line was skipped";
  EXPECT_EQ(At(sh1, "cells/71/0"), Json::Value()) << "the queue file replaces \"commands\"";
  EXPECT_EQ(At(GetSheet("doc", "sh_2"), "cells/1/1/v"), "third");
  // Only the uids of the applied lines appear, 21 and 22. The malformed line is skipped, and the
  // nested action carries no uid.
  EXPECT_EQ(Versions("doc")[0]["commit_msg"], J(R"({"listable": true, "editors": [21, 22]})"));
  EXPECT_EQ(Stored("doc")->GetEditors(), J("[3, 21, 22, 1001]"));
}

// Only uid 0 may name a queue file: anyone else's "queue_file" is ignored, the file left alone.
TEST_F(SnapshotCreateHttp, QueueFileOfAnotherUserIsIgnored) {
  CreateWithTool("doc");
  const std::string line = R"({"cmd": "value", "id": "sh_1", "changes": [[70, 0, "queued"]]})";
  const std::string queue = WriteQueue("q2", {line});
  Json::Value params(Json::objectValue);
  params["object_id"] = "doc";
  params["queue_file"] = queue;
  params["commands"] = J(R"([{"cmd": "value", "id": "sh_1", "changes": [[71, 0, "inline"]]}])");
  // Sent as alice rather than uid 0, so the inline commands apply and "queue_file" has no effect.
  Reply r = Call(kSnapshot, "create", params, alice_);
  ASSERT_EQ(r.json["success"], true) << r.body;
  const Json::Value sh1 = GetSheet("doc", "sh_1");
  EXPECT_EQ(At(sh1, "cells/71/0/v"), "inline");
  EXPECT_EQ(At(sh1, "cells/70/0"), Json::Value());
  ASSERT_TRUE(std::filesystem::exists(queue));
  std::ifstream in(queue);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is compared byte for byte with what WriteQueue wrote, a line and a newline, to show
  // that it was not even rewritten.
  EXPECT_EQ(content, line + "\n");
}

// A queue file is named by its name alone or by its path in the queue folder; either is read,
// applied and then deleted.
TEST_F(SnapshotCreateHttp, QueueFileByNameOrByPathInTheFolder) {
  CreateWithTool("doc");
  struct Case {
    const char* what;
    const char* file;
    bool fullPath;
  };
  const Case cases[] = {{"name", "by-name", false}, {"path", "by-path", true}};
  // Pre-incremented per case, so the cases use rows 81 and 82 and the second check cannot pass on
  // the first case's cell.
  int row = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value command = J(R"({"cmd": "value", "id": "sh_1", "changes": [[0, 0, "queued"]]})");
    command["changes"][0][0] = ++row;
    const std::string path = WriteQueue(c.file, {Json::toString(command)});
    Json::Value params(Json::objectValue);
    params["object_id"] = "doc";
    // A bare name is taken relative to the queue folder; the other case passes the absolute path
    // WriteQueue returned.
    params["queue_file"] = c.fullPath ? path : std::string(c.file);
    Reply r = Call(kSnapshot, "create", params, collab_);
    ASSERT_EQ(r.json["success"], true) << r.body;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/" + std::to_string(row) + "/0/v"), "queued");
  }
}

// A "queue_file" that is not a regular file directly in the queue folder is refused: nothing is
// read, executed, saved or deleted (not the named file, not the file a link or a NUL would have
// led to), and the worker goes on serving.
TEST_F(SnapshotCreateHttp, QueueFileOutsideTheFolderOrNotRegularIsRefusedAndKept) {
  CreateWithTool("doc");
  const std::string good = R"({"cmd": "value", "id": "sh_1", "changes": [[70, 0, "never"]]})";
  // `target` is a valid queue file inside the folder. Several refused cases lead to it through a
  // link or a NUL, and it must survive all of them.
  const std::string target = WriteQueue("target", {good});
  const std::string dir = QueueDir() + "/dir";
  std::filesystem::create_directory(dir);
  const std::string fifo = QueueDir() + "/fifo";
  // A FIFO in the folder; mkfifo comes from <sys/stat.h>.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = QueueDir() + "/link";
  std::filesystem::create_symlink(target, link);
  std::filesystem::create_directories(root_.path("elsewhere"));
  const std::string outside = root_.path("elsewhere/q");
  // A well-formed queue file outside the folder, which must neither be applied nor deleted.
  std::ofstream(outside) << good << '\n';

  struct Case {
    const char* what;
    std::string path;
    int code;
    // Only checked for paths whose part before any NUL is absolute; an empty or bare-name path is
    // never looked up on disk here.
    bool left;  // the path still exists afterwards
  };
  // The expected codes fall into two groups: the eight path-shape cases expect 1006, and the
  // missing file, directory, FIFO and link expect 1000. For the NUL cases the path reaches the
  // module with its NUL, and only the part before it is checked afterwards.
  const Case cases[] = {
      {"empty path", "", 1006, false},
      {"NUL after the name of another file", target + std::string(1, '\0') + "x", 1006, true},
      {"NUL in a bare name", std::string("target\0x", 8), 1006, false},
      {"a file outside the folder", outside, 1006, true},
      {"the folder's parent through ..", QueueDir() + "/../queue/target", 1006, true},
      {"a second slash", QueueDir() + "//target", 1006, true},
      {"a process's environment", "/proc/self/environ", 1006, true},
      {"the folder itself", QueueDir() + "/", 1006, true},
      {"missing file", QueueDir() + "/missing", 1000, false},
      {"directory", dir, 1000, true},
      {"FIFO", fifo, 1000, true},
      {"symbolic link", link, 1000, true},
  };
  // Snapshots of the versions and the index, which every refused call must leave exactly as they
  // are.
  const Json::Value versions = Versions("doc");
  const Json::Value index = Stored("doc")->index;
  // One worker, so "the next call" is served by the worker that failed.
  auto single = StartHost(1, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value params(Json::objectValue);
    params["object_id"] = "doc";
    params["queue_file"] = c.path;
    params["commands"] = J(R"([{"cmd": "value", "id": "sh_1", "changes": [[71, 0, "x"]]}])");
    // Inline "commands" come with every refused call; an unchanged version list shows that they
    // were not applied either.
    Reply r = Call(kSnapshot, "create", params, collab_, single->port());
    EXPECT_EQ(r.json["success"], false) << r.body;
    EXPECT_EQ(r.json["error"]["code"], c.code) << r.body;
    EXPECT_EQ(Versions("doc"), versions);
    EXPECT_EQ(Stored("doc")->index, index);
    // The path as far as a C string reaches: what a NUL would have led to.
    const std::string shown = c.path.substr(0, c.path.find('\0'));
    // symlink_status inspects the path itself without following a link, so for the link case the
    // link, not its target, must still exist.
    if (!shown.empty() && shown[0] == '/') {
      std::error_code ec;
      EXPECT_EQ(std::filesystem::symlink_status(shown, ec).type() !=
                    std::filesystem::file_type::not_found,
                c.left);
    }
    // Checked after every case because the link and the NUL-after-target case both lead to this
    // file.
    EXPECT_TRUE(std::filesystem::exists(target));
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/70/0"), Json::Value());

  // A queue folder that others may write is not trusted.
  ::chmod(QueueDir().c_str(), 0777);
  Json::Value params(Json::objectValue);
  params["object_id"] = "doc";
  params["queue_file"] = target;
  Reply r = Call(kSnapshot, "create", params, collab_, single->port());
  EXPECT_EQ(r.json["error"]["code"], 1000) << r.body;
  EXPECT_TRUE(std::filesystem::exists(target));
  ::chmod(QueueDir().c_str(), 0700);

  // A plain inline batch on the same single worker proves that the worker still serves after all
  // the refusals.
  r = Call(kSnapshot, "create", J(R"({"object_id": "doc", "commands": [
                       {"cmd": "value", "id": "sh_1", "changes": [[72, 0, "after"]]}]})"),
           collab_, single->port());
  ASSERT_EQ(r.json["success"], true) << r.body;
  EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/72/0/v"), "after");
}

// A queue file whose batch is not saved stays, unchanged, for the collaboration server to send
// again: when the document's lock is not obtained in time, when the document does not exist, and
// when the document cannot be read.
TEST_F(SnapshotCreateHttp, QueueFileOfAnUnsavedBatchStays) {
  CreateWithTool("doc");
  CreateProtected("secret");
  const std::string line = R"({"cmd": "value", "id": "sh_1", "changes": [[73, 0, "late"]]})";
  const std::string queue = WriteQueue("q3", {line});
  // Every call names the same queue file by bare name as uid 0; `password` nullptr sends no
  // parameter.
  auto call = [&](const char* id, const char* password) {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    params["queue_file"] = "q3";
    if (password != nullptr) params["password"] = password;
    return Call(kSnapshot, "create", params, collab_);
  };
  // Reads the whole file, so each check compares the full content with the single line written.
  auto content = [&] {
    std::ifstream in(queue);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    // The test holds the mutex named after the document, so "create" on "doc" cannot obtain it.
    // The lock lives only until the end of the block, before the later calls.
    zoltsh::utils::NamedMutex lock("doc");
    ASSERT_TRUE(lock.Acquire(0));
    Reply r = call("doc", nullptr);
    EXPECT_EQ(r.json["error"]["code"], 1000) << r.body;
    EXPECT_EQ(content(), line + "\n");
  }
  // A document that does not exist (1016), and then a protected document with a wrong password
  // (1033), must also leave the queue file in place.
  Reply r = call("missing", nullptr);
  EXPECT_EQ(r.json["error"]["code"], 1016) << r.body;
  EXPECT_EQ(content(), line + "\n");
  r = call("secret", "wrong");
  EXPECT_EQ(r.json["error"]["code"], 1033) << r.body;
  EXPECT_EQ(content(), line + "\n");

  // With the lock free and the document present, the same file is finally applied and deleted.
  r = call("doc", nullptr);
  ASSERT_EQ(r.json["success"], true) << r.body;
  EXPECT_FALSE(std::filesystem::exists(queue));
  EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/73/0/v"), "late");
}

// A protected document: the password comes as a parameter or in the extra-auth header; a wrong
// one answers 1033 and saves nothing. What is saved stays encrypted.
TEST_F(SnapshotCreateHttp, ProtectedDocumentTakesThePasswordFromParameterOrHeader) {
  CreateProtected("secret");
  // The header value is made by the host binary's "extra-auth" command from a form-encoded string.
  // Its output's last character is dropped before it is used as the header.
  auto header = [this](const std::string& plain) {
    auto made = RunProgram({HOST_BIN, "--root", root_.dir(), "extra-auth", plain});
    EXPECT_EQ(made.status, 0);
    return httplib::Headers{{"X-Extra-Auth-Params", made.out.substr(0, made.out.size() - 1)}};
  };
  const httplib::Headers right = header("password=doc%20pass");
  const httplib::Headers wrong = header("password=nope");
  struct Case {
    const char* what;
    const char* password;  // nullptr: no parameter
    const httplib::Headers* headers;
    int code;  // 0: success
  };
  // The cases fix the order of the password sources: a non-empty parameter is used even when the
  // header is right, and an empty parameter falls back to the header. No password, or only a wrong
  // one, gives 1033.
  const Case cases[] = {
      {"wrong parameter", "wrong", nullptr, 1033},
      {"no password at all", nullptr, nullptr, 1033},
      {"empty parameter, no header", "", nullptr, 1033},
      {"wrong header", nullptr, &wrong, 1033},
      {"a wrong parameter wins over the header", "wrong", &right, 1033},
      {"parameter", kDocPassword, nullptr, 0},
      {"header", nullptr, &right, 0},
      {"empty parameter takes the header", "", &right, 0},
  };
  // Each case writes its own row, starting at 80, with the case's description as the value, so a
  // success shows the row of exactly that case.
  int row = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned before = Versions("secret").size();
    Json::Value params(Json::objectValue);
    params["object_id"] = "secret";
    if (c.password != nullptr) params["password"] = c.password;
    // Every command carries uid 31, so each success lists [31] as editors and the index gains 31
    // once.
    params["commands"] = Json::Value(Json::arrayValue);
    Json::Value& command = params["commands"].append(
        J(R"({"cmd": "value", "id": "sh_1", "uid": 31, "changes": [[0, 0, "x"]]})"));
    command["changes"][0][0] = row;
    command["changes"][0][2] = c.what;
    Reply r =
        Call(kSnapshot, "create", params, alice_, 0, c.headers ? *c.headers : httplib::Headers{});
    const Json::Value versions = Versions("secret");
    if (c.code != 0) {
      EXPECT_EQ(r.json["error"]["code"], c.code) << r.body;
      EXPECT_EQ(versions.size(), before);
      // Failed cases are read back with the right password: their row must be absent, so a refused
      // call stored nothing.
      EXPECT_EQ(At(GetSheet("secret", "sh_1", kDocPassword), "cells/" + std::to_string(row)),
                Json::Value());
    } else {
      ASSERT_EQ(r.json["success"], true) << r.body;
      ASSERT_EQ(versions.size(), before + 1);
      EXPECT_EQ(versions[0]["commit_msg"], J(R"({"listable": true, "editors": [31]})"));
      EXPECT_EQ(
          At(GetSheet("secret", "sh_1", kDocPassword), "cells/" + std::to_string(row) + "/0/v"),
          c.what);
    }
    ++row;
  }
  // Stored encrypted, readable with the password.
  const Json::Value raw = RawText("secret");
  EXPECT_TRUE(raw["index"].isString());
  EXPECT_TRUE(raw["sh_1"].isString());
  EXPECT_EQ(raw["sh_1"].asString().find("doc pass"), std::string::npos);
  auto stored = Stored("secret", {"sh_1"}, kDocPassword);
  EXPECT_EQ(At(stored->sheets.at("sh_1"), "cells/0/0/v"), "top");
  // The index read with the password has gained 31 once, despite three successes.
  EXPECT_EQ(stored->GetEditors(), J("[3, 31, 1001]"));
}

// Malformed commands are logged and skipped; they neither crash the worker nor lose the valid
// commands of their batch.
TEST_F(SnapshotCreateHttp, BadCommandsDoNotLoseTheValidOnes) {
  CreateWithTool("doc");
  // Rejected here: an unknown cmd, a missing or deleted sheet, bad types for index, amount,
  // changes, overwrite, from, range, filterId, id and cmd, and a compound that contains a
  // compound, which drops its valid action too. Applied: rows 60, 62 and 63, and the compound that
  // skips 7 and "x" but runs its sh_2 action.
  const Json::Value batch = J(R"([
    {"cmd": "value", "id": "sh_1", "changes": [[60, 0, "v1"]]},
    {"cmd": "explode", "id": "sh_1", "uid": 40},
    {"cmd": "value", "id": "sh_9", "uid": 41, "changes": [[0, 0, "missing sheet"]]},
    {"cmd": "value", "id": "sh_3", "uid": 42, "changes": [[0, 0, "deleted sheet"]]},
    {"cmd": "insert_row", "id": "sh_1", "index": {}, "amount": 1},
    {"cmd": "insert_row", "id": "sh_1", "index": 0, "amount": 1e12},
    {"cmd": "remove_row", "id": "sh_1", "index": "0", "amount": 1},
    {"cmd": "value", "id": "sh_1", "changes": "A1"},
    {"cmd": "style", "id": "sh_1", "overwrite": "yes", "changes": [[60, 0, {"bold": true}]]},
    {"cmd": "hide_rows", "id": "sh_1", "from": [1], "to": 3},
    {"cmd": "merge", "id": "sh_1", "range": [1, 2, 3]},
    {"cmd": "create_filter", "id": "sh_1", "filterId": {}, "range": [0, 0, 5, 5]},
    {"cmd": "value", "id": ["sh_1"], "changes": [[61, 1, "array id"]]},
    {"cmd": 5, "id": "sh_1"},
    {"cmd": "compound", "id": "sh_1", "uid": 43, "actions": [
      {"cmd": "value", "id": "sh_1", "changes": [[61, 0, "nested"]]},
      {"cmd": "compound", "actions": [{"cmd": "value", "id": "sh_1", "changes": [[61, 2, "x"]]}]}]},
    {"cmd": "compound", "id": "sh_1", "actions": "none"},
    {"cmd": "compound", "id": "sh_1", "uid": 44, "actions": [7, "x",
      {"cmd": "value", "id": "sh_2", "changes": [[3, 3, "after junk"]]}]},
    {"cmd": "value", "id": "sh_1", "uid": "abc", "changes": [[62, 0, "v2"]]},
    {"cmd": "value", "id": "sh_1", "uid": 12, "changes": [[63, 0, "v3"]]}
  ])");
  const unsigned before = Versions("doc").size();
  Reply r = Create("doc", batch);
  ASSERT_EQ(r.json["success"], true) << r.body;

  const Json::Value sh1 = GetSheet("doc", "sh_1");
  // Row 60 holds only the value: the style command whose "overwrite" is a string was rejected.
  EXPECT_EQ(At(sh1, "cells/60/0"), J(R"({"v": "v1"})")) << "the style with a bad overwrite";
  EXPECT_EQ(At(sh1, "cells/61"), Json::Value()) << "nothing of a compound inside a compound";
  EXPECT_EQ(At(sh1, "cells/62/0/v"), "v2");
  EXPECT_EQ(At(sh1, "cells/63/0/v"), "v3");
  EXPECT_EQ(At(GetSheet("doc", "sh_2"), "cells/3/3/v"), "after junk");
  // The expected sheet is the initial one with only rows 60, 62 and 63 taken from the result. The
  // whole-sheet comparison then shows that the bad insert_row, remove_row, hide_rows, merge and
  // create_filter changed nothing.
  Json::Value unchanged = InitialText()["sh_1"];
  for (const char* row : {"60", "62", "63"}) unchanged["cells"][row] = sh1["cells"][row];
  EXPECT_EQ(sh1, unchanged) << "rejected commands changed nothing";
  EXPECT_EQ(GetSheet("doc", "sh_3"), InitialText()["sh_3"]);

  const Json::Value versions = Versions("doc");
  ASSERT_EQ(versions.size(), before + 1);
  // Only 12 and 44 are named: the uids of rejected commands (40–43) are not recorded, and the
  // applied command with uid "abc" adds none.
  EXPECT_EQ(versions[0]["commit_msg"], J(R"({"listable": true, "editors": [12, 44]})"));

  // The worker that ran the batch still serves.
  auto single = StartHost(1, true);
  r = Create("doc", J(R"([{"cmd": "value", "id": "sh_1", "changes": [[64, 0, "next"]]}])"),
             single->port());
  ASSERT_EQ(r.json["success"], true) << r.body;
  r = Create("doc", batch, single->port());
  ASSERT_EQ(r.json["success"], true) << r.body;
  r = Create("doc", J(R"([{"cmd": "value", "id": "sh_1", "changes": [[65, 0, "after"]]}])"),
             single->port());
  ASSERT_EQ(r.json["success"], true) << r.body;
  EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/65/0/v"), "after");
}

// The parameter check refuses a batch holding anything but command objects (120), before anything
// is loaded or saved.
TEST_F(SnapshotCreateHttp, CommandsThatAreNotObjectsAreRefusedByTheCheck) {
  CreateWithTool("doc");
  const Json::Value versions = Versions("doc");
  struct Case {
    const char* params;
    const char* errors;
  };
  // Each refusal names the offending parameter and why, as {"name", "reason"}. The first case
  // shows that a single non-object element rejects the valid command before it.
  const Case cases[] = {
      {R"({"object_id": "doc", "commands": [{"cmd": "value", "id": "sh_1",
           "changes": [[70, 0, "x"]]}, 5]})",
       R"({"name": "commands", "reason": "type"})"},
      {R"({"object_id": "doc", "commands": [[]]})", R"({"name": "commands", "reason": "type"})"},
      {R"({"object_id": "doc", "commands": [null]})", R"({"name": "commands", "reason": "type"})"},
      {R"({"object_id": "doc", "commands": "[]"})", R"({"name": "commands", "reason": "type"})"},
      {R"({"object_id": "doc", "commands": {"cmd": "value"}})",
       R"({"name": "commands", "reason": "type"})"},
      {R"({"object_id": "doc", "queue_file": 5})", R"({"name": "queue_file", "reason": "type"})"},
      {R"({"object_id": "doc", "password": 5})", R"({"name": "password", "reason": "type"})"},
      {R"({"commands": []})", R"({"name": "object_id", "reason": "required"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Reply r = Call(kSnapshot, "create", J(c.params), alice_);
    EXPECT_EQ(r.json["error"]["code"], 120) << r.body;
    EXPECT_EQ(r.json["error"]["errors"], J(c.errors)) << r.body;
  }
  // Code 120 means nothing was saved, not even the valid first command of the first case.
  EXPECT_EQ(Versions("doc"), versions);
  EXPECT_EQ(At(GetSheet("doc", "sh_1"), "cells/70"), Json::Value());
}

// "update" replaces the order of the visible sheets with a permutation of it, saves, and tells the
// collaboration server; anything but a permutation is refused without a version or an event.
TEST_F(SnapshotCreateHttp, UpdateReordersAndNotifies) {
  CreateWithTool("doc");
  // `order` is the stored order after the step, and `event` is the "tab" payload expected for a
  // successful step.
  struct Step {
    const char* params;
    int code;           // 0: success
    const char* order;  // stored order afterwards
    const char* event;  // the "tab" payload of a success
  };
  // Only the first, the last and the one without "order" succeed. Missing, duplicated, deleted,
  // extra and non-string entries and an unknown document are refused. A call without "order" keeps
  // the stored order and still saves, with an empty order in its event.
  const Step steps[] = {
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2", "sh_1"]})", 0,
       R"(["sh_4", "sh_2", "sh_1"])",
       R"({"cmd": "reorder", "object_id": "doc", "order": ["sh_4", "sh_2", "sh_1"]})"},
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2"]})", 1006, R"(["sh_4", "sh_2", "sh_1"])",
       nullptr},
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2", "sh_2"]})", 1006,
       R"(["sh_4", "sh_2", "sh_1"])", nullptr},
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2", "sh_3"]})", 1006,
       R"(["sh_4", "sh_2", "sh_1"])", nullptr},
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2", "sh_1", "sh_3"]})", 1006,
       R"(["sh_4", "sh_2", "sh_1"])", nullptr},
      {R"({"object_id": "doc", "order": []})", 1006, R"(["sh_4", "sh_2", "sh_1"])", nullptr},
      {R"({"object_id": "doc", "order": ["sh_4", "sh_2", 1]})", 120, R"(["sh_4", "sh_2", "sh_1"])",
       nullptr},
      {R"({"object_id": "nodoc", "order": ["sh_1"]})", 1016, R"(["sh_4", "sh_2", "sh_1"])",
       nullptr},
      {R"({"object_id": "doc"})", 0, R"(["sh_4", "sh_2", "sh_1"])",
       R"({"cmd": "reorder", "object_id": "doc", "order": []})"},
      {R"({"object_id": "doc", "order": ["sh_1", "sh_2", "sh_4"]})", 0,
       R"(["sh_1", "sh_2", "sh_4"])",
       R"({"cmd": "reorder", "object_id": "doc", "order": ["sh_1", "sh_2", "sh_4"]})"},
  };
  // Both counters are raised only for successful steps, so after each step they give the exact
  // expected number of versions and "tab" events.
  unsigned versions = Versions("doc").size();
  unsigned tabs = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.params);
    Reply r = Call(kSnapshot, "update", J(step.params), alice_);
    if (step.code == 0) {
      ASSERT_EQ(r.json["success"], true) << r.body;
      EXPECT_TRUE(r.json["data"].isNull()) << r.body;
      ++versions;
      ++tabs;
    } else {
      EXPECT_EQ(r.json["error"]["code"], step.code) << r.body;
    }
    auto stored = Stored("doc");
    EXPECT_EQ(stored->GetOrder(), J(step.order));
    // The sheet map, including the deleted sh_3, must stay as it was after every step, whether it
    // reordered or was refused.
    EXPECT_EQ(stored->index["sheets"], InitialText()["index"]["sheets"]);
    const Json::Value all = Versions("doc");
    ASSERT_EQ(all.size(), versions);
    if (step.code == 0) {
      // The commit message of a reorder names only the caller, alice.
      EXPECT_EQ(all[0]["commit_msg"], J(R"({"listable": true, "editors": [1001]})"));
    }
    const Json::Value events = Events("tab", tabs);
    // ASSERT equality rather than at-least, so an event sent by a refused step fails here.
    ASSERT_EQ(events.size(), tabs) << Json::toString(peer_->Record());
    if (step.event != nullptr) {
      // The peer records each event's "args" as an array, so the expected payload is wrapped in
      // brackets.
      EXPECT_EQ(events[tabs - 1], J(std::string("[") + step.event + "]"));
    }
  }
  // Late events of refused calls would show up here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Events("tab", tabs).size(), tabs);
}

// Several clients persist batches into one document through four workers at once, interleaved
// with sheet creations: the document's lock makes every load-change-save whole, so no batch and
// no sheet is lost.
TEST_F(SnapshotCreateHttp, ConcurrentBatchesOnOneDocumentLoseNothing) {
  CreateWithTool("doc");
  // A separate host with four workers, so the client threads really run in parallel worker
  // processes.
  auto host = StartHost(4);
  constexpr int kClients = 4;
  constexpr int kBatches = 12;
  constexpr int kSheets = 3;
  std::atomic<int> failures{0};
  // Client c writes row 60 + b, column c, with the text "c<c>b<b>" and the style "n" = b, and sets
  // column c's width to 50 + c. No two batches share a cell, so any lost load-change-save leaves a
  // missing or stale cell.
  auto client = [&](int c) {
    for (int b = 0; b < kBatches; ++b) {
      const int row = 60 + b;
      Json::Value batch(Json::arrayValue);
      Json::Value& value =
          batch.append(J(R"({"cmd": "value", "id": "sh_1", "changes": [[0, 0, 0]]})"));
      value["uid"] = 100 + c;
      value["changes"][0][0] = row;
      value["changes"][0][1] = c;
      value["changes"][0][2] = "c" + std::to_string(c) + "b" + std::to_string(b);
      Json::Value& style =
          batch.append(J(R"({"cmd": "style", "id": "sh_1", "changes": [[0, 0, {}]]})"));
      style["changes"][0][0] = row;
      style["changes"][0][1] = c;
      style["changes"][0][2]["n"] = b;
      // The placeholder width 0 is replaced: from, to and width all become the client's own column
      // and value.
      Json::Value& width = batch.append(J(R"({"cmd": "resize_col", "id": "sh_1", "width": 0})"));
      width["from"] = c;
      width["to"] = c;
      width["width"] = 50 + c;
      // Failures are counted and reported with their body, but the thread keeps going, so one
      // refusal does not hide others.
      Reply r = Create("doc", batch, host->port());
      if (r.json["success"] != true) {
        ++failures;
        ADD_FAILURE() << "client " << c << " batch " << b << ": " << r.body;
      }
    }
  };
  // Three sheet creations, 20 ms apart, interleaved with the batches on the same host; each one
  // changes the index the batches also save.
  auto creator = [&] {
    for (int s = 0; s < kSheets; ++s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Json::Value params(Json::objectValue);
      params["object_id"] = "doc";
      params["title"] = "T" + std::to_string(s);
      Reply r = Call(kSheetApi, "create", params, alice_, host->port());
      if (r.json["success"] != true) {
        ++failures;
        ADD_FAILURE() << "sheet " << s << ": " << r.body;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) threads.emplace_back(client, c);
  threads.emplace_back(creator);
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(failures.load(), 0);

  auto stored = Stored("doc", {"sh_1"});
  const Json::Value& sh1 = stored->sheets.at("sh_1");
  int lost = 0;
  for (int c = 0; c < kClients; ++c) {
    for (int b = 0; b < kBatches; ++b) {
      const std::string cell = "cells/" + std::to_string(60 + b) + "/" + std::to_string(c);
      const std::string text = "c" + std::to_string(c) + "b" + std::to_string(b);
      // Both the value and the style number must match, so a cell that a concurrent save overwrote
      // with an older copy still counts as lost.
      if (At(sh1, cell + "/v") != text || At(sh1, cell + "/m/s/n") != b) {
        ++lost;
        ADD_FAILURE() << "batch " << text << " lost: " << Json::toString(At(sh1, cell));
      }
    }
    EXPECT_EQ(At(sh1, "colWidths/" + std::to_string(c)), 50 + c);
  }
  EXPECT_EQ(lost, 0);
  for (int s = 0; s < kSheets; ++s) {
    // A title that is not valid any more is taken as the sign that the created sheet exists in the
    // stored index.
    EXPECT_FALSE(stored->IsValidSheetTitle("T" + std::to_string(s))) << "sheet T" << s << " lost";
  }
  // Three visible sheets plus the three created make six in the order, and the highest index is 4
  // + 3 = 7.
  EXPECT_EQ(stored->GetOrder().size(), 3u + kSheets);
  EXPECT_EQ(stored->GetMaxIndex(), 4 + kSheets);
  // The batches add the client uids 100 to 103; the sheet creations add no uid other than alice's
  // 1001, which is already there.
  EXPECT_EQ(stored->GetEditors(), J("[3, 100, 101, 102, 103, 1001]"));
  // One version from the tool, one per batch (4 × 12 = 48) and one per created sheet (3): 52 in
  // all.
  EXPECT_EQ(Versions("doc").size(), 1u + kClients * kBatches + kSheets);
}

}  // namespace

// Stored sheets may hold content at or past their counts, or have no counts at all (imported and
// older sheets): a row insertion at the top moves every stored row, a removal too.
TEST_F(SnapshotCreateHttp, RowChangesMoveContentStoredPastTheCounts) {
  const std::string file = root_.path("past.json");
  // sh_1 has counts of 100 rows but content at rows 99 (style only) and 100. sh_2 has no counts at
  // all and holds rows 99 to 101.
  ASSERT_TRUE(Json::toFile(J(R"({
      "index": {"maxIndex": 2, "order": ["sh_1", "sh_2"], "editors": [], "schemaVersion": 1,
                "sheets": {"sh_1": {"deleted": false, "title": "Counted"},
                           "sh_2": {"deleted": false, "title": "Uncounted"}}},
      "sh_1": {"rowCount": 100, "colCount": 30,
               "cells": {"99": {"0": {"m": {"s": {"fg": "red"}}}}, "100": {"0": {"v": "past"}}}},
      "sh_2": {"cells": {"99": {"0": {"v": "a"}}, "100": {"0": {"v": "b"}},
                         "101": {"0": {"v": "c"}}}},
      "title": "Past"})"),
                           file));
  auto made = RunProgram({ZOLTDRIVE_BIN, "--root", root_.dir(), "create", "--ns", "Tabvale", "--id",
                          "past", "--owner", std::to_string(kUid), "--text", file});
  ASSERT_EQ(made.status, 0) << made.out;

  // Inserting one row at the top must move every stored row down by one: sh_1's 99 and 100 become
  // 100 and 101, and sh_2's 99–101 become 100–102.
  Reply r = Create("past", J(R"([
      {"cmd": "insert_row", "id": "sh_1", "index": 0, "amount": 1},
      {"cmd": "insert_row", "id": "sh_2", "index": 0, "amount": 1}])"));
  ASSERT_EQ(r.json["success"], true) << r.body;
  Json::Value sh1 = GetSheet("past", "sh_1");
  EXPECT_EQ(At(sh1, "cells/100/0/m/s"), J(R"({"fg": "red"})")) << Json::toString(sh1);
  EXPECT_EQ(At(sh1, "cells/101/0/v"), "past") << Json::toString(sh1);
  // Row 99 is empty afterwards because nothing was stored in row 98 to move into it.
  EXPECT_EQ(At(sh1, "cells/99"), Json::Value()) << Json::toString(sh1);
  Json::Value sh2 = GetSheet("past", "sh_2");
  EXPECT_EQ(At(sh2, "cells/100/0/v"), "a") << Json::toString(sh2);
  EXPECT_EQ(At(sh2, "cells/101/0/v"), "b") << Json::toString(sh2);
  EXPECT_EQ(At(sh2, "cells/102/0/v"), "c") << Json::toString(sh2);

  // A removal reaching past the count removes what lies there and moves what follows.
  r = Create("past", J(R"([{"cmd": "remove_row", "id": "sh_1", "index": 100, "amount": 1}])"));
  ASSERT_EQ(r.json["success"], true) << r.body;
  sh1 = GetSheet("past", "sh_1");
  EXPECT_EQ(At(sh1, "cells/100/0/v"), "past") << Json::toString(sh1);
  EXPECT_EQ(At(sh1, "cells/101"), Json::Value()) << Json::toString(sh1);
}
