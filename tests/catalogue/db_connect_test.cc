// The catalogue connection on the test cluster: one connection per process, a forked child's own,
// transactions that leave nothing behind, a refused role, and statement templates with values
// that must never be pasted as they are.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "catalogue_fixture.h"
#include "common/db_connect.h"
#include "db/zolt_db.h"

namespace zoltsh::testing {
namespace {

using Catalogue = CatalogueTest;

// The server process serving the connection.
std::string BackendPid(ZOLTDBConn* conn) {
  ZOLTDBResultPtr result;
  // An empty string is returned on any failure, and callers check for that with
  // ASSERT_FALSE(pid.empty()).
  if (ZOLTSHDBExecute(conn, "SELECT pg_backend_pid() AS pid", &result) != 0) return "";
  const int row = ZOLTDBFetchRow(result.get());
  const char* pid = ZOLTDBFetchField(result.get(), row, "pid");
  return pid != nullptr ? pid : "";
}

TEST_F(Catalogue, OneConnectionPerProcessIsHandedOutAgain) {
  ZOLTDBConn* first = ZOLTSHOpenConn();
  ASSERT_NE(first, nullptr) << AllLines();
  const std::string pid = BackendPid(first);
  ASSERT_FALSE(pid.empty());
  ZOLTSHCloseConn(first);  // does nothing
  ZOLTDBConn* second = ZOLTSHOpenConn();
  // A matching pointer alone could be a new connection at the same address; the matching backend
  // pid shows it is the same server session.
  EXPECT_EQ(second, first);
  EXPECT_EQ(BackendPid(second), pid);
  // The name "tabvale" means this test's own database.
  ZOLTDBResultPtr result;
  ASSERT_EQ(
      0, ZOLTSHDBExecute(second, "SELECT current_database() AS db, current_user AS who", &result));
  const int row = ZOLTDBFetchRow(result.get());
  EXPECT_STREQ(ZOLTDBFetchField(result.get(), row, "db"), db_.name().c_str());
  // The connection logs in as the package account, not as the user running the test.
  EXPECT_STREQ(ZOLTDBFetchField(result.get(), row, "who"), "SpreadSheet");
  // After the only row, FetchRow gives -1.
  EXPECT_EQ(ZOLTDBFetchRow(result.get()), -1);
}

TEST_F(Catalogue, ForkedChildOpensItsOwnConnectionAndLeavesTheParentsAlone) {
  ZOLTDBConn* parent = ZOLTSHOpenConn();
  ASSERT_NE(parent, nullptr) << AllLines();
  const std::string parentPid = BackendPid(parent);
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // This runs in the child only. It closes its read end and reports through the pipe whether it
  // got no connection, the parent's pointer, or its own backend pid.
  if (child == 0) {
    ::close(pipeFds[0]);
    ZOLTDBConn* own = ZOLTSHOpenConn();
    std::string answer = own == nullptr ? "none" : own == parent ? "same" : BackendPid(own);
    (void)!::write(pipeFds[1], answer.data(), answer.size());
    ZOLTSHCloseGlobalConn();  // closes the child's own connection only
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // The read loop ends at end of file only because the parent closed its own write end above.
  // Otherwise read would block after the child exits.
  std::string answer;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) answer.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // A failed assertion in the child would not reach the parent, so the child always exits with 0
  // and its findings come through the pipe text instead.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(answer, "none");
  EXPECT_NE(answer, "same");
  EXPECT_FALSE(answer.empty());
  // A backend pid that differs from the parent's shows the child opened a new server session
  // instead of sharing the inherited one.
  EXPECT_NE(answer, parentPid);
  // The parent's session outlived the child's end.
  EXPECT_EQ(ZOLTSHOpenConn(), parent);
  // The child closed its connection before exiting, yet the parent's connection still reaches the
  // same backend.
  EXPECT_EQ(BackendPid(parent), parentPid);
}

TEST_F(Catalogue, TransactionThatFailsHalfWayLeavesNothingBehind) {
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr) << AllLines();
  // The second insert breaks the unique key of the link table.
  const std::string statements =
      "INSERT INTO link (id, object_id, category) VALUES ('aaaaa', 'doc-1', 'sheet');"
      "INSERT INTO object_shortcut (owner, object_id) VALUES (2001, 'doc-1');"
      "INSERT INTO link (id, object_id, category) VALUES ('aaaaa', 'doc-2', 'sheet');"
      "INSERT INTO object_shortcut (owner, object_id) VALUES (2001, 'doc-2');";
  // A negative return means failure. The error text must name the unique key that the third insert
  // broke.
  EXPECT_GT(0, ZOLTSHDBExecuteTransaction(conn, statements));
  EXPECT_NE(std::string(ZOLTDBErrorGet(conn)).find("link_id_key"), std::string::npos)
      << ZOLTDBErrorGet(conn);
  EXPECT_FALSE(ZOLTDBInTransaction(conn));
  // Both tables are empty, so the first two inserts, which succeeded on their own, were rolled
  // back with the rest.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM link"), "0");
  EXPECT_EQ(db_.Value("SELECT count(*) FROM object_shortcut"), "0");
  // The connection goes on serving.
  EXPECT_EQ(0, ZOLTSHDBExecuteTransaction(
                   conn, "INSERT INTO link (id, object_id) VALUES ('bbbbb', 'doc-3');"));
  // Rows come back as columns joined by "|".
  EXPECT_EQ(db_.Rows("SELECT id, object_id FROM link"), std::vector<std::string>{"bbbbb|doc-3"});
}

TEST_F(Catalogue, TransactionLeftOpenIsRolledBackBeforeTheConnectionIsHandedOutAgain) {
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr);
  // A caller that forgot its rollback: the next user must not work inside that failed transaction.
  EXPECT_NE(0, ZOLTSHDBExecute(conn,
                               "BEGIN; INSERT INTO link (id, object_id) VALUES ('x', 'y');"
                               "SELECT no_such_column FROM link; END;"));
  // The failed SELECT leaves the connection inside the open, failed transaction; END is never
  // reached.
  EXPECT_TRUE(ZOLTDBInTransaction(conn));
  ZOLTDBConn* again = ZOLTSHOpenConn();
  ASSERT_EQ(again, conn);
  // The same connection comes back with the transaction rolled back, so the insert of 'x' is gone
  // as well.
  EXPECT_FALSE(ZOLTDBInTransaction(again));
  EXPECT_EQ(0, ZOLTSHDBExecute(again, "SELECT 1"));
  EXPECT_EQ(db_.Value("SELECT count(*) FROM link"), "0");
}

