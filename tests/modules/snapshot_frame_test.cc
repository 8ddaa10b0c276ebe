// The snapshot module's frame, loaded as the host loads it: tables, parameter checks, the error
// answer of a failing method, a queue file kept through a failed save, and the password of the
// extra-auth line.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "common/extra_auth.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "drive/drive_error.h"
#include "drive/drive_fault.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "snapshot/spreadsheet.h"
#include "support/temp_root.h"
#include "webapi/cgi.h"
#include "webapi/webapi.h"

namespace {

// Loads the snapshot module once per suite with dlopen and reaches its exported tables and
// functions through dlsym, as a host would, then drives them with hand-built requests and
// responses. SnapshotFrame holds the shared module handle. Table and CheckTable call the module's
// getters, and Handler and Check scan those rows for a name, method and version-1 match. Request
// turns JSON text into a version-1 request for user root. The Drive-backed tests build a document
// under a fresh TempRoot and reset the error stack and Drive error code at the end so later tests
// start from the same state, while ExtraAuthHeader checks password decoding from an encrypted
// environment header.
struct DlCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

class SnapshotFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here with dlerror
    // text instead of at its first call. RTLD_LOCAL keeps the module's symbols out of the global
    // namespace, so every lookup goes through this handle.
    module_.reset(dlopen(SNAPSHOT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() { module_.reset(); }

  template <typename T>
  static T Symbol(const char* name) {
    // A missing symbol is recorded as a non-fatal failure and comes back as a null pointer cast to
    // T, so the test keeps running.
    void* sym = dlsym(module_.get(), name);
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<T>(sym);
  }
  static const ZOLT::APIHandlerInfo* Table() {
    return Symbol<const ZOLT::APIHandlerInfo* (*)()>("GetAPITable")();
  }
  static const ZOLT::APICheckHandlerInfo* CheckTable() {
    return Symbol<const ZOLT::APICheckHandlerInfo* (*)()>("GetAPICheckTable")();
  }
  static ZOLT::APICheckHandler Check(const std::string& api, const std::string& method) {
    // Both tables end with a row whose szName is null. Only a row matching name, method and
    // version 1 counts, and the first such row wins.
    for (const auto* row = CheckTable(); row->szName != nullptr; ++row) {
      if (api == row->szName && method == row->szMethod && row->version == 1) return row->check;
    }
    // Non-fatal, so the caller receives a null check function for an absent row.
    ADD_FAILURE() << "no check row " << api << " " << method;
    return nullptr;
  }
  static ZOLT::APIHandler Handler(const std::string& api, const std::string& method) {
    for (const auto* row = Table(); row->szName != nullptr; ++row) {
      if (api == row->szName && method == row->szMethod && row->version == 1) return row->handler;
    }
    ADD_FAILURE() << "no row " << api << " " << method;
    return nullptr;
  }
  static ZOLT::APIRequest Request(const std::string& api, const std::string& method,
                                  const char* params) {
    Json::Value p;
    EXPECT_TRUE(Json::fromString(p, params)) << params;
    // The params value is moved into the request, so each call builds its own fresh parameter
    // object.
    return ZOLT::APIRequest(api, 1, method, std::move(p), 0, "root");
  }

  // Shared by every test in the suite; resetting it runs DlCloser, which calls dlclose on the
  // handle.
  static std::unique_ptr<void, DlCloser> module_;
};
std::unique_ptr<void, DlCloser> SnapshotFrame::module_;

// Both tables must describe the same methods. Comparing them as sets ignores row order, yet the
// first handler row and the eighth check row are pinned by position.
TEST_F(SnapshotFrame, TablesListTheSameTenMethods) {
  std::set<std::string> methods, checks;
  for (const auto* row = Table(); row->szName != nullptr; ++row) {
    EXPECT_EQ(row->version, 1);
    EXPECT_NE(row->handler, nullptr);
    methods.insert(std::string(row->szName) + " " + row->szMethod);
  }
  for (const auto* row = CheckTable(); row->szName != nullptr; ++row) {
    EXPECT_EQ(row->reserved1, 0);
    EXPECT_EQ(row->reserved2, 0);
    checks.insert(std::string(row->szName) + " " + row->szMethod);
  }
  // Duplicates collapse in the set, so this counts ten distinct "api method" pairs, not rows.
  EXPECT_EQ(methods.size(), 10u);
  EXPECT_EQ(methods, checks);
  EXPECT_EQ(std::string(Table()[0].szMethod), "create");
  EXPECT_EQ(std::string(CheckTable()[7].szMethod), "delete");
  // Besides the getter functions, the raw table objects must be exported under these names.
  EXPECT_NE(Symbol<void*>("gTable"), nullptr);
  EXPECT_NE(Symbol<void*>("gCheckTable"), nullptr);
}

// Only the check functions run here, never the handlers. A failing check must return false, set
// error 120 and give a detail naming one parameter and a reason. For example, {"object_id":5} for
// create yields name object_id with reason type.
TEST_F(SnapshotFrame, ParameterChecks) {
  struct Case {
    const char* api;
    const char* method;
    const char* params;
    const char* error;  // detail of error 120, or null when the check passes
  } cases[] = {
      {"ZOLT.Tabvale.Snapshot", "create", "{}", R"({"name":"object_id","reason":"required"})"},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":5})",
       R"({"name":"object_id","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":"d"})", nullptr},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":"d","commands":[]})", nullptr},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":"d","commands":[{"cmd":"value"},5]})",
       R"({"name":"commands","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":"d","commands":{"cmd":"value"}})",
       R"({"name":"commands","reason":"type"})"},
      // Several invalid parameters: the first in table order is reported.
      {"ZOLT.Tabvale.Snapshot", "create", R"({"queue_file":1,"password":2,"commands":3})",
       R"({"name":"object_id","reason":"required"})"},
      {"ZOLT.Tabvale.Snapshot", "create", R"({"object_id":"d","queue_file":1,"password":2})",
       R"({"name":"queue_file","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot", "update", R"({"object_id":"d","order":["a",1,"b"]})",
       R"({"name":"order","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot", "update", R"({"object_id":"d","order":["a","b"]})", nullptr},
      {"ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id":"d"})", nullptr},
      {"ZOLT.Tabvale.Snapshot.Sheet", "create", R"({"object_id":"d","title":7})",
       R"({"name":"title","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot.Sheet", "update", R"({"object_id":"d"})",
       R"({"name":"sheet_id","reason":"required"})"},
      {"ZOLT.Tabvale.Snapshot.Sheet", "dup", R"({"object_id":"d","sheet_id":"s"})",
       R"({"name":"title","reason":"required"})"},
      {"ZOLT.Tabvale.Snapshot.Sheet", "recover", R"({"object_id":"d","sheet_id":"s","pos":"1"})",
       R"({"name":"pos","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot.Sheet", "recover", R"({"object_id":"d","sheet_id":"s","pos":1})",
       nullptr},
      {"ZOLT.Tabvale.Snapshot.Sheet", "delete", R"({"object_id":"d","sheet_id":["s"]})",
       R"({"name":"sheet_id","reason":"type"})"},
      {"ZOLT.Tabvale.Snapshot.History", "get", R"({"object_id":"d"})",
       R"({"name":"ver","reason":"required"})"},
      {"ZOLT.Tabvale.Snapshot.Editor", "list", R"({"object_id":"d","password":null})",
       R"({"name":"password","reason":"type"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.method + " " + c.params);
    ZOLT::APIRequest req = Request(c.api, c.method, c.params);
    ZOLT::APIResponse resp;
    // The check's return value must agree with the case: it passes exactly when no error detail is
    // expected.
    bool passed = Check(c.api, c.method)(&req, &resp);
    EXPECT_EQ(passed, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(resp.GetError(), 120);
      // The detail is compared as compact JSON text, so its key order and spacing must match
      // exactly.
      EXPECT_EQ(Json::toString(resp.GetErrorDetail()), c.error);
    } else {
      EXPECT_EQ(resp.GetError(), 0);
    }
  }
}

