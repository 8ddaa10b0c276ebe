// "create" and "copy" of the management API through a real host, with the catalogue, the indexer
// and the socket.io test peer: plain and protected spreadsheets created and opened back, the
// user-home service per account type, copies with and without a change of protection, the
// sources moved to the recycle bin as the caller's settings say (with the collaboration server
// told in order), lists of ids where some fail, what another user may not read, and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/zoltsh_error.h"
#include "drive/zolt_drive.h"
#include "sheet_http_fixture.h"
#include "snapshot/sheet.h"
#include "snapshot/spreadsheet.h"

namespace zoltsh::testing {
namespace {

// The uids match those given to the user tool in SetUp. Tests compare catalogue owner columns
// against their decimal text, for example "1004" for kDave.
constexpr unsigned kDaveUid = 1004;  // a domain account
constexpr unsigned kErinUid = 1005;  // an LDAP account
// The literal holds one backslash, so the login name sent to the host is CORP\dave, the domain
// form the module must take as given.
const char* const kDave = "CORP\\dave";
const char* const kErin = "erin@dir.example";

// Opening at the end makes tellg the byte length, which is returned as decimal text. A file that
// cannot be opened gives "0", so a later LogSince reads it from the start.
std::string FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::ate | std::ios::binary);
  return in ? std::to_string(static_cast<long long>(in.tellg())) : "0";
}