TEST_F(Catalogue, RefusedRoleGivesOpenFailedAndTheNextCallConnectsOnceItIsAccepted) {
  const std::string pwFile = root_.path("etc/zolt/db/SpreadSheet.password");
  std::string good;
  {
    // The good password is kept so it can be written back once the refusal has been checked.
    std::ifstream in(pwFile);
    std::getline(in, good);
  }
  {
    std::ofstream out(pwFile, std::ios::trunc);
    out << "not-the-password\n";
  }
  EXPECT_EQ(ZOLTSHOpenConn(), nullptr);
  // Both the error code and two log lines are checked: the module's own message and the server's
  // reason for refusing.
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  EXPECT_TRUE(Logged("Failed [NULL == pConn], ")) << AllLines();
  EXPECT_TRUE(Logged("password authentication failed")) << AllLines();
  {
    std::ofstream out(pwFile, std::ios::trunc);
    out << good << "\n";
  }
  // After the failed attempt no broken connection is kept, so the next call with the correct
  // password connects.
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr) << AllLines();
  EXPECT_EQ(0, ZOLTSHDBExecute(conn, "SELECT 1"));
}

TEST_F(Catalogue, CredentialFileThatIsNotRootOnlyIsNotUsed) {
  // Mode 0644 lets others read the file, and the open refuses the file for that alone, even though
  // the password in it is correct.
  ASSERT_EQ(0, ::chmod(root_.path("etc/zolt/db/SpreadSheet.password").c_str(), 0644));
  EXPECT_EQ(ZOLTSHOpenConn(), nullptr);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  EXPECT_TRUE(Logged("is not a root-only file")) << AllLines();
}