TEST_F(SnapshotFrame, FailingMethodAnswersWithCodeAndDriveDetail) {
  // A method that throws answers with its exception's code; the detail carries the Drive store's
  // code (here: no such object).
  zoltsh::testing::TempRoot root;
  // The -1 entry leaves no positive code on the stack, and the Drive code is cleared. Under an
  // empty TempRoot, object "d" does not exist, so the history read fails with 1016 and the Drive
  // code 1007 in the detail.
  ZOLTSHErrSetEx(-1, "test", 1, "no positive code on the stack");
  ZOLTDriveErrCodeSet(0);
  ZOLT::APIRequest req =
      Request("ZOLT.Tabvale.Snapshot.History", "get", R"({"object_id":"d","ver":"1"})");
  ZOLT::APIResponse resp;
  Handler("ZOLT.Tabvale.Snapshot.History", "get")(&req, &resp);
  EXPECT_FALSE(resp.HasSuccess());
  EXPECT_EQ(resp.GetError(), 1016);
  EXPECT_EQ(Json::toString(resp.GetErrorDetail()), R"({"zoltdrive":1007})");

  // A code an earlier request of the same worker left on the error stack is not this request's:
  // the method's own code stands (an empty version is refused before the store is asked).
  ZOLTSHErrSetEx(1031, "test", 2, "index missing earlier");
  ZOLT::APIRequest empty =
      Request("ZOLT.Tabvale.Snapshot.History", "get", R"({"object_id":"d","ver":""})");
  ZOLT::APIResponse resp2;
  Handler("ZOLT.Tabvale.Snapshot.History", "get")(&empty, &resp2);
  EXPECT_EQ(resp2.GetError(), 1016);
  EXPECT_EQ(Json::toString(resp2.GetErrorDetail()), R"({"zoltdrive":1007})");
  // Clears the Drive code left by the first call, so later tests do not inherit 1007.
  ZOLTDriveErrCodeSet(0);
}

