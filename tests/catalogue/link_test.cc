// Links on the real catalogue: new ids are random, reserved before they are indexed (never handed
// out twice, also in the same second or in two processes), grow longer only after six collisions;
// lookups in both directions, with awkward and empty ids.
#include "link/link.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

// Fixture for the link functions on the real catalogue. Tests write link rows straight into the
// table with Index, as the conversion would, and may swap the random byte source.
class Links : public CatalogueTest {
 protected:
  void TearDown() override {
    // Clears any byte source a test installed, so that a stub holding a reference to a local of
    // the finished test is not called by later tests.
    ZOLT_SH_LINK::SetRandomBytes(nullptr);
    CatalogueTest::TearDown();
  }
  // The row the catalogue conversion writes when it indexes a spreadsheet.
  void Index(const std::string& id, const std::string& objectId, const std::string& category) {
    // The assert takes an empty text from Exec as success. ON CONFLICT makes indexing an id that
    // is already there a no-op rather than a failure.
    ASSERT_EQ("",
              db_.Exec("INSERT INTO link (id, object_id, category) VALUES (" + Quote(id) + ", " +
                       Quote(objectId) + ", " + Quote(category) + ") ON CONFLICT (id) DO NOTHING"));
  }
  // Makes a SQL text literal by doubling each single quote, so it's becomes 'it''s'.
  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  // True when every character is one of kAlphabet; an empty id would pass as well.
  static bool InAlphabet(const std::string& id) {
    return id.find_first_not_of(ZOLT_SH_LINK::kAlphabet) == std::string::npos;
  }
};

TEST_F(Links, NewIdsAreFiveCharactersOfTheAlphabetAndReserved) {
  const std::string id = ZOLT_SH_LINK::CreateId();
  EXPECT_EQ(id.size(), 5u);
  EXPECT_TRUE(InAlphabet(id)) << id;
  // A single-row query: the fresh id is the only reservation, and it is there before any link row
  // names it.
  EXPECT_EQ(db_.Value("SELECT id FROM link_reserved"), id);
}

TEST_F(Links, IdsMadeInTheSameSecondDiffer) {
  std::set<std::string> ids;
  // The set catches a repeat among the returned ids, and the distinct count catches a repeat among
  // the reservations.
  for (int i = 0; i < 200; ++i) {
    const std::string id = ZOLT_SH_LINK::CreateId();
    ASSERT_EQ(id.size(), 5u) << AllLines();
    ASSERT_TRUE(InAlphabet(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(db_.Value("SELECT count(DISTINCT id) FROM link_reserved"), "200");
}

TEST_F(Links, EveryCharacterOfTheAlphabetComesUp) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    for (char c : ZOLT_SH_LINK::CreateId()) seen.insert(c);
  }
  // The 1000 drawn characters must cover all 62 of the alphabet.
  EXPECT_EQ(seen.size(), 62u);
}

// A source that always gives the same bytes makes every candidate of a length the same: the
// first one of each length is "0", "00", ...
TEST_F(Links, CollisionsGrowTheIdAfterSixCandidates) {
  // Counts calls to the byte source, one per candidate, as the totals below assume.
  int draws = 0;
  ZOLT_SH_LINK::SetRandomBytes([&draws](unsigned char* bytes, size_t len) {
    ++draws;
    std::memset(bytes, 0, len);
    return true;
  });
  Index("00000", "doc-1", "sheet");
  // Trace: every length-5 candidate is 00000, which is already indexed, so six draws fail; the
  // seventh, at length 6, gives 000000.
  EXPECT_EQ(ZOLT_SH_LINK::CreateId(), "000000");
  EXPECT_EQ(draws, 7) << "six candidates of length 5 first";
  // Reserved but not indexed yet: never handed out again.
  draws = 0;
  // 000000 is now reserved, so this call takes six failures at length 5, six at length 6 and one
  // success at length 7: 13 draws.
  EXPECT_EQ(ZOLT_SH_LINK::CreateId(), "0000000");
  EXPECT_EQ(draws, 13);
  // Bytes from 248 up are drawn again, so that the characters stay equally likely.
  ZOLT_SH_LINK::SetRandomBytes([](unsigned char* bytes, size_t len) {
    // 248 is four times 62, so bytes below it map evenly. Each 250 is thrown away, and only the
    // 61s, the last of the 62 indexes, become characters.
    for (size_t i = 0; i < len; ++i) bytes[i] = i % 2 == 0 ? 250 : 61;
    return true;
  });
  EXPECT_EQ(ZOLT_SH_LINK::CreateId(), "zzzzz");
}

TEST_F(Links, TwoProcessesNeverGetTheSameId) {
  // Both draw the same candidates in the same order: the reservation decides.
  ZOLT_SH_LINK::SetRandomBytes([](unsigned char* bytes, size_t len) {
    // Both children get the same candidates, so distinct results can only come from the
    // reservation in the shared catalogue.
    std::memset(bytes, 7, len);
    return true;
  });
  int pipes[2][2];
  pid_t pids[2];
  // Each child gets its own pipe. The parent closes its write end before forking the next child,
  // so the reads below reach end of file once that child exits.
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(0, ::pipe(pipes[p]));
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    if (pids[p] == 0) {
      std::string ids;
      // Three ids per child, newline-separated, written to the parent in one go.
      for (int i = 0; i < 3; ++i) ids += ZOLT_SH_LINK::CreateId() + "\n";
      (void)!::write(pipes[p][1], ids.data(), ids.size());
      // The child drops its database connection and leaves by _exit, which skips the exit handlers
      // and static destructors copied from the parent.
      ZOLTSHCloseGlobalConn();
      ::_exit(0);
    }
    ::close(pipes[p][1]);
  }
  std::vector<std::string> all;
  for (int p = 0; p < 2; ++p) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipes[p][0], buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    ::close(pipes[p][0]);
    ::waitpid(pids[p], nullptr, 0);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) all.push_back(line);
  }
  // Three lines come from each child; six distinct values mean no id went to both.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 6u);
}