TEST_F(Catalogue, OpensAsRootWhateverTheCallersIdentity) {
  // A worker runs as the requesting user; the credential file is root's alone.
  ASSERT_EQ(0, ::setresgid(-1, kAlice, -1));
  ASSERT_EQ(0, ::setresuid(-1, kAlice, -1));
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  // The euid is read before switching back, to show the open really ran as alice.
  const uid_t euid = ::geteuid();
  ASSERT_EQ(0, ::setresuid(-1, 0, -1));
  ASSERT_EQ(0, ::setresgid(-1, 0, -1));
  EXPECT_NE(conn, nullptr) << AllLines();
  EXPECT_EQ(euid, kAlice);
}

// Every kind of awkward text goes in through "@ZOLT:VAR" and comes back unchanged.
TEST_F(Catalogue, TemplateValuesRoundTripThroughTheServer) {
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr);
  const std::string values[] = {
      "plain",
      "it's",
      "''; DROP TABLE link; --",
      "back\\slash\\",
      "\\'",
      "E'\\x41'",
      "$$dollar$$",
      "@ZOLT:VAR inside a value",
      "tab\tnew\nline",
      "\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80",
      "",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // The "id-" prefix keeps every id distinct and non-empty, including the one for the empty
    // value, so the unique key on link.id holds for every entry.
    ZOLTDBSqlPtr insert(ZOLTDBTemplateBuild(
        conn, "INSERT INTO link (id, object_id, category) VALUES ('@ZOLT:VAR', '@ZOLT:VAR', 'k')",
        {"id-" + value, value}));
    ASSERT_NE(insert, nullptr) << ZOLTDBErrorGet(conn);
    ASSERT_EQ(0, ZOLTSHDBExecute(conn, insert.get())) << ZOLTDBErrorGet(conn);
    ZOLTDBSqlPtr select(ZOLTDBTemplateBuild(conn, "SELECT object_id FROM link WHERE id='@ZOLT:VAR'",
                                            {"id-" + value}));
    ASSERT_NE(select, nullptr);
    ZOLTDBResultPtr result;
    ASSERT_EQ(0, ZOLTSHDBExecute(conn, select.get(), &result)) << ZOLTDBErrorGet(conn);
    ASSERT_EQ(ZOLTDBNumRows(result.get()), 1);
    EXPECT_EQ(std::string(ZOLTDBFetchField(result.get(), 0, "object_id")), value);
  }
  // One row is expected per value, 11 in all, so no value added or removed rows on its own.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM link"), std::to_string(std::size(values)));
}