// Seeks to the offset FileSize recorded before a call, so only lines written after that point are
// returned. The size must be numeric text, since std::stoll throws otherwise; callers pass only
// FileSize output or "0".
std::string LogSince(const std::string& path, const std::string& size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::stoll(size));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Adds a domain and an LDAP account beside the fixture's users. Its helpers check results behind
// the API: the catalogue through db_, the stored object through the drive object, the document as
// the model opens it, and the events the socket.io peer recorded.
class SheetCreateHttp : public SheetHttpFixture {
 protected:
  void SetUp() override {
    SheetHttpFixture::SetUp();
    // After a fatal failure in the base fixture, host_ and root_ may be unusable, so the accounts
    // are not added.
    if (HasFatalFailure()) return;
    // Each account is made with the user tool and then logged in through the host. The session id
    // is kept in sids_ under the login name, which is the key Sid(user) is later called with.
    for (const auto& [name, uid] : {std::pair{kDave, kDaveUid}, std::pair{kErin, kErinUid}}) {
      ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", name, "--uid",
                            std::to_string(uid), "--password", "pw"})
                    .status,
                0)
          << name;
      sids_[name] = HostLogin(host_->port(), name, "pw");
      // Without a session, every later call of this user would fail with the host's session error
      // instead of the error under test.
      ASSERT_FALSE(sids_[name].empty()) << name;
    }
  }

  // Like Call, but takes parameters already built as Json. This lets rows carry texts with NUL
  // bytes or 10000 characters that a JSON literal in the source could not hold easily.
  Reply CallV(const std::string& user, const std::string& method, const Json::Value& params) {
    return HostCall(host_->port(), kSheetApi, method, params, Sid(user));
  }
  // On a reply without an error member, asInt of the null member gives 0.
  static int Code(const Reply& r) { return r.json["error"]["code"].asInt(); }

  // A new spreadsheet of `user` through "create" (protected when a password is given).
  std::string NewSheet(const std::string& user, const std::string& title,
                       const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["title"] = title;
    // An empty password is left out entirely, so NewSheet(user, title) always creates a plain
    // spreadsheet.
    if (!password.empty()) params["password"] = password;
    Reply r = CallV(user, "create", params);
    // gtest's ASSERT cannot be used in a function that returns a value, so this is an EXPECT. On
    // failure the id returned is empty, and callers check for that.
    EXPECT_TRUE(r.json["success"].asBool()) << r.body;
    return r.json["data"]["object_id"].asString();
  }
  // Writes `text` into A1 of the first sheet through the snapshot service.
  void WriteA1(const std::string& user, unsigned uid, const std::string& id,
               const std::string& text, const std::string& password = "") {
    // The single command sets row 0, column 0 of sheet sh_1. The empty text at index 2 is
    // overwritten below, so any text reaches the service as a JSON string without escaping.
    Json::Value params = SheetJson(R"({"commands": [{"cmd": "value", "id": "sh_1",
                                        "changes": [[0, 0, ""]]}]})");
    params["object_id"] = id;
    // The command names the writer by uid, so callers pass the uid of the same user whose session
    // makes the call.
    params["commands"][0]["uid"] = uid;
    params["commands"][0]["changes"][0][2] = text;
    // A protected document is written with its password, as the protected-copy test does with
    // "pw1".
    if (!password.empty()) params["password"] = password;
    Reply r = HostCall(host_->port(), "ZOLT.Tabvale.Snapshot", "create", params, Sid(user));
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  }
  // The stored object as the store has it (text and metatext), null when it does not exist.
  static Json::Value Show(const std::string& id) {
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0})");
    r["id"] = id;
    ZOLT_DRIVE_OBJECT obj;
    // A failed Get, for example for an id that does not exist, returns null. Indexing into null
    // then gives null members, so a check fails instead of crashing.
    if (!obj.Get(r)) return Json::Value();
    Json::Value out;
    obj.toJson(Json::Value(), out);
    return out;
  }
  // Opens `id` as the document model does; the code of the failure, 0 when it opened.
  static int Open(const std::string& id, unsigned uid, const std::string& password,
                  SpreadSheet& doc) {
    // Asks for the text's index and sheet sh_1, which is what GetEditors, GetOrder and
    // GetSheetById read afterwards.
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "field": {"text": {"index": true,
                                  "sh_1": true}}})");
    r["id"] = id;
    r["requester"] = uid;
    // Load failures arrive as ZoltError, and its code is returned so tests can compare it with
    // ZOLTSH_ERR_PASSWORD. Other exception types propagate and fail the test.
    try {
      doc.LoadFromDrive(r, password);
    } catch (const ZoltError& e) {
      return e.code;
    }
    return 0;
  }
  // The content of the first sheet of `id` opened with `password` (null when it does not open).
  static Json::Value FirstSheet(const std::string& id, unsigned uid, const std::string& password) {
    SpreadSheet doc;
    // Any failure to open, a wrong password included, gives null. Tests that compare two
    // FirstSheet results also check a cell value, so two nulls are not taken as equal content.
    if (Open(id, uid, password, doc) != 0) return Json::Value();
    return doc.GetSheetById("sh_1").GetContent();
  }
  std::string Catalogue(const std::string& columns, const std::string& id) {
    // The columns text is placed into the query as written, so a test can join several columns
    // with || and compare one string. A lone boolean column reads back as t or f, while joined
    // into text it reads as true or false, as the first test expects.
    return db_.Value("SELECT " + columns + " FROM sheet WHERE object_id = '" + id + "'");
  }
  // Counts the rows of every user. Tests read it before a call and compare after, so a refused
  // call must add no row and a list copy adds exactly one row per copy.
  int SheetCount() { return std::stoi(db_.Value("SELECT count(*) FROM sheet")); }
  static std::string LogFile() {
    const char* env = std::getenv("ZOLT_LOG_FILE");
    // The log is read only when ZOLT_LOG_FILE holds an absolute path. Otherwise the empty result
    // makes the test skip its log checks.
    return env != nullptr && env[0] == '/' ? env : "";
  }
  // The names of the events the peer received, in order. (Holds the record while walking it.)
  std::vector<std::string> EventNames() {
    const Json::Value record = peer_->Record();
    std::vector<std::string> names;
    for (const Json::Value& e : record["events"]) names.push_back(e["event"].asString());
    return names;
  }
  // The names of the peer's events from position `from` on.
  std::vector<std::string> EventsFrom(size_t from) {
    // Tests take mark = EventNames().size() before a call, so EventsFrom(mark) holds only the
    // events that call caused. A mark at or past the end gives an empty list rather than an
    // iterator out of range.
    std::vector<std::string> names = EventNames();
    return from < names.size() ? std::vector<std::string>(names.begin() + from, names.end())
                               : std::vector<std::string>{};
  }
  void WriteSettings(unsigned uid, const std::string& text) {
    // Settings are kept per uid as setting.json.<uid> in the package's etc directory, for example
    // setting.json.1001 for Alice. The directory is created first in case the fixture root lacks
    // it.
    const std::filesystem::path dir = root_.path("var/packages/Tabvale/target/etc");
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the next API call reads it.
    std::ofstream(dir / ("setting.json." + std::to_string(uid))) << text;
  }
  static void Share(const std::string& id, unsigned uid, const std::string& perm) {
    // The ACL grants one uid the given permission with inheritance off and is written straight
    // into the store as requester 0, not through the API.
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0,
                                  "acl": {"enabled": true, "vexo_user": {}}})");
    r["id"] = id;
    r["acl"]["vexo_user"][std::to_string(uid)]["perm"] = perm;
    r["acl"]["vexo_user"][std::to_string(uid)]["inherit"] = false;
    ZOLT_DRIVE_OBJECT obj;
    // A fatal assertion in a void helper leaves only Share. The calling test goes on after a
    // failed Set and fails on its later checks.
    ASSERT_TRUE(obj.Set(r));
  }
};