TEST_F(Links, UnreachableCatalogueStillGivesAnId) {
  {
    // A wrong password makes the catalogue unreachable. CreateId must still return a well-formed
    // id and log that it had no check.
    std::ofstream out(root_.path("etc/zolt/db/SpreadSheet.password"), std::ios::trunc);
    out << "wrong\n";
  }
  const std::string id = ZOLT_SH_LINK::CreateId();
  EXPECT_EQ(id.size(), 5u);
  EXPECT_TRUE(InAlphabet(id));
  EXPECT_TRUE(Logged("without a check")) << AllLines();
}

TEST_F(Links, LookupsInBothDirections) {
  Index("AbCde", "doc-1", "sheet");
  Index("abcde", "doc-2", "sheet");
  // Quotes in both the id and the object id exercise the quoting of the lookups.
  Index("it's", "doc-'3", "sheet");

  std::string objectId = "unchanged";
  EXPECT_TRUE(ZOLT_SH_LINK::GetObjectId("AbCde", objectId));
  EXPECT_EQ(objectId, "doc-1");
  EXPECT_TRUE(ZOLT_SH_LINK::GetObjectId("abcde", objectId));
  EXPECT_EQ(objectId, "doc-2") << "ids differing in case are different links";
  EXPECT_TRUE(ZOLT_SH_LINK::GetObjectId("it's", objectId));
  EXPECT_EQ(objectId, "doc-'3");
  objectId = "unchanged";
  // Lookups match case exactly and take the id as a value, so neither the upper-case form nor the
  // injection-like text finds a row. A miss leaves the output as it was.
  EXPECT_FALSE(ZOLT_SH_LINK::GetObjectId("ABCDE", objectId));
  EXPECT_FALSE(ZOLT_SH_LINK::GetObjectId("' OR ''='", objectId));
  EXPECT_EQ(objectId, "unchanged");
  log_.clear();
  EXPECT_FALSE(ZOLT_SH_LINK::GetObjectId("", objectId));
  EXPECT_TRUE(Logged("Failed [strLinkId.empty()]"));
  // A text the escaping refuses fails with error 1009, again without touching the output.
  EXPECT_FALSE(ZOLT_SH_LINK::GetObjectId("bad\xc3", objectId));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  EXPECT_EQ(objectId, "unchanged");

  std::string linkId;
  EXPECT_TRUE(ZOLT_SH_LINK::GetId("doc-1", linkId));
  EXPECT_EQ(linkId, "AbCde");
  EXPECT_TRUE(ZOLT_SH_LINK::GetId("doc-'3", linkId));
  EXPECT_EQ(linkId, "it's");
  linkId = "kept";
  // An unknown or empty object id fails and keeps the output.
  EXPECT_FALSE(ZOLT_SH_LINK::GetId("doc-9", linkId));
  EXPECT_EQ(linkId, "kept");
  EXPECT_FALSE(ZOLT_SH_LINK::GetId("", linkId));
  EXPECT_TRUE(Logged("Failed [strObjectId.empty()]"));

  Json::Value all;
  // ListId maps every link id to its object id.
  ASSERT_TRUE(ZOLT_SH_LINK::ListId(all));
  Json::Value expected;
  Json::fromString(expected, R"({"AbCde": "doc-1", "abcde": "doc-2", "it's": "doc-'3"})");
  EXPECT_EQ(all, expected);
}