TEST_F(SnapshotFrame, FillErrorDetailTakesAPositiveCodeFromTheStack) {
  // Looked up by its mangled C++ name, so the module must export FillErrorDetail with external C++
  // linkage and exactly the signature void(ZOLT::APIResponse*).
  auto fill = Symbol<void (*)(ZOLT::APIResponse*)>("_Z15FillErrorDetailPN4ZOLT11APIResponseE");
  // A positive code on the stack replaces the response's own 1000 and adds a zoltdrive entry to
  // the detail.
  ZOLTSHErrSetEx(1016, "test", 4, "drive read failed");
  ZOLT::APIResponse resp;
  resp.SetError(1000);
  fill(&resp);
  EXPECT_EQ(resp.GetError(), 1016);
  EXPECT_TRUE(resp.GetErrorDetail().isMember("zoltdrive"));
}

TEST_F(SnapshotFrame, FillErrorDetailLeavesSuccessAlone) {
  auto fill = Symbol<void (*)(ZOLT::APIResponse*)>("_Z15FillErrorDetailPN4ZOLT11APIResponseE");
  // A positive code is on the stack here as well, yet a success response must keep its data and
  // report error 0.
  ZOLTSHErrSetEx(1016, "test", 3, "stale");
  ZOLT::APIResponse ok;
  Json::Value data(Json::objectValue);
  data["sheets"] = 2;
  ok.SetSuccess(data);
  fill(&ok);
  EXPECT_TRUE(ok.HasSuccess());
  EXPECT_EQ(ok.GetError(), 0);
  EXPECT_EQ(Json::toString(ok.GetData()), R"({"sheets":2})");
}