TEST_F(SheetCreateHttp, PlainAndProtectedSpreadsheetsAreCreatedListedAndOpenBack) {
  Reply plain = Call("alice", "create", R"({"title": "Budget", "brief": "2027", "tag": ["t1"]})");
  ASSERT_TRUE(plain.json["success"].asBool()) << plain.body;
  const std::string plainId = plain.json["data"]["object_id"].asString();
  ASSERT_FALSE(plainId.empty());
  EXPECT_EQ(plain.json["data"]["title"], "Budget");
  EXPECT_EQ(plain.json["data"]["owner"]["uid"].asUInt(), kAliceUid);
  // The encrypt and recycle booleans are joined into text here, so they read as false, not f.
  EXPECT_EQ(Catalogue("title || '|' || owner || '|' || encrypt || '|' || recycle", plainId),
            "Budget|1001|false|false");
  SpreadSheet doc;
  ASSERT_EQ(Open(plainId, kAliceUid, "", doc), 0);
  // A new spreadsheet lists only its creator as editor and has one sheet, sh_1, of 100 rows.
  EXPECT_EQ(doc.GetEditors(), SheetJson("[1001]"));
  EXPECT_EQ(doc.GetOrder(), SheetJson(R"(["sh_1"])"));
  EXPECT_TRUE(doc.HasSheet("sh_1"));
  EXPECT_EQ(doc.GetSheetById("sh_1").GetRowCount(), 100);
  EXPECT_FALSE(Show(plainId)["metatext"]["encrypt"].asBool());

  Reply secret = Call("alice", "create", R"({"title": "Secret", "password": "open sesame"})");
  ASSERT_TRUE(secret.json["success"].asBool()) << secret.body;
  const std::string secretId = secret.json["data"]["object_id"].asString();
  EXPECT_EQ(Catalogue("encrypt", secretId), "t");
  const Json::Value stored = Show(secretId);
  EXPECT_TRUE(stored["metatext"]["encrypt"].asBool());
  // Nothing readable is stored: the index and the sheet are containers, not objects.
  EXPECT_TRUE(stored["text"]["index"].isString()) << Json::toString(stored["text"]);
  EXPECT_TRUE(stored["text"]["sh_1"].isString());
  // Whatever the password member holds, it must not contain the given password. A missing member
  // reads as an empty string, which also passes.
  EXPECT_EQ(stored["metatext"]["password"].asString().find("open sesame"), std::string::npos);
  SpreadSheet opened;
  EXPECT_EQ(Open(secretId, kAliceUid, "open sesame", opened), 0);
  EXPECT_EQ(opened.GetEditors(), SheetJson("[1001]"));
  // An empty password, a prefix and a change of case are each refused, so the match is exact and
  // case sensitive.
  for (const char* wrong : {"", "open", "Open sesame"}) {
    SCOPED_TRACE(wrong);
    SpreadSheet refused;
    EXPECT_EQ(Open(secretId, kAliceUid, wrong, refused), ZOLTSH_ERR_PASSWORD);
  }

  // "encrypt" without a password does not flag a plain document as protected.
  Reply flagged = Call("alice", "create", R"({"title": "Flag", "encrypt": true, "password": ""})");
  ASSERT_TRUE(flagged.json["success"].asBool()) << flagged.body;
  const std::string flaggedId = flagged.json["data"]["object_id"].asString();
  // The flag alone leaves the catalogue at f, and the document opens with no password.
  EXPECT_EQ(Catalogue("encrypt", flaggedId), "f");
  SpreadSheet plainAgain;
  EXPECT_EQ(Open(flaggedId, kAliceUid, "", plainAgain), 0);
}

TEST_F(SheetCreateHttp, HomeServiceOffForTheCallersAccountTypeRefusesCreate) {
  const struct {
    const char* type;
    const char* user;
    int code;
    std::vector<const char*> stillAllowed;
  } rows[] = {
      {"domain", kDave, 1021, {kErin, "carol"}},
      {"ldap", kErin, 1021, {kDave, "carol"}},
      {"local", "carol", 1008, {kDave, kErin}},
  };
  // Each row turns off the home service for one account type, checks that only that type's user is
  // refused, then turns it back on. The next row therefore starts with every type enabled.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    ASSERT_EQ(
        RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "homes", "--type", row.type, "--disable"})
            .status,
        0);
    const int before = SheetCount();
    Reply r = Call(row.user, "create", R"({"title": "Refused"})");
    EXPECT_FALSE(r.json["success"].asBool()) << r.body;
    // Domain and LDAP users expect one code, the local user another, as the rows give them.
    EXPECT_EQ(Code(r), row.code) << r.body;
    EXPECT_EQ(SheetCount(), before);
    // Bad parameters are told before the account is looked at.
    EXPECT_EQ(Code(Call(row.user, "create", R"({"title": 5})")), 114);
    // Users of the two other types can still create while this type is off.
    for (const char* other : row.stillAllowed) {
      SCOPED_TRACE(other);
      EXPECT_FALSE(NewSheet(other, "Allowed").empty());
    }
    ASSERT_EQ(
        RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "homes", "--type", row.type, "--enable"})
            .status,
        0);
    // Once re-enabled, the refused user can create again.
    EXPECT_FALSE(NewSheet(row.user, "Allowed again").empty());
  }
  // The login name reaches the module as it was given: the owner is the account of that name.
  const std::string id = NewSheet(kDave, "Mine");
  // Owner 1004 shows the backslash name was resolved to the account added in SetUp.
  EXPECT_EQ(Catalogue("owner", id), std::to_string(kDaveUid));
}

TEST_F(SheetCreateHttp, DamagedHomeServiceStateRefusesCreate) {
  std::filesystem::create_directories(root_.path("etc/zolt"));
  // With the state file unparsable, each account type is refused with the same code it got when
  // its service was turned off: 1008 for local, 1021 for domain.
  std::ofstream(root_.path("etc/zolt/userhome.json")) << "{broken";
  EXPECT_EQ(Code(Call("alice", "create", R"({"title": "x"})")), 1008);
  EXPECT_EQ(Code(Call(kDave, "create", R"({"title": "x"})")), 1021);
}

