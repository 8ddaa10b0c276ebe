// Accounts, shares, interface strings and the external origin, as the library asks the platform:
// names and ids, the real path behind a share path under the user's rights (climbing out with
// "..", links, rights), the strings by language (a code never names a file outside the strings
// folder) and the origin from the configuration files and the core APIs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/share.h"
#include "common/get_from_object.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_http_origin.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "gtest/gtest.h"
#include "json/json_text.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "webapi/api_runner.h"

namespace {

using zoltsh::testing::LogCapture;
using zoltsh::testing::TempRoot;

// SetUp registers each of these ids under its name, and SharePath::SetUp grants the share rights
// given in these comments; the tests look names and ids up both ways.
constexpr uid_t kAlice = 2101;  // groups sales (primary), users; home folder; rw on docs
constexpr uid_t kBob = 2102;    // group dev: ro on docs through it
constexpr uid_t kCarol = 2103;  // no group; na on docs
constexpr uid_t kDave = 2104;   // group sales, but na on docs himself
constexpr gid_t kSalesGid = 3101;
constexpr gid_t kDevGid = 3102;

// Snapshot of the effective user, effective group and supplementary groups. Tests take one before
// and one after a call to prove the call handed back the caller's identity.
struct Identity {
  uid_t euid;
  gid_t egid;
  std::vector<gid_t> groups;
  static Identity Now() {
    Identity id{::geteuid(), ::getegid(), {}};
    // A first getgroups call with size 0 only returns the count, and the second call fills the
    // vector. Sorting makes the comparison independent of the order the kernel reports the groups
    // in.
    int n = ::getgroups(0, nullptr);
    id.groups.resize(n);
    ::getgroups(n, id.groups.data());
    std::sort(id.groups.begin(), id.groups.end());
    return id;
  }
  // The defaulted == compares all three fields, and the group vectors element by element.
  bool operator==(const Identity&) const = default;
};

// Fixture that runs as root and registers two groups and five users, all with the password "pw".
// The last field of the user record is true only for "root-admin", which the API test expects to
// be accepted like "admin".
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests chown files and switch the effective uid and gid, which need root.
    ASSERT_EQ(::geteuid(), 0u) << "identity switches: tests run as root";
    // Opens the temporary root to other accounts so that a test running as one of these users can
    // pass through it to the share folders.
    ASSERT_EQ(0, ::chmod(root_.dir().c_str(), 0755));
    std::string e;
    ASSERT_TRUE(ZOLT::Account::AddGroup("sales", kSalesGid, &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddGroup("dev", kDevGid, &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddUser({"alice", kAlice, {"sales", "users"}, false}, "pw", &e))
        << e;
    ASSERT_TRUE(ZOLT::Account::AddUser({"bob", kBob, {"dev"}, false}, "pw", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddUser({"carol", kCarol, {}, false}, "pw", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddUser({"dave", kDave, {"sales"}, false}, "pw", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddUser({"root-admin", 2199, {}, true}, "pw", &e)) << e;
  }
  // Clears errno that the library calls may have set, so later tests do not see it.
  void TearDown() override { errno = 0; }

  // Creates the parent folders and truncates the file. An empty text still leaves an empty file
  // behind, and the Origin rows rely on that to blank a file that an earlier row filled.
  static void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
  }

  // True when any captured line contains part as a substring. The tests clear the capture first,
  // so only lines from the call under test can match.
  bool Logged(const std::string& part) const {
    for (const std::string& line : log_.lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Joins the captured lines for failure messages.
  std::string AllLines() const {
    std::string all;
    for (const std::string& line : log_.lines()) all += line + "\n";
    return all;
  }

  TempRoot root_;
  LogCapture log_;
};

// Id -1 maps to "Anonymous" and an unknown id maps to an empty name. An empty or unknown name maps
// back to -1, and only the unknown user name is checked to be logged.
TEST_F(Accounts, NamesAndIds) {
  EXPECT_EQ(ZOLTSHGetUsername(static_cast<uid_t>(-1)), "Anonymous");
  EXPECT_EQ(ZOLTSHGetUsername(kAlice), "alice");
  EXPECT_EQ(ZOLTSHGetUsername(9999), "");
  EXPECT_EQ(ZOLTSHGetGroupName(static_cast<gid_t>(-1)), "Anonymous");
  EXPECT_EQ(ZOLTSHGetGroupName(kDevGid), "dev");
  EXPECT_EQ(ZOLTSHGetGroupName(9999), "");

  EXPECT_EQ(ZOLTSHGetUID("bob"), kBob);
  EXPECT_EQ(ZOLTSHGetUID(""), static_cast<uid_t>(-1));
  EXPECT_EQ(ZOLTSHGetUID("nobody"), static_cast<uid_t>(-1));
  EXPECT_TRUE(Logged("ZOLTUserGet(nobody) failed. [0x1400 account/zolt_user:")) << AllLines();
  EXPECT_EQ(ZOLTSHGetGID("sales"), kSalesGid);
  EXPECT_EQ(ZOLTSHGetGID(std::string()), static_cast<gid_t>(-1));
  EXPECT_EQ(ZOLTSHGetGID("nogroup"), static_cast<gid_t>(-1));
}

// The three-argument form fills gid by reference and returns whether it found one. With uid -1 it
// fails even for a known name.
TEST_F(Accounts, PrimaryGroupIsRememberedPerUid) {
  gid_t gid = 0;
  EXPECT_FALSE(ZOLTSHGetGID("alice", static_cast<uid_t>(-1), gid));
  ASSERT_TRUE(ZOLTSHGetGID("alice", kAlice, gid));
  EXPECT_EQ(gid, kSalesGid);
  // The answer is kept for the life of the process, whatever the account files say later.
  std::string e;
  ASSERT_TRUE(ZOLT::Account::RemoveUser("alice", &e)) << e;
  gid = 0;
  ASSERT_TRUE(ZOLTSHGetGID("alice", kAlice, gid));
  EXPECT_EQ(gid, kSalesGid);
  // A user without groups of its own has the group "users".
  ASSERT_TRUE(ZOLTSHGetGID("carol", kCarol, gid));
  EXPECT_EQ(gid, ZOLT::Account::GetGroupByName("users")->gid);
  // Uid 2998 has no remembered answer, so the lookup reaches the account data and fails for the
  // unknown name.
  EXPECT_FALSE(ZOLTSHGetGID("nobody", 2998, gid));
  EXPECT_TRUE(Logged("ZOLTUserGetUGID(nobody) failed. [0x1400 ")) << AllLines();
}

// Adds three shares with rights on "docs": a user right has false as the second argument and a
// group right has true. It also adds files with chosen modes, a home folder only the user kAlice
// can enter, and two links in docs that point into "secret".
class SharePath : public Accounts {
 protected:
  void SetUp() override {
    Accounts::SetUp();
    std::string e;
    ASSERT_TRUE(ZOLT::Account::AddShare("docs", "/volume1/docs", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddShare("secret", "/volume1/secret", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::AddShare("homes", "/volume1/homes", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("docs", false, "alice", "rw", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("docs", true, "dev", "ro", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("docs", false, "carol", "na", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("docs", true, "sales", "rw", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("docs", false, "dave", "na", &e)) << e;
    ASSERT_TRUE(ZOLT::Account::SetShareRight("secret", true, "sales", "ro", &e)) << e;
    Write(Real("/volume1/docs/report.csv"), "a,b\n");
    Write(Real("/volume1/docs/sub/notes.txt"), "n\n");
    Write(Real("/volume1/docs/private.csv"), "p\n");
    // The file is created by the root test process, so with 0600 a non-root user cannot read it,
    // whatever the share right says.
    ASSERT_EQ(0, ::chmod(Real("/volume1/docs/private.csv").c_str(), 0600));
    Write(Real("/volume1/docs/shared.csv"), "s\n");
    // Mode 0666 lets any account write the file, so for shared.csv only the share right decides.
    ASSERT_EQ(0, ::chmod(Real("/volume1/docs/shared.csv").c_str(), 0666));
    Write(Real("/volume1/secret/plan.txt"), "x\n");
    Write(Real("/volume1/homes/alice/mine.csv"), "m\n");
    // The home folder belongs to kAlice with mode 0700, so only she or root can reach mine.csv.
    ASSERT_EQ(0, ::chown(Real("/volume1/homes/alice").c_str(), kAlice, kSalesGid));
    ASSERT_EQ(0, ::chmod(Real("/volume1/homes/alice").c_str(), 0700));
    ASSERT_EQ(0, ::chown(Real("/volume1/homes/alice/mine.csv").c_str(), kAlice, kSalesGid));
    // link.txt leads to a file in "secret" and dirlink to the "secret" folder itself. Both start
    // inside "docs" but end outside it.
    ASSERT_EQ(0, ::symlink(Real("/volume1/secret/plan.txt").c_str(),
                           Real("/volume1/docs/link.txt").c_str()));
    ASSERT_EQ(0, ::symlink(Real("/volume1/secret").c_str(), Real("/volume1/docs/dirlink").c_str()));
  }
  // Maps an appliance path to its place under the test root. Expected answers are compared in this
  // mapped form.
  std::string Real(const std::string& appliancePath) const { return ZOLTRootPath(appliancePath); }
};

TEST_F(SharePath, ResolvesOnlyWhatTheUserMayReachInsideTheShare) {
  struct Case {
    const char* user;
    uid_t uid;
    bool admin;
    const char* src;
    bool write;
    const char* expect;  // appliance path of the answer, or null when refused
    const char* log;     // part of the refusal's log line
  };
  // Traced examples from the table. As herself, kAlice may write shared.csv (0666) but not
  // report.csv. The admin flag lets her read private.csv, but it does not lift bob's read-only
  // share right or dave's "na". A file with a trailing slash fails inside realpath with ENOTDIR. A
  // folder with a trailing slash, "." or ".." resolves but is still refused as illegal. "/home"
  // maps to the user's folder in the homes share.
  const Case cases[] = {
      {"alice", kAlice, false, "/docs/shared.csv", true, "/volume1/docs/shared.csv", nullptr},
      {"alice", kAlice, false, "/docs/sub/notes.txt", false, "/volume1/docs/sub/notes.txt",
       nullptr},
      {"alice", kAlice, false, "/docs", false, "/volume1/docs", nullptr},
      // Share right allows, the file's own mode does not: as the user it is refused ...
      {"alice", kAlice, false, "/docs/private.csv", false, nullptr, "No permission to access"},
      {"alice", kAlice, false, "/docs/report.csv", true, nullptr, "No permission to access"},
      // ... unless the caller asks as an administrator.
      {"alice", kAlice, true, "/docs/private.csv", false, "/volume1/docs/private.csv", nullptr},
      // Read-only through a group: reading yes, writing no.
      {"bob", kBob, false, "/docs/shared.csv", false, "/volume1/docs/shared.csv", nullptr},
      {"bob", kBob, false, "/docs/shared.csv", true, nullptr, "No permission to access /docs"},
      {"bob", kBob, true, "/docs/shared.csv", true, nullptr, "No permission to access /docs"},
      // No access, and "na" wins over a group's "rw".
      {"carol", kCarol, false, "/docs/shared.csv", false, nullptr, "No permission to access"},
      {"dave", kDave, true, "/docs/shared.csv", false, nullptr, "No permission to access"},
      // Climbing out of the share, or through links, never resolves.
      {"alice", kAlice, true, "/docs/../secret/plan.txt", false, nullptr,
       "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/sub/../report.csv", false, nullptr,
       "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/./report.csv", false, nullptr, "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/link.txt", false, nullptr, "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/dirlink/plan.txt", false, nullptr,
       "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/report.csv/", false, nullptr,
       "Failed to get the real path. err = Not a directory"},
      {"alice", kAlice, true, "/docs/sub/", false, nullptr, "The file path is illegal ["},
      {"alice", kAlice, true, "/docs/missing.csv", false, nullptr,
       "Failed to get the real path. err = No such file or directory"},
      // Malformed paths and requesters.
      {"alice", kAlice, true, "/", false, nullptr, "The file path is illegal[/]"},
      {"alice", kAlice, true, "docs/report.csv", false, nullptr, "The file path is illegal[docs"},
      {"alice", kAlice, true, "", false, nullptr, "The file path is illegal[]"},
      {"", kAlice, true, "/docs/report.csv", false, nullptr, "requester is invalid 2101"},
      {"alice", kAlice, true, "/nosuch/x", false, nullptr, "Failed to ZOLTShareGet [nosuch][1600]"},
      // The home folder.
      {"alice", kAlice, false, "/home/mine.csv", true, "/volume1/homes/alice/mine.csv", nullptr},
      {"alice", kAlice, false, "/home/../../secret/plan.txt", false, nullptr,
       "The file path is illegal ["},
      {"bob", kBob, false, "/home/x", false, nullptr, "Cannot get realpath"},
      {"nobody", 2999, false, "/home/x", false, nullptr, "Failed to ZOLTShareGet [home][1400]"},
  };
  // The call checks file modes as the user, as the private.csv refusal shows. Every row must
  // therefore restore the root identity, and comparing against this one snapshot catches a leak in
  // any row.
  const Identity before = Identity::Now();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.src + (c.write ? " write" : " read") +
                 (c.admin ? " admin" : ""));
    // Only this row's log lines should be able to satisfy Logged.
    log_.clear();
    // The sentinel shows that the output is written only on success: each refused row expects it
    // untouched.
    std::string path = "unchanged";
    const bool ok = ZOLTSHGetFullSharePath(path, c.user, c.admin, c.uid, c.src, c.write);
    EXPECT_EQ(Identity::Now(), before) << "the caller's identity changed";
    if (c.expect != nullptr) {
      EXPECT_TRUE(ok) << AllLines();
      EXPECT_EQ(path, Real(c.expect));
    } else {
      EXPECT_FALSE(ok) << path;
      EXPECT_EQ(path, "unchanged");
      EXPECT_TRUE(Logged(c.log)) << AllLines();
    }
  }
}

// The caller already runs with effective uid kBob and gid kDevGid, while the real and saved ids
// stay root. The call for kAlice must succeed and then return the caller to kBob, not to root.
TEST_F(SharePath, CallerRunningAsAUserIsThatUserAfterwards) {
  // The group is switched while the effective uid is still root, and the uid is restored before
  // the group, because changing the gid needs the root effective uid.
  ASSERT_EQ(0, ::setresgid(-1, kDevGid, -1));
  ASSERT_EQ(0, ::setresuid(-1, kBob, -1));
  const Identity before = Identity::Now();
  std::string path;
  const bool ok = ZOLTSHGetFullSharePath(path, "alice", false, kAlice, "/docs/shared.csv", true);
  // Taken before switching back, so it records the identity the call left behind.
  const Identity after = Identity::Now();
  ASSERT_EQ(0, ::setresuid(-1, 0, -1));
  ASSERT_EQ(0, ::setresgid(-1, 0, -1));
  EXPECT_TRUE(ok) << AllLines();
  EXPECT_EQ(after, before);
}

// Installs the package's texts under the root, adds a "ger" file, and plants "LEAKED" files at the
// places that traversing codes would reach.
class UiStrings : public Accounts {
 protected:
  void SetUp() override {
    Accounts::SetUp();
    // The package's own "enu" file, installed as the run command installs it.
    const char* source = std::getenv("ZOLT_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string texts = Real("/var/packages/Tabvale/target/ui/texts");
    std::filesystem::create_directories(texts);
    std::filesystem::copy(std::string(source) + "/ui/texts", texts,
                          std::filesystem::copy_options::recursive);
    Write(texts + "/ger/strings", "[sheet]\nuntitled=\"Unbenannte Tabelle\"\n");
    // A strings file outside the folder that "../.." would reach.
    Write(Real("/var/packages/Tabvale/target/x/strings"), "[sheet]\nuntitled=\"LEAKED\"\n");
    // From texts/<code>/strings, the code "../x" leads to ui/x/strings and "../../x" to
    // target/x/strings. These two files catch a lookup that uses such a code as a folder name.
    Write(Real("/var/packages/Tabvale/target/ui/x/strings"), "[sheet]\nuntitled=\"LEAKED\"\n");
  }
  std::string Real(const std::string& appliancePath) const { return ZOLTRootPath(appliancePath); }
};

// English is used only when the language's file is missing or the code is refused. A file that
// exists but lacks a key gives "", as the "ger" row with common/error_system shows. A null section
// or key also gives "".
TEST_F(UiStrings, ByLanguageWithTheEnglishFallBack) {
  struct Case {
    const char* language;
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"ger", "sheet", "untitled", "Unbenannte Tabelle"},
      {"enu", "sheet", "untitled", "Untitled spreadsheet"},
      {nullptr, "sheet", "untitled", "Untitled spreadsheet"},
      {"fre", "sheet", "untitled", "Untitled spreadsheet"},  // no file for it
      {"enu", "common", "error_system", "The operation failed. Please try again later."},
      {"enu", "worksheet", "untitled", "Sheet{0}"},
      // Codes that are not plain letters never name a file.
      {"../../x", "sheet", "untitled", "Untitled spreadsheet"},
      {"../x", "sheet", "untitled", "Untitled spreadsheet"},
      {"x/..", "sheet", "untitled", "Untitled spreadsheet"},
      {"", "sheet", "untitled", "Untitled spreadsheet"},
      {"en u", "sheet", "untitled", "Untitled spreadsheet"},
      // Missing parts.
      {"enu", nullptr, "untitled", ""},
      {"enu", "sheet", nullptr, ""},
      {"ger", "common", "error_system", ""},  // the language's file has no such key
      {"enu", "sheet", "nokey", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language != nullptr ? c.language : "(null)") + " " +
                 (c.section != nullptr ? c.section : "(null)") + "/" +
                 (c.key != nullptr ? c.key : "(null)"));
    EXPECT_EQ(ZOLTSHGetString(c.language, c.section, c.key), c.value);
  }
  // Cleared so that the check sees only the last lookup's log line.
  log_.clear();
  EXPECT_EQ(ZOLTSHGetString("enu", "sheet", "nokey"), "");
  EXPECT_TRUE(Logged("Failed to get text"));
}

// The value is 62 bytes of 'a' plus the two bytes of "é", 64 bytes in all. Cutting at 63 would
// split the character, so only the 62 'a' bytes remain. The 63 'b' bytes fit exactly and are kept
// whole.
TEST_F(UiStrings, ValuesAreCutAt63BytesOnACharacterBoundary) {
  const std::string texts = Real("/var/packages/Tabvale/target/ui/texts");
  // 62 ASCII bytes and a 2-byte character: the character does not fit whole.
  const std::string longValue = std::string(62, 'a') + "\xc3\xa9" + "tail";
  Write(texts + "/ita/strings",
        "[s]\nk=\"" + longValue + "\"\nshort=\"" + std::string(63, 'b') + "\"\n");
  EXPECT_EQ(ZOLTSHGetString("ita", "s", "k"), std::string(62, 'a'));
  EXPECT_EQ(ZOLTSHGetString("ita", "s", "short"), std::string(63, 'b'));
}

// Without the English file, a language with no file of its own gets "", while "ger" still reads
// its own file.
TEST_F(UiStrings, NoEnglishFileGivesNothing) {
  std::filesystem::remove_all(Real("/var/packages/Tabvale/target/ui/texts/enu"));
  EXPECT_EQ(ZOLTSHGetString("fre", "sheet", "untitled"), "");
  EXPECT_EQ(ZOLTSHGetString("ger", "sheet", "untitled"), "Unbenannte Tabelle");
}

// Each helper writes one configuration file under the test root. A row rewrites all five files, so
// nothing carries over from the row before.
class Origin : public Accounts {
 protected:
  void Info(const std::string& text) { Write(ZOLTRootPath("/etc/zoltinfo.conf"), text); }
  void DefaultInfo(const std::string& text) {
    Write(ZOLTRootPath("/etc.defaults/zoltinfo.conf"), text);
  }
  void Vexo(const std::string& text) { Write(ZOLTRootPath("/etc/zolt/vexo.conf"), text); }
  void Core(const std::string& name, const std::string& json) {
    Write(ZOLTRootPath("/etc/zolt/core/" + name), json);
  }
};

TEST_F(Origin, FromTheConfigurationFilesAndTheCoreServices) {
  struct Case {
    const char* name;
    const char* info;
    const char* defaultInfo;
    const char* vexo;
    const char* ddns;
    const char* farlink;
    const char* scheme;
    int defaultPort;
    bool ok;
    const char* origin;
    const char* kind;
  };
  const char* kFarlinkOn =
      R"({"enabled": true, "server_alias": "mybox", "region": "eu", "domain": "relay.example",
          "services": [{"id": "other", "enabled": true}, {"id": "vexo_portal", "enabled": true}]})";
  const Case cases[] = {
      {"external host, management port", "external_host_ip=203.0.113.7\n", "", "", "", "", "https",
       0, true, "https://203.0.113.7:5001", "external"},
      {"external host, own port file", "external_host_ip=203.0.113.7\n", "", "https_port=7001\n",
       "", "", "https", 0, true, "https://203.0.113.7:7001", "external"},
      {"external port wins", "external_host_ip=h.example\nexternal_port_vexo_http=8080\n", "", "",
       "", "", "http", 0, true, "http://h.example:8080", "external"},
      {"no management port: the default", "external_host_ip=h\n", "", "http_port=off\n", "", "",
       "http", 81, true, "http://h:81", "external"},
      {"no port at all", "external_host_ip=h\n", "", "https_port=0\n", "", "", "https", 0, true,
       "old", "old"},
      {"empty scheme", "external_host_ip=h\n", "", "", "", "", "", 443, true, "old", "old"},
      {"other scheme", "external_host_ip=h\n", "", "", "", "", "ftp", 21, true, "old", "old"},
      {"dynamic DNS: first enabled record", "", "supportddns=yes\n", "",
       R"({"records": [{"enable": false, "hostname": "off.example"}, "junk",
                       {"enable": true, "hostname": ""},
                       {"enable": true, "hostname": "on.example"}]})",
       "", "https", 0, true, "https://on.example:5001", "ddns"},
      {"dynamic DNS not supported", "", "supportddns=no\n", "",
       R"({"records": [{"enable": true, "hostname": "on.example"}]})", "", "https", 0, false, "old",
       "old"},
      {"relay", "", "", "", "", kFarlinkOn, "https", 0, true, "https://mybox.eu.relay.example",
       "farlink"},
      {"relay without the portal service", "", "", "", "",
       R"({"enabled": true, "server_alias": "mybox", "region": "eu", "domain": "d",
           "services": [{"id": "vexo_portal", "enabled": false}]})",
       "https", 0, false, "old", "old"},
      {"relay off", "", "", "", "",
       R"({"enabled": false, "server_alias": "mybox", "region": "eu", "domain": "d",
           "services": [{"id": "vexo_portal", "enabled": true}]})",
       "https", 0, false, "old", "old"},
      {"nothing configured", "", "", "", "", "", "https", 0, false, "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Info(c.info);
    DefaultInfo(c.defaultInfo);
    Vexo(c.vexo);
    Core("ddns.json", c.ddns);
    Core("farlink.json", c.farlink);
    // The "old" values show which rows write the outputs: rows that fail, and some that succeed,
    // leave them as they are.
    std::string origin = "old", kind = "old";
    EXPECT_EQ(ZOLTSHGetOrigin(origin, kind, c.scheme, c.defaultPort), c.ok);
    EXPECT_EQ(origin, c.origin);
    EXPECT_EQ(kind, c.kind);
  }
}

// Exec takes the API name, version, method, parameters and the requesting user. It returns false
// for "bob" and when the process runs as kBob. The unknown API, version and method still return
// true and report their own error codes in out.
TEST_F(Origin, CoreServicesRunOnlyForRootAsAnAdministrator) {
  Json::Value out;
  EXPECT_TRUE(
      ZOLT::APIRunner::Exec(out, "ZOLT.Core.DDNS.Record", 1, "list", Json::Value(), "admin"));
  EXPECT_EQ(Json::toString(out), R"({"data":{"records":[]},"success":true})");
  EXPECT_TRUE(
      ZOLT::APIRunner::Exec(out, "ZOLT.Core.DDNS.Record", 1, "list", Json::Value(), "root-admin"));
  EXPECT_FALSE(
      ZOLT::APIRunner::Exec(out, "ZOLT.Core.DDNS.Record", 1, "list", Json::Value(), "bob"));
  EXPECT_EQ(out["error"]["code"], 119);
  EXPECT_TRUE(ZOLT::APIRunner::Exec(out, "ZOLT.Core.Nothing", 1, "get", Json::Value(), "admin"));
  EXPECT_EQ(out["error"]["code"], 102);
  EXPECT_TRUE(ZOLT::APIRunner::Exec(out, "ZOLT.Core.Farlink", 2, "get", Json::Value(), "admin"));
  EXPECT_EQ(out["error"]["code"], 104);
  EXPECT_TRUE(ZOLT::APIRunner::Exec(out, "ZOLT.Core.Farlink", 1, "set", Json::Value(), "admin"));
  EXPECT_EQ(out["error"]["code"], 103);
  // Only the effective uid changes. The saved uid stays root, so the next line can switch back.
  ASSERT_EQ(0, ::setresuid(-1, kBob, -1));
  const bool asUser =
      ZOLT::APIRunner::Exec(out, "ZOLT.Core.DDNS.Record", 1, "list", Json::Value(), "admin");
  ASSERT_EQ(0, ::setresuid(-1, 0, -1));
  EXPECT_FALSE(asUser);
  // The library's origin lookups run it as root even from a user's identity.
  Info("");
  DefaultInfo("supportddns=yes\n");
  Core("ddns.json", R"({"records": [{"enable": true, "hostname": "dyn.example"}]})");
  // The result is stored and the uid restored before any check runs.
  ASSERT_EQ(0, ::setresuid(-1, kBob, -1));
  std::string origin, kind;
  const bool ok = ZOLTSHGetOrigin(origin, kind, "http", 0);
  ASSERT_EQ(0, ::setresuid(-1, 0, -1));
  EXPECT_TRUE(ok);
  EXPECT_EQ(origin, "http://dyn.example:5000");
}

// Creates the object with owner 2101 and then sets it again without "owner". The read below still
// shows 2101, so Set keeps the owner it already had.
TEST_F(Accounts, GetFromDriveReadsOneObject) {
  Json::Value create;
  ASSERT_TRUE(Json::fromString(create, R"({"ns": "Tabvale", "id": "doc", "requester": 0,
      "owner": 2101, "category": "sheet", "text": {"title": "T"}, "metatext": {"m": 1}})"));
  ZOLT_DRIVE_OBJECT object;
  ASSERT_TRUE(object.Create(create));
  const std::string first = object.get_ref_version();
  create["text"]["title"] = "T2";
  create.removeMember("owner");
  ASSERT_TRUE(object.Set(create));

  Json::Value out;
  // An empty version reads the newest version, whose number differs from the first one. The output
  // carries metatext but not text.
  ASSERT_TRUE(ZOLTSHGetFromDrive(out, "doc", ""));
  EXPECT_EQ(out["id"], "doc");
  EXPECT_EQ(out["owner"].asUInt(), 2101u);
  EXPECT_EQ(out["metatext"]["m"].asInt(), 1);
  EXPECT_FALSE(out.isMember("text"));
  EXPECT_NE(out["version"], first);
  ASSERT_TRUE(ZOLTSHGetFromDrive(out, "doc", first));
  EXPECT_EQ(out["version"], first);

  // Sets a known error code first, to prove that the failing lookup logs its failure but does not
  // overwrite the caller's code.
  ZOLTSHErrSetEx(1234, "test", 1, "earlier");
  EXPECT_FALSE(ZOLTSHGetFromDrive(out, "missing", ""));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1234) << "the caller's code stays";
  EXPECT_TRUE(Logged("Failed [!obj.Get(jsDrive)]")) << AllLines();
}

}  // namespace
