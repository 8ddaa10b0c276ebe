// ZOLT_SH_PCRE: matches and groups, every match of a subject (empty ones stepping over whole
// UTF-8 characters), literal replacement, and the failures of PCRE reported as false with a log
// line instead of a crash or a partly changed subject.
#include "fts/pcre.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kUtf8 = PCRE_CASELESS | PCRE_UTF8 | PCRE_UCP;

std::string AllLines(const zoltsh::testing::LogCapture& log) {
  std::string all;
  for (const std::string& line : log.lines()) all += line + "\n";
  return all;
}

TEST(PcreTest, ExecGivesTheMatchAndItsGroupsFromTheOffset) {
  ZOLT_SH_PCRE re("(a)(b)?", kUtf8);
  ASSERT_TRUE(re.IsCompiled());
  std::vector<int> m;
  ASSERT_TRUE(re.Exec("xAb", m, 0));
  EXPECT_THAT(m, ElementsAre(1, 3, 1, 2, 2, 3));
  ASSERT_TRUE(re.Exec("xab a", m, 2));
  EXPECT_THAT(m, ElementsAre(4, 5, 4, 5));  // an unset trailing group is left out
  ASSERT_TRUE(re.Exec("xyz", m, 0));
  EXPECT_THAT(m, IsEmpty());
  // Look-behind sees the text before the offset.
  ZOLT_SH_PCRE behind("(?<=a)b", kUtf8);
  ASSERT_TRUE(behind.Exec("ab", m, 1));
  EXPECT_THAT(m, ElementsAre(1, 2));
}

TEST(PcreTest, ExecAllStepsOverWholeCharactersAfterEmptyMatches) {
  struct Case {
    const char* pattern;
    std::string subject;
    std::vector<std::vector<int>> matches;
  };
  const std::vector<Case> cases = {
      {"a+", "aa b aaa", {{0, 2}, {5, 8}}},
      {"", "", {{0, 0}}},
      // a, é (2 bytes), 中 (3 bytes), 😀 (4 bytes): an empty match at every character boundary.
      {"", "aé中😀", {{0, 0}, {1, 1}, {3, 3}, {6, 6}, {10, 10}}},
      {"(?<=[0-9])(?=[^0-9])", "1é2中", {{1, 1}, {4, 4}}},
      {"x*", "axxb", {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
      {"zz", "abc", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    ZOLT_SH_PCRE re(c.pattern, kUtf8);
    std::vector<std::vector<int>> all;
    ASSERT_TRUE(re.ExecAll(c.subject, all));
    std::vector<std::vector<int>> spans;
    for (const std::vector<int>& m : all) spans.push_back({m[0], m[1]});
    EXPECT_EQ(c.matches, spans);
  }
}

TEST(PcreTest, ReplaceIsLiteralAndTreatsEmptyMatchesAsInsertions) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"b+", "abbcb", "-", "a-c-"},
      {"x*", "axxb", "-", "-a--b-"},  // as Perl's s/x*/-/g
      {"(a)", "banana", "$1\\1", "b$1\\1n$1\\1n$1\\1"},
      {"(?<=[0-9])(?=[^0-9])", "12ab3", " ", "12 ab3"},
      {"é", "ÉTÉ", "e", "eTe"},  // caseless beyond ASCII
      {"q", "", "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    ZOLT_SH_PCRE re(c.pattern, kUtf8);
    std::string subject = c.subject;
    ASSERT_TRUE(re.Replace(subject, c.replacement));
    EXPECT_EQ(c.result, subject);
  }
}

TEST(PcreTest, InvalidUtf8FailsWithALogLineAndLeavesTheSubject) {
  const std::vector<std::string> bad = {
      "\xff", "ab\x80", "\xc3", "x\xe4\xb8", "\xed\xa0\x80", "\xc0\xaf", std::string("a\0\xfe", 3),
  };
  ZOLT_SH_PCRE re("a", kUtf8);
  for (const std::string& subject : bad) {
    SCOPED_TRACE(testing::PrintToString(subject));
    zoltsh::testing::LogCapture log;
    std::string s = subject;
    EXPECT_FALSE(re.Replace(s, "b"));
    EXPECT_EQ(subject, s);
    EXPECT_THAT(AllLines(log), HasSubstr("[a] PCRE matching error Code:"));
    EXPECT_THAT(AllLines(log), HasSubstr("Failed [!ExecAll(strSubject, vMatches)]"));
  }
}

TEST(PcreTest, CompileFailureAndTooManyGroupsFailEveryMatch) {
  {
    zoltsh::testing::LogCapture log;
    ZOLT_SH_PCRE re("(unclosed", kUtf8);
    EXPECT_FALSE(re.IsCompiled());
    EXPECT_THAT(AllLines(log), HasSubstr("fts/pcre:"));
    EXPECT_THAT(AllLines(log), HasSubstr("PCRE compilation failed at offset 9."));
    std::vector<int> m;
    EXPECT_FALSE(re.Exec("unclosed", m, 0));
    std::string s = "unclosed";
    EXPECT_FALSE(re.Replace(s, ""));
    EXPECT_EQ("unclosed", s);
  }
  {
    // Four groups need more room than the output vector has.
    zoltsh::testing::LogCapture log;
    ZOLT_SH_PCRE re("(a)(b)(c)(d)", kUtf8);
    std::vector<int> m;
    EXPECT_FALSE(re.Exec("abcd", m, 0));
    EXPECT_THAT(AllLines(log),
                HasSubstr("[(a)(b)(c)(d)] PCRE matching ovector is bigger than defined"));
  }
}

}  // namespace