TEST_F(Catalogue, TemplateRefusesWhatItCannotWriteSafely) {
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr);
  struct Case {
    const char* name;
    const char* tmpl;
    std::vector<ZOLTDBArg::Value> args;
    const char* why;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"NUL byte", "SELECT '@ZOLT:VAR'", {"a\0b"sv}, "NUL"},
      {"NUL byte unescaped", "SELECT @ZOLT:NEVAR", {"(1)\0;DROP"sv}, "NUL"},
      {"invalid UTF-8", "SELECT '@ZOLT:VAR'", {"\xff\xfe"sv}, "UTF-8"},
      {"truncated UTF-8", "SELECT '@ZOLT:VAR'", {"caf\xc3"sv}, "UTF-8"},
      {"overlong quote", "SELECT '@ZOLT:VAR'", {"\xc0\xa7"sv}, "UTF-8"},
      {"surrogate", "SELECT '@ZOLT:VAR'", {"\xed\xa0\x80"sv}, "UTF-8"},
      {"text for INT", "SELECT @ZOLT:INT", {"1"sv}, "INT"},
      {"64 bits for INT", "SELECT @ZOLT:INT", {5000000000LL}, "INT"},
      {"number for VAR", "SELECT '@ZOLT:VAR'", {7}, "number"},
      {"text for LLINT", "SELECT @ZOLT:LLINT", {"1 OR 1=1"sv}, "LLINT"},
      {"too few", "SELECT @ZOLT:INT, @ZOLT:INT", {1}, "too few"},
      {"too many", "SELECT @ZOLT:INT", {1, 2}, "too many"},
      {"unknown placeholder", "SELECT @ZOLT:FLOAT", {1}, "unknown"},
      {"placeholder run on", "SELECT @ZOLT:INTEGER", {1}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* sql = nullptr;
    switch (c.args.size()) {
      case 1:
        // std::visit builds the argument from whichever type the variant holds, so each case sends
        // its own type (text, int, or 64-bit).
        sql = std::visit([&](auto a) { return ZOLTDBTemplateBuild(conn, c.tmpl, {ZOLTDBArg(a)}); },
                         c.args[0]);
        break;
      case 2:
        // Only the two-argument case, "too many", reaches this branch, and both of its values are
        // ints.
        sql =
            ZOLTDBTemplateBuild(conn, c.tmpl, {std::get<int>(c.args[0]), std::get<int>(c.args[1])});
        break;
    }
    EXPECT_EQ(sql, nullptr) << sql;
    ZOLTDBTemplateFree(sql);
    // Each refusal must also name its reason in the connection's error text, for example "UTF-8"
    // or "too few".
    EXPECT_NE(std::string(ZOLTDBErrorGet(conn)).find(c.why), std::string::npos)
        << ZOLTDBErrorGet(conn);
  }
  // Without a connection a text cannot be escaped; numbers can.
  EXPECT_EQ(ZOLTDBSqlPtr(ZOLTDBTemplateBuild(nullptr, "'@ZOLT:VAR'", {"x"})), nullptr);
  // Numbers are formatted without the connection, including the full unsigned 64-bit maximum and a
  // negative value below the int range.
  ZOLTDBSqlPtr numbers(ZOLTDBTemplateBuild(nullptr, "@ZOLT:INT,@ZOLT:LLINT,@ZOLT:LLINT",
                                           {-5, -9000000000LL, 18446744073709551615ULL}));
  ASSERT_NE(numbers, nullptr);
  EXPECT_STREQ(numbers.get(), "-5,-9000000000,18446744073709551615");
}

TEST_F(Catalogue, ResultOfAnotherShapeGivesNoField) {
  ZOLTDBConn* conn = ZOLTSHOpenConn();
  ASSERT_NE(conn, nullptr);
  ZOLTDBResultPtr result;
  ASSERT_EQ(0, ZOLTSHDBExecute(conn, "SELECT 1 AS a, NULL AS b, 'x' AS \"Mixed\"", &result));
  const int row = ZOLTDBFetchRow(result.get());
  ASSERT_EQ(row, 0);
  EXPECT_STREQ(ZOLTDBFetchField(result.get(), row, "a"), "1");
  // A NULL column is read as an empty string, so only FieldIsNull can tell it apart from a real
  // empty text.
  EXPECT_STREQ(ZOLTDBFetchField(result.get(), row, "b"), "");
  EXPECT_TRUE(ZOLTDBFieldIsNull(result.get(), row, "b"));
  EXPECT_FALSE(ZOLTDBFieldIsNull(result.get(), row, "a"));
  EXPECT_STREQ(ZOLTDBFetchField(result.get(), row, "Mixed"), "x");
  // Field names are matched exactly as the query spelled them, so "mixed" does not find "Mixed".
  EXPECT_EQ(ZOLTDBFetchField(result.get(), row, "mixed"), nullptr);
  EXPECT_EQ(ZOLTDBFetchField(result.get(), row, "missing"), nullptr);
  // A row past the end or a null result gives nullptr instead of reading out of range.
  EXPECT_EQ(ZOLTDBFetchField(result.get(), row + 1, "a"), nullptr);
  EXPECT_EQ(ZOLTDBFetchField(nullptr, 0, "a"), nullptr);
  EXPECT_EQ(ZOLTDBFetchRow(result.get()), -1);
  // A statement without rows, and a failed one, give no result to read.
  ASSERT_EQ(0, ZOLTSHDBExecute(conn, "SET search_path TO public", &result));
  EXPECT_EQ(ZOLTDBNumRows(result.get()), 0);
  EXPECT_NE(0, ZOLTSHDBExecute(conn, "SELECT * FROM no_such_table", &result));
  // The failed statement resets result to nullptr even though it still held the earlier result.
  EXPECT_EQ(result, nullptr);
  EXPECT_NE(std::string(ZOLTDBErrorGet(conn)).find("no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace zoltsh::testing