TEST_F(SheetCreateHttp, PlainCopyKeepsTheContentAndTheSource) {
  const std::string id = NewSheet("alice", "Budget");
  WriteA1("alice", kAliceUid, id, "Rent");
  // The mark is taken after WriteA1, so only the copy's own events are compared.
  const size_t mark = EventNames().size();
  Reply r = Call("alice", "copy", R"({"object_id": ")" + id + R"(", "title": "Budget copy"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  const std::string copyId = r.json["data"]["object_id"].asString();
  ASSERT_FALSE(copyId.empty());
  EXPECT_NE(copyId, id);
  EXPECT_EQ(r.json["data"]["title"], "Budget copy");
  EXPECT_EQ(Catalogue("title || '|' || owner", copyId), "Budget copy|1001");
  // Both sides are read through the model, and the cell check below keeps two nulls from passing
  // as equal.
  EXPECT_EQ(FirstSheet(copyId, kAliceUid, ""), FirstSheet(id, kAliceUid, ""));
  EXPECT_EQ(FirstSheet(copyId, kAliceUid, "")["cells"]["0"]["0"]["v"], "Rent");
  // No "password": the source stays where it was, and only the pending edits were asked for.
  EXPECT_EQ(Catalogue("recycle", id), "f");
  EXPECT_EQ(EventsFrom(mark), std::vector<std::string>{"flush"});
  // The flush's first argument is an array holding the list of ids asked for, here only the
  // source.
  EXPECT_EQ(PeerEvents("flush")[0], SheetJson("[[\"" + id + "\"]]"));
}

TEST_F(SheetCreateHttp, ProtectedCopiedUnprotectedOpensWithoutPasswordAndSourceGoesToTheBin) {
  const std::string id = NewSheet("alice", "Secret", "pw1");
  WriteA1("alice", kAliceUid, id, "classified", "pw1");
  const size_t mark = EventNames().size();
  // encrypt false together with the source's password turns a protected source into a plain copy.
  Reply r = Call("alice", "copy",
                 R"({"object_id": ")" + id + R"(", "encrypt": false, "password": "pw1"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  const std::string copyId = r.json["data"]["object_id"].asString();
  EXPECT_EQ(Catalogue("encrypt", copyId), "f");
  const Json::Value copied = FirstSheet(copyId, kAliceUid, "");
  EXPECT_EQ(copied["cells"]["0"]["0"]["v"], "classified");
  EXPECT_EQ(copied, FirstSheet(id, kAliceUid, "pw1"));
  // In the copy the sheet is stored as an object, where a protected document stores it as a
  // string, as the first test showed.
  EXPECT_TRUE(Show(copyId)["text"]["sh_1"].isObject());

  // The source went to the recycle bin, and the collaboration server was asked to write out
  // pending edits, then to close the source, then to write it out.
  EXPECT_EQ(Catalogue("recycle", id), "t");
  EXPECT_TRUE(Show(id)["text"]["recycle"].asBool());
  // The second flush is sent after kick_all. Two flushes are asked of the peer before the order is
  // compared, so both are there.
  PeerEvents("flush", 2);
  EXPECT_EQ(EventsFrom(mark), (std::vector<std::string>{"flush", "kick_all", "flush"}));
  EXPECT_EQ(PeerEvents("kick_all")[0], SheetJson("[[\"" + id + "\"]]"));
}

TEST_F(SheetCreateHttp, PlainCopiedProtectedNeedsThePassword) {
  const std::string id = NewSheet("alice", "Open");
  WriteA1("alice", kAliceUid, id, "hello");
  // encrypt true with a new password makes a protected copy of a plain source; this change of
  // protection also moves the source.
  Reply r = Call("alice", "copy",
                 R"({"object_id": ")" + id + R"(", "encrypt": true, "password": "pw2"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  const std::string copyId = r.json["data"]["object_id"].asString();
  EXPECT_EQ(Catalogue("encrypt", copyId), "t");
  EXPECT_EQ(FirstSheet(copyId, kAliceUid, "pw2")["cells"]["0"]["0"]["v"], "hello");
  SpreadSheet refused;
  EXPECT_EQ(Open(copyId, kAliceUid, "", refused), ZOLTSH_ERR_PASSWORD);
  // Plain to protected moves the source to the bin, just as protected to plain does.
  EXPECT_EQ(Catalogue("recycle", id), "t");
}

TEST_F(SheetCreateHttp, CallersSettingsDecideWhetherTheSourceMoves) {
  const struct {
    const char* settings;  // nullptr: no file
    bool moves;
  } rows[] = {
      {R"({"copy_delete_orig": false})", false},
      {R"({"copy_delete_orig": true})", true},
      {R"({"other": 1})", true},
      {"not json", true},
      {R"({"copy_delete_orig": "false"})", true},
      {nullptr, true},
  };
  // Only a JSON boolean false keeps the source in place. A missing key, unparsable text, the
  // string "false" and a missing file all let it move.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings ? row.settings : "no file");
    // Alice's file is removed first, and remove ignores a file that is not there, so the row with
    // no settings has no file left from the row before.
    std::filesystem::remove(
        root_.path("var/packages/Tabvale/target/etc/setting.json." + std::to_string(kAliceUid)));
    if (row.settings != nullptr) WriteSettings(kAliceUid, row.settings);
    // Bob's settings are not Alice's.
    WriteSettings(kBobUid, R"({"copy_delete_orig": false})");
    const std::string id = NewSheet("alice", "Source");
    const size_t mark = EventNames().size();
    // Every row changes protection, which is when a copy may move its source. BadInputForCopy
    // checks that copies without a password never move it.
    Reply r = Call("alice", "copy",
                   R"({"object_id": ")" + id + R"(", "encrypt": true, "password": "pw"})");
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    EXPECT_EQ(Catalogue("recycle", id), row.moves ? "t" : "f");
    // A move adds kick_all and a second flush, so two flushes are there before the comparison.
    if (row.moves) PeerEvents("flush", 2);
    const std::vector<std::string> expected =
        row.moves ? std::vector<std::string>{"flush", "kick_all", "flush"}
                  : std::vector<std::string>{"flush"};
    EXPECT_EQ(EventsFrom(mark), expected);
  }
}

TEST_F(SheetCreateHttp, WrongPasswordCopiesNothingAndMovesNothing) {
  const std::string id = NewSheet("alice", "Secret", "pw1");
  const int before = SheetCount();
  Reply r = Call("alice", "copy",
                 R"({"object_id": ")" + id + R"(", "encrypt": false, "password": "nope"})");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  // A wrong source password refuses the whole copy, with no catalogue row added and the source
  // left in place.
  EXPECT_EQ(Code(r), 1033) << r.body;
  EXPECT_EQ(SheetCount(), before);
  EXPECT_EQ(Catalogue("recycle", id), "f");
  // No kick_all may be recorded, so no editor of the source was closed.
  EXPECT_TRUE(PeerEvents("kick_all", 1, 300).empty());
}

TEST_F(SheetCreateHttp, CopyOfTwoIdsWhereOneFailsAnswersTheOneCopyAndLogsTheOther) {
  const std::string good = NewSheet("alice", "Good");
  const std::string logFile = LogFile();
  // The offset is taken before the call, so only lines written by this copy are searched.
  const std::string logStart = logFile.empty() ? "0" : FileSize(logFile);
  // A list of ids answers success with an array of the copies made. The id that fails is left out
  // of the data instead of failing the call.
  Reply r = Call("alice", "copy", R"({"object_id": [")" + good + R"(", "no-such-sheet"]})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  ASSERT_TRUE(r.json["data"].isArray()) << r.body;
  ASSERT_EQ(r.json["data"].size(), 1u) << r.body;
  EXPECT_EQ(r.json["data"][0]["title"], "Good");
  // The copy gets a new id and keeps the source's title when none is given.
  EXPECT_NE(r.json["data"][0]["object_id"].asString(), good);
  // Both were asked for: the flush names the two ids.
  EXPECT_EQ(PeerEvents("flush")[0], SheetJson("[[\"" + good + "\", \"no-such-sheet\"]]"));
  if (!logFile.empty()) {
    const std::string lines = LogSince(logFile, logStart);
    EXPECT_NE(lines.find("Sheet Copy Fail[no-such-sheet]"), std::string::npos) << lines;
  }

  // With a change of protection, only the source that was copied moves, and only it is closed.
  const std::string other = NewSheet("alice", "Other");
  // The failing id comes first here, so a failure does not stop the ids after it.
  r = Call(
      "alice", "copy",
      R"({"object_id": ["no-such-sheet", ")" + other + R"("], "encrypt": true, "password": "pw"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"].size(), 1u);
  EXPECT_EQ(Catalogue("recycle", other), "t");
  // The record holds every kick_all so far. The first copy changed no protection, so exactly one
  // is expected, naming only other.
  const Json::Value kicks = PeerEvents("kick_all");
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_EQ(kicks[0], SheetJson("[[\"" + other + "\"]]"));
}

TEST_F(SheetCreateHttp, VersionGivenCopiesThatVersionWithoutAskingForPendingEdits) {
  const std::string id = NewSheet("alice", "Versions");
  // The version recorded at creation, before A1 is written.
  const std::string first = Show(id)["version"].asString();
  ASSERT_FALSE(first.empty());
  WriteA1("alice", kAliceUid, id, "later");
  const size_t mark = EventNames().size();
  Reply r = Call("alice", "copy", R"({"object_id": ")" + id + R"(", "ver": ")" + first + "\"}");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  const std::string copyId = r.json["data"]["object_id"].asString();
  // Row 0 is there but has no column 0, so the text written after that version is not in the copy.
  EXPECT_FALSE(FirstSheet(copyId, kAliceUid, "")["cells"]["0"].isMember("0"));
  // With a version given, not even a flush is sent.
  EXPECT_TRUE(EventsFrom(mark).empty());
}

TEST_F(SheetCreateHttp, AnotherUserCopiesOnlyWhatHeMayReadAndNeverMovesIt) {
  const std::string mine = NewSheet("alice", "Alice's");
  const int before = SheetCount();
  // A single id Bob may not read is refused with 1016, and no row is added.
  Reply r = Call("bob", "copy", R"({"object_id": ")" + mine + R"("})");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(Code(r), 1016) << r.body;
  // The same id inside a list answers success with an empty array, since failures within a list
  // never fail the call.
  r = Call("bob", "copy", R"({"object_id": [")" + mine + R"("]})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"], Json::Value(Json::arrayValue));
  EXPECT_EQ(SheetCount(), before);
  // Nothing of Alice's spreadsheet shows in the error.
  EXPECT_EQ(r.body.find("Alice's"), std::string::npos);

  // Shared read-only: Bob may copy it (his copy), with a change of protection too, but the source
  // stays where Alice keeps it and nobody's editors are closed.
  Share(mine, kBobUid, "ro");
  const size_t mark = EventNames().size();
  r = Call("bob", "copy", R"({"object_id": ")" + mine + R"(", "encrypt": true, "password": "b"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  const std::string copyId = r.json["data"]["object_id"].asString();
  // The copy belongs to Bob, while Alice's source stays out of the bin although protection
  // changed.
  EXPECT_EQ(Catalogue("owner", copyId), std::to_string(kBobUid));
  EXPECT_EQ(Catalogue("recycle", mine), "f");
  // Only the flush is sent; no kick_all closes Alice's editors.
  EXPECT_EQ(EventsFrom(mark), std::vector<std::string>{"flush"});
}

TEST_F(SheetCreateHttp, NotificationsThatFailLeaveTheAnswer) {
  // The first two modes are set on the peer as a rule for every event name. The last destroys the
  // peer.
  const struct { const char* mode; } rows[] = {{"never"}, {"disconnect"}, {"stopped"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const std::string id = NewSheet("alice", "Source");
    if (std::string(row.mode) == "stopped") {
      // Once reset, there is no peer for later rows, which is why "stopped" is the last row.
      peer_.reset();
    } else {
      ASSERT_TRUE(peer_->Rule("*", SheetJson(std::string(R"({"mode": ")") + row.mode + "\"}")));
    }
    Reply r = Call("alice", "copy",
                   R"({"object_id": ")" + id + R"(", "encrypt": true, "password": "pw"})");
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    // The source still moves and the copy still answers success when notifying fails.
    EXPECT_EQ(Catalogue("recycle", id), "t");
    // A create afterwards shows the host is still serving.
    r = Call("alice", "create", R"({"title": "still serving"})");
    EXPECT_TRUE(r.json["success"].asBool()) << r.body;
  }
}

TEST_F(SheetCreateHttp, BadInputForCreate) {
  const std::string longText(10000, 'x');
  // Built by concatenation, because a literal read as a C string would end at the NUL. The result
  // is 9 characters: seven before the NUL, the NUL, and e.
  const std::string tricky = std::string("a\"b'c\\d") + '\0' + "e";
  // Mixes both kinds of quote, a backslash and SQL keywords, to show such text is stored and read
  // back exactly as given.
  const std::string quotes = "a\"b'c\\d'); DROP TABLE sheet; --";
  struct Row {
    std::string name;
    Json::Value params;
    int code;  // 0: success
  };
  std::vector<Row> rows;
  auto add = [&rows](const std::string& name, const std::string& json, int code) {
    rows.push_back({name, SheetJson(json), code});
  };
  add("no parameters", "{}", 114);
  // Every non-string title, null included, is a parameter error, 114.
  for (const char* wrong : {"5", "true", "[]", "{}", "null", "1.5"}) {
    add(std::string("title ") + wrong, std::string(R"({"title": )") + wrong + "}", 114);
  }
  for (const char* member : {"password", "brief"}) {
    for (const char* wrong : {"5", "false", "[\"x\"]", "{}"}) {
      add(std::string(member) + " " + wrong,
          std::string(R"({"title": "t", ")") + member + "\": " + wrong + "}", 114);
    }
  }
  // encrypt must be a boolean; a string, a number and null are refused.
  for (const char* wrong : {"\"yes\"", "1", "null"}) {
    add(std::string("encrypt ") + wrong, std::string(R"({"title": "t", "encrypt": )") + wrong + "}",
        114);
  }
  // Strings, arrays and numbers are all refused for both members.
  for (const char* member : {"commit_msg", "assign_thumb"}) {
    for (const char* wrong : {"\"x\"", "[]", "3"}) {
      add(std::string(member) + " " + wrong,
          std::string(R"({"title": "t", ")") + member + "\": " + wrong + "}", 114);
    }
  }
  add("tag text", R"({"title": "t", "tag": "x"})", 114);
  add("tag object", R"({"title": "t", "tag": {}})", 114);
  add("ctime text", R"({"title": "t", "ctime": "1"})", 114);
  add("mtime bool", R"({"title": "t", "mtime": true})", 114);
  // An array whose elements are not texts gets past the shape check and is refused later with
  // 1006, not 114.
  add("tag of numbers", R"({"title": "t", "tag": [1, {}]})", 1006);
  add("empty title", R"({"title": ""})", 0);
  add("empty brief and tags", R"({"title": "t", "brief": "", "tag": []})", 0);
  // Long and quoted values are set after SheetJson, so they need no JSON escaping in the source.
  rows.push_back({"long title", SheetJson("{}"), 0});
  rows.back().params["title"] = longText;
  rows.back().params["brief"] = longText;
  rows.push_back({"title with quotes", SheetJson("{}"), 0});
  rows.back().params["title"] = quotes;
  rows.back().params["brief"] = quotes;
  // Appending to the missing tag member makes it an array of one element.
  rows.back().params["tag"].append(quotes);
  // A NUL byte could never reach the catalogue: refused, whichever text holds it.
  for (const char* member : {"title", "brief"}) {
    rows.push_back({std::string(member) + " with NUL", SheetJson(R"({"title": "t"})"), 114});
    rows.back().params[member] = tricky;
  }
  rows.push_back({"tag with NUL", SheetJson(R"({"title": "t"})"), 114});
  rows.back().params["tag"].append(tricky);
  rows.push_back({"commit message with NUL", SheetJson(R"({"title": "t"})"), 114});
  // The NUL sits in a member of an object, so commit_msg is checked inside too.
  rows.back().params["commit_msg"]["note"] = tricky;

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = SheetCount();
    Reply r = CallV("alice", "create", row.params);
    // Every row answers HTTP 200; success or refusal is carried in the body.
    ASSERT_EQ(r.status, 200);
    if (row.code != 0) {
      EXPECT_FALSE(r.json["success"].asBool()) << r.body;
      EXPECT_EQ(Code(r), row.code) << r.body;
      EXPECT_EQ(SheetCount(), before);
      continue;
    }
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    const std::string id = r.json["data"]["object_id"].asString();
    // The stored title equals the one given, including 10000 characters or the quoted text.
    EXPECT_EQ(Show(id)["text"]["title"], row.params["title"]);
    // The catalogue has it, as it was given.
    EXPECT_EQ(SheetCount(), before + 1);
    EXPECT_EQ(Catalogue("title", id), row.params["title"].asString());
  }

  // Passwords of every shape protect with exactly that text.
  for (const std::string& password : {longText, tricky, std::string("\"")}) {
    SCOPED_TRACE(password.size());
    Json::Value params(Json::objectValue);
    params["title"] = "p";
    params["password"] = password;
    Reply r = CallV("alice", "create", params);
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    const std::string id = r.json["data"]["object_id"].asString();
    SpreadSheet doc;
    EXPECT_EQ(Open(id, kAliceUid, password, doc), 0);
    SpreadSheet refused;
    // Dropping the last character leaves an empty password for "\"" and cuts the e after the NUL
    // for tricky. So the whole text is used, bytes after a NUL included.
    EXPECT_EQ(Open(id, kAliceUid, password.substr(0, password.size() - 1), refused),
              ZOLTSH_ERR_PASSWORD);
  }
  // Without a session no handler runs (the host's 119) and nothing is created.
  const int before = SheetCount();
  EXPECT_EQ(Code(Call("", "create", R"({"title": "t"})")), 119);
  EXPECT_EQ(SheetCount(), before);
}

TEST_F(SheetCreateHttp, BadInputForCopy) {
  const std::string id = NewSheet("alice", "Source");
  const std::string longText(10000, 'x');
  const std::string tricky = std::string("a\"b'c\\d") + '\0' + "e";
  const std::string quotes = "a\"b'c\\d'); DROP TABLE sheet; --";
  struct Row {
    std::string name;
    Json::Value params;
    int code;         // 0: success
    int copies = -1;  // for an answer that is an array: its size
  };
  std::vector<Row> rows;
  auto add = [&rows, &id](const std::string& name, std::string json, int code, int copies = -1) {
    // Replaces each "$ID", three characters long, with the source id. The search starts over after
    // each replacement until none is left.
    for (size_t at; (at = json.find("$ID")) != std::string::npos;) json.replace(at, 3, id);
    rows.push_back({name, SheetJson(json), code, copies});
  };
  add("no parameters", "{}", 114);
  for (const char* wrong : {"5", "true", "{}", "null", "1.5"}) {
    // Arrays are left out here because a list of ids is valid.
    add(std::string("object_id ") + wrong, std::string(R"({"object_id": )") + wrong + "}", 114);
  }
  for (const char* member : {"password", "link_id", "ver", "title", "title_postfix", "brief"}) {
    for (const char* wrong : {"5", "false", "[\"x\"]", "{}"}) {
      add(std::string(member) + " " + wrong,
          std::string(R"({"object_id": "$ID", ")") + member + "\": " + wrong + "}", 114);
    }
  }
  for (const char* wrong : {"\"false\"", "0", "null"}) {
    add(std::string("encrypt ") + wrong,
        std::string(R"({"object_id": "$ID", "encrypt": )") + wrong + "}", 114);
  }
  add("commit_msg text", R"({"object_id": "$ID", "commit_msg": "x"})", 114);
  add("tag text", R"({"object_id": "$ID", "tag": "x"})", 114);
  // An empty id is refused with 1006, while an id that names nothing gets 1016.
  add("empty object_id", R"({"object_id": ""})", 1006);
  add("unknown object_id", R"({"object_id": "no-such-sheet"})", 1016);
  // object_id "link" makes link_id the lookup key, and an unknown link is refused like an unknown
  // id.
  add("unknown share link", R"({"object_id": "link", "link_id": "zzzzz"})", 1016);
  // For list rows, copies is the size the answer array must have, and also the number of rows
  // added.
  add("empty array", R"({"object_id": []})", 0, 0);
  add("one id", R"({"object_id": ["$ID"]})", 0, 1);
  // Elements that are not texts are skipped, not refused, including the nested array holding the
  // id. Only the plain "$ID" element is copied, so the answer has 1 copy.
  add("non-text elements", R"({"object_id": [5, {"a": 1}, null, ["$ID"], "$ID", true]})", 0, 1);
  // Empty texts in a list are skipped quietly, leaving an empty array.
  add("empty texts", R"({"object_id": ["", ""]})", 0, 0);
  add("empty title", R"({"object_id": "$ID", "title": ""})", 0);
  // Asking for protection without a password is refused with 1006.
  add("encrypt without password", R"({"object_id": "$ID", "encrypt": true})", 1006);
  // A 10000-character id or a quoted id is simply unknown, so both get 1016.
  rows.push_back({"long object_id", SheetJson("{}"), 1016});
  rows.back().params["object_id"] = longText;
  rows.push_back({"object_id with quotes", SheetJson("{}"), 1016});
  rows.back().params["object_id"] = quotes;
  // title_postfix is appended to the given title, which the check further down compares as
  // longText + quotes.
  rows.push_back({"long texts and quotes", SheetJson("{}"), 0});
  rows.back().params["object_id"] = id;
  rows.back().params["title"] = longText;
  rows.back().params["title_postfix"] = quotes;
  rows.back().params["brief"] = quotes;
  // A NUL byte could never reach the catalogue: refused, whichever text holds it.
  for (const char* member : {"object_id", "title", "title_postfix", "brief"}) {
    // object_id is set first, so in the object_id row the NUL text replaces it, while other rows
    // keep a valid source.
    rows.push_back({std::string(member) + " with NUL", SheetJson("{}"), 114});
    rows.back().params["object_id"] = id;
    rows.back().params[member] = tricky;
  }
  // A NUL in one element refuses the whole call, unlike elements of a wrong type, which are
  // skipped.
  rows.push_back({"id with NUL in a list", SheetJson("{}"), 114});
  rows.back().params["object_id"].append(id);
  rows.back().params["object_id"].append(tricky);
  // 4999 unknown ids and then the source: one copy is made, and the failures are only logged.
  rows.push_back({"5000 ids", SheetJson("{}"), 0, 1});
  // This reference points into rows.back() and stays valid because no push_back follows before it
  // is filled.
  Json::Value& many = rows.back().params["object_id"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < 4999; ++i) many.append("no-such-" + std::to_string(i));
  many.append(id);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = SheetCount();
    Reply r = CallV("alice", "copy", row.params);
    ASSERT_EQ(r.status, 200);
    if (row.code != 0) {
      // Messages are cut to 500 characters, since the 5000-id row can answer a very long body.
      EXPECT_FALSE(r.json["success"].asBool()) << r.body.substr(0, 500);
      EXPECT_EQ(Code(r), row.code) << r.body.substr(0, 500);
      EXPECT_EQ(SheetCount(), before);
      continue;
    }
    ASSERT_TRUE(r.json["success"].asBool()) << r.body.substr(0, 500);
    if (row.copies >= 0) {
      ASSERT_TRUE(r.json["data"].isArray());
      EXPECT_EQ(r.json["data"].size(), static_cast<unsigned>(row.copies));
      EXPECT_EQ(SheetCount(), before + row.copies);
    } else {
      EXPECT_EQ(SheetCount(), before + 1);
      // Only the row that gives title_postfix also gives the long title, so the stored title must
      // be both joined.
      if (row.params.isMember("title_postfix")) {
        EXPECT_EQ(Show(r.json["data"]["object_id"].asString())["text"]["title"].asString(),
                  longText + quotes);
      }
    }
  }
  // The source was never moved: no copy carried a password.
  EXPECT_EQ(Catalogue("recycle", id), "f");
  // Without a session the host answers 119 before the handler runs.
  EXPECT_EQ(Code(Call("", "copy", R"({"object_id": ")" + id + "\"}")), 119);
}

TEST_F(SheetCreateHttp, CopyThroughAShareLink) {
  const std::string id = NewSheet("alice", "Linked");
  // Each new spreadsheet stores a link_id in its text, and copying by link passes it with
  // object_id "link".
  const std::string link = Show(id)["text"]["link_id"].asString();
  ASSERT_FALSE(link.empty());
  Reply r = Call("alice", "copy", R"({"object_id": "link", "link_id": ")" + link + "\"}");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"]["title"], "Linked");
  // A link of a spreadsheet Bob may not read gives him nothing.
  r = Call("bob", "copy", R"({"object_id": "link", "link_id": ")" + link + "\"}");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  // Bob's refusal must not contain the source's title.
  EXPECT_EQ(r.body.find("Linked"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace zoltsh::testing