TEST_F(Links, RecordByIdOrObjectId) {
  Index("AbCde", "doc-1", "sheet");
  Index("XyZ12", "doc-2", "file");
  Index("12345", "doc-3", "sheet");
  // A link built from an empty value holds no record until Get finds one.
  ZOLTSHLinkPtr link(ZOLT_SH_LINK::Construct(Json::Value()));
  EXPECT_FALSE(link->GetAvailable());
  Json::Value param;
  Json::fromString(param, R"({"object_id": "doc-2"})");
  ASSERT_TRUE(link->Get(param));
  EXPECT_TRUE(link->GetAvailable());
  EXPECT_EQ(link->GetId(), "XyZ12");
  EXPECT_EQ(link->GetObjectId(), "doc-2");
  EXPECT_EQ(link->GetCategory(), "file");
  // A number is the id in decimal.
  Json::fromString(param, R"({"id": 12345})");
  ASSERT_TRUE(link->Get(param));
  EXPECT_EQ(link->GetObjectId(), "doc-3");
  // With both, "id" decides.
  Json::fromString(param, R"({"id": "AbCde", "object_id": "doc-2"})");
  ASSERT_TRUE(link->Get(param));
  EXPECT_EQ(link->GetObjectId(), "doc-1");
  // Neither (or not texts): false without an error; a missing link: false.
  ZOLTSHErrSetEx(1, "test", 0, "reset");
  for (const char* p : {"{}", R"({"id": 5})", R"({"id": true})", R"({"id": ["AbCde"]})", "null",
                        R"({"id": "none"})"}) {
    SCOPED_TRACE(p);
    Json::fromString(param, p);
    EXPECT_FALSE(link->Get(param));
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1);
  }
  // Clear drops the record and empties the id.
  link->Clear();
  EXPECT_FALSE(link->GetAvailable());
  EXPECT_TRUE(link->GetId().empty());
}

TEST_F(Links, TableOfAnotherShapeFailsCleanly) {
  Index("AbCde", "doc-1", "sheet");
  // With the column renamed, every statement on link fails: GetObjectId with 1000, ListId, and Get
  // with 1002. None of them fills its output.
  ASSERT_EQ("", db_.Exec("ALTER TABLE link RENAME COLUMN object_id TO target"));
  std::string objectId = "unchanged";
  EXPECT_FALSE(ZOLT_SH_LINK::GetObjectId("AbCde", objectId));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1000);
  EXPECT_EQ(objectId, "unchanged");
  Json::Value all;
  EXPECT_FALSE(ZOLT_SH_LINK::ListId(all));
  ZOLTSHLinkPtr link(ZOLT_SH_LINK::Construct(Json::Value()));
  Json::Value param;
  Json::fromString(param, R"({"id": "AbCde"})");
  EXPECT_FALSE(link->Get(param));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1002);
  EXPECT_FALSE(link->GetAvailable());
}

}  // namespace
}  // namespace zoltsh::testing