// The catalogue's maintenance job follows every successful request, and no failed one.
TEST_F(SnapshotFrame, MaintenanceJobIsRegisteredAfterEverySuccessOnly) {
  zoltsh::testing::TempRoot root;
  zoltsh::SpreadSheet doc;
  // Builds a one-sheet document: the index lists sh_1 in order and marks it not deleted, and the
  // sheet holds 10 rows and 5 columns.
  ASSERT_TRUE(Json::fromString(doc.index, R"({"maxIndex": 1, "order": ["sh_1"], "editors": [],
      "schemaVersion": 1, "sheets": {"sh_1": {"deleted": false, "title": "A"}}})"));
  ASSERT_TRUE(Json::fromString(doc.sheets["sh_1"], R"({"rowCount": 10, "colCount": 5})"));
  Json::Value create;
  ASSERT_TRUE(Json::fromString(create, R"({"ns": "Tabvale", "id": "doc", "requester": 0})"));
  doc.toDriveText(create["text"], "");
  ZOLT_DRIVE_OBJECT object;
  // Stores the document in Drive under the temporary root, so the handlers below can find object
  // "doc".
  ASSERT_TRUE(object.Create(create));
  // Counts only callbacks registered as ZOLTSHDBCheckVaccum with a null argument. Requiring
  // exactly one on success also catches a job registered twice.
  auto vacuumJobs = [](const ZOLT::APIResponse& resp) {
    int n = 0;
    for (const auto& [fn, arg] : resp.GetCallbacks()) {
      if (fn == &ZOLTSHDBCheckVaccum && arg == nullptr) ++n;
    }
    return n;
  };
  struct Case {
    const char* api;
    const char* method;
    const char* params;
    bool succeeds;
  };
  // Two cases are expected to fail: object "nothing" was never created, and "doc" was created only
  // once before ver "2" is asked for.
  const Case cases[] = {
      {"ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "doc", "sheet_id": "sh_1"})", true},
      {"ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "nothing"})", false},
      {"ZOLT.Tabvale.Snapshot.History", "get", R"({"object_id": "doc", "ver": "1"})", true},
      {"ZOLT.Tabvale.Snapshot.History", "get", R"({"object_id": "doc", "ver": "2"})", false},
      {"ZOLT.Tabvale.Snapshot.Editor", "list", R"({"object_id": "doc"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.params);
    ZOLT::APIRequest req = Request(c.api, c.method, c.params);
    ZOLT::APIResponse resp;
    Handler(c.api, c.method)(&req, &resp);
    // A fatal assertion stops the loop at the first mismatch and prints the response's error code.
    ASSERT_EQ(resp.HasSuccess(), c.succeeds) << resp.GetError();
    EXPECT_EQ(vacuumJobs(resp), c.succeeds ? 1 : 0);
  }
  ZOLTSHErrSetEx(-1, "test", 1, "clear");
  ZOLTDriveErrCodeSet(0);
}

// A batch from a queue file whose save fails (the store's write fails at its last step) answers
// 1015 and leaves the queue file as it was; the same call afterwards saves it and deletes the
// file. Run in process, where the store's fault seam reaches the module's save.
TEST_F(SnapshotFrame, QueueFileStaysWhenTheSaveFails) {
  zoltsh::testing::TempRoot root;
  std::filesystem::create_directories(root.path("tmp"));
  zoltsh::SpreadSheet doc;
  ASSERT_TRUE(Json::fromString(doc.index, R"({"maxIndex": 1, "order": ["sh_1"], "editors": [],
      "schemaVersion": 1, "sheets": {"sh_1": {"deleted": false, "title": "A"}}})"));
  ASSERT_TRUE(Json::fromString(doc.sheets["sh_1"], R"({"rowCount": 10, "colCount": 5})"));
  Json::Value create;
  ASSERT_TRUE(Json::fromString(create, R"({"ns": "Tabvale", "id": "doc", "requester": 0})"));
  doc.toDriveText(create["text"], "");
  ZOLT_DRIVE_OBJECT object;
  ASSERT_TRUE(object.Create(create));

  // The queue file is named only as "q" in the request, so it must sit in this folder under the
  // temporary root.
  const std::string folder = root.path("var/packages/Tabvale/target/queue");
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string line = R"({"cmd": "value", "id": "sh_1", "changes": [[1, 1, "q"]]})";
  // Writes a single command line followed by a newline. The content is later compared byte for
  // byte, so any rewrite of the file would show.
  std::ofstream(folder + "/q") << line << '\n';
  auto createFromQueue = [&] {
    ZOLT::APIRequest req =
        Request("ZOLT.Tabvale.Snapshot", "create", R"({"object_id": "doc", "queue_file": "q"})");
    ZOLT::APIResponse resp;
    Handler("ZOLT.Tabvale.Snapshot", "create")(&req, &resp);
    return resp.HasSuccess() ? 0 : resp.GetError();
  };

  // The hook approves every stage except "head-staged", so only that step of the store's write is
  // made to fail. The previous hook is kept so it can be restored.
  ZOLTDriveFaultHook previous =
      ZOLTDriveSetFaultHook([](const char* stage) { return std::string(stage) != "head-staged"; });
  EXPECT_EQ(createFromQueue(), 1015);
  // Restored before the second call, so that call saves without any injected fault.
  ZOLTDriveSetFaultHook(previous);
  std::ifstream in(folder + "/q");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            line + "\n");

  // With no fault, the same request succeeds, and the queue file is deleted only after that
  // successful save.
  EXPECT_EQ(createFromQueue(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/q"));
  zoltsh::SpreadSheet stored;
  Json::Value load;
  ASSERT_TRUE(Json::fromString(
      load, R"({"ns": "Tabvale", "id": "doc", "requester": 0, "field": {"text": true}})"));
  // Reloads the stored text, where the change [1, 1, "q"] must appear as cell row 1, column 1 of
  // sh_1.
  stored.LoadFromDrive(load, "");
  EXPECT_EQ(stored.sheets["sh_1"]["cells"]["1"]["1"]["v"], "q");
  ZOLTSHErrSetEx(-1, "test", 1, "clear");
  ZOLTDriveErrCodeSet(0);
}

class ExtraAuthHeader : public ::testing::Test {
 protected:
  // Unsets the header after each test, so a value set here never reaches another test.
  void TearDown() override { unsetenv("HTTP_X_EXTRA_AUTH_PARAMS"); }
  zoltsh::testing::TempRoot root_;
};

// Behaviour traced by the cases: a missing header yields "" and still returns true, and %XX
// escapes and '+' are decoded. When password repeats, the last one wins. An item without '='
// before the password item leaves the result empty, while one after it does not.
TEST_F(ExtraAuthHeader, PasswordItem) {
  struct Case {
    const char* line;  // plain parameter line; null: no header
    const char* expected;
  } cases[] = {
      {nullptr, ""},
      {"a=1&password=s%20cr%26t&x", "s cr&t"},
      {"a=1&x&password=late", ""},
      {"password=one&password=two", "two"},
      {"a=1&b=2", ""},
      {"password=", ""},
      {"password=p%3D%3D+q", "p== q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(none)");
    if (c.line) {
      setenv("HTTP_X_EXTRA_AUTH_PARAMS", ZOLTCgiEncryptParamLine(c.line).c_str(), 1);
    } else {
      unsetenv("HTTP_X_EXTRA_AUTH_PARAMS");
    }
    // Preset to "stale" so each case shows that the function overwrites the value instead of
    // leaving the old one.
    std::string password = "stale";
    EXPECT_TRUE(ZOLTSHDecodePassFromHeader(password));
    EXPECT_EQ(password, c.expected);
  }
}

TEST_F(ExtraAuthHeader, ForgedOrPlainLinesGiveNothing) {
  // Headers that were never passed through ZOLTCgiEncryptParamLine, whether plain, empty or badly
  // escaped, decode to an empty password, and the call still returns true.
  for (const char* header : {"password=plain", "", "garbage%%%"}) {
    setenv("HTTP_X_EXTRA_AUTH_PARAMS", header, 1);
    std::string password = "stale";
    EXPECT_TRUE(ZOLTSHDecodePassFromHeader(password));
    EXPECT_EQ(password, "") << header;
  }
  std::string line = ZOLTCgiEncryptParamLine("password=secret");
  // Changes the middle character to 'A', or to 'B' if it already was 'A', so the encrypted text
  // always differs from what was produced. The altered line must then give an empty password.
  line[line.size() / 2] = line[line.size() / 2] == 'A' ? 'B' : 'A';
  setenv("HTTP_X_EXTRA_AUTH_PARAMS", line.c_str(), 1);
  std::string password;
  EXPECT_TRUE(ZOLTSHDecodePassFromHeader(password));
  EXPECT_EQ(password, "");
}

}  // namespace
