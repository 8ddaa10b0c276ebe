// Token processing of search texts: the query pipeline and the token pipeline over Latin, digits,
// full-width forms, CJK, kana, Hangul, accents, apostrophes and conjunctive symbols; each step on
// its own where its patterns have a corner (the literal braces); failures on text that is not
// UTF-8.
#include "fts/token_processor.h"

#include <functional>
#include <string>
#include <vector>

#include "common/zoltsh_error.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/log_capture.h"

namespace {

using ::testing::HasSubstr;

// U+2E80 (first range of the CJK alternation), U+2F00 (second), U+2F800 (last).
#define kU2E80 "\xe2\xba\x80"
#define kU2F00 "\xe2\xbc\x80"
#define kU2F800 "\xf0\xaf\xa0\x80"

struct Case {
  std::string input;
  std::string query;  // after ProcessQuery
  std::string token;  // after ProcessToken
};

TEST(TokenProcessorTest, QueryAndTokenPipelines) {
  // Note: a space counts as a non-digit, so a digit after (or before) a space gets a second one.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"hello", "hello", "hello "},
      // full-width forms and the ideographic space
      {"ＡＢＣ１２３", "ABC 123", "ABC 123 "},
      {"ｈｅｌｌｏ，ｗｏｒｌｄ", "hello world", "hello world "},
      {"a\xe3\x80\x80"
       "b",
       "a b", "a b "},
      {"＇quoted＇", "quoted", "quoted "},
      // CJK, kana, Hangul
      {"中文abc", "中 文 abc", "中 文 abc "},
      {"abc中", "abc 中", "abc 中 "},
      {"你好。世界", "你 好 世 界", "你 好 世 界 "},
      {"《书名》", " 书 名 ", "书 名 "},
      {"第1章", "第 1 章", "第 1 章 "},
      {"カタカナabc", "カ タ カ ナ abc", "カ タ カ ナ abc "},
      {"ひらがな", "ひ ら が な", "ひ ら が な "},
      {"한국어", "한 국 어", "한 국 어 "},
      {"表格2024年", "表 格 2024 年", "表 格 2024 年 "},
      // accents stay, apostrophes go, a typographic apostrophe is punctuation
      {"café crème", "café crème", "café crème "},
      {"don't", "dont", "dont "},
      {"don’t", "don t", "don t "},
      {"naïve-résumé", "naïve-résumé", "naïverésumé naïve résumé "},
      // separators
      {"a,b", "a b", "a b "},
      {"a&b|c/d_e@f!g?h;i:j", "a b c d e f g h i j", "a b c d e f g h i j "},
      {"back\\slash", "back slash", "back slash "},
      {"{braces}", " braces ", "braces "},
      {"(x) tabs\tand\nlines", " x tabs and lines", "x tabs and lines "},
      // conjunctive symbols and digits
      {"rev1.2-beta", "rev 1 . 2 -beta", "rev 1 . 2 -beta "},
      {"e-mail", "e-mail", "email e mail "},
      {"e-mail 3.14", "e-mail  3 . 14", "email e mail 3 . 14 "},
      {"end--- next", "end next", "end next "},
      {"dots... ", "dots ", "dots "},
      {"a·b·c·", "a·b·c ", "abc a b c "},
      {"page 12", "page  12", "page 12 "},
      {"MixedCase", "MixedCase", "MixedCase "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string query = c.input;
    ASSERT_TRUE(ZOLT_SH_TokenProcessor::ProcessQuery(query));
    EXPECT_EQ(c.query, query);
    std::string token = c.input;
    ASSERT_TRUE(ZOLT_SH_TokenProcessor::ProcessToken(token));
    EXPECT_EQ(c.token, token);
  }
}

TEST(TokenProcessorTest, StepsOnTheirOwn) {
  struct Step {
    const char* name;
    std::function<bool(std::string&)> run;
    std::string input;
    std::string output;
  };
  using P = ZOLT_SH_TokenProcessor;
  const std::vector<Step> steps = {
      {"Full2Half", P::Full2Half, "！～＠｀", "!~@`"},
      // half-width katakana U+FF71 lies beyond U+FF5E and stays
      {"Full2Half", P::Full2Half, "ｱ", "ｱ"},
      {"Full2Half", P::Full2Half, "\xef\xbc", "\xef\xbc"},  // cut short: left alone
      {"TrimSymbols", P::TrimSymbols, "it's-  a,test--", "its a test "},
      {"TrimChtSymbols", P::TrimChtSymbols, "“引号”—破折号…", " 引号  破折号 "},
      {"TrimConjunctiveSymbols", P::TrimConjunctiveSymbols, "a--b..c·d{x}", "a b c d x "},
      {"CutBetweenEnuDigit", P::CutBetweenEnuDigit, "a1b22", "a 1 b 22"},
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, "ab中c", "ab 中 c"},
      // The braces of the look-arounds are literal: a character of U+2E80..U+2EFF is cut from
      // what follows only after a "{", one of U+2F800..U+2FA1F from what precedes only before a
      // "}".
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, kU2E80 "a", kU2E80 "a"},
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, "{" kU2E80 "a", "{" kU2E80 " a"},
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, "a" kU2F800, "a" kU2F800},
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, "a" kU2F800 "}", "a " kU2F800 "}"},
      // The other ranges need no brace.
      {"CutBetweenEnuCht", P::CutBetweenEnuCht, kU2F00 "a", kU2F00 " a"},
      {"ProcessConjunctiveToken", P::ProcessConjunctiveToken, "e-mail 3.14", "email e mail 3.14 "},
      {"ProcessConjunctiveToken", P::ProcessConjunctiveToken, "x.1 1.x 2014-01 --",
       "x1 x 1 1x 1 x 2014-01 -- "},
      {"ProcessConjunctiveToken", P::ProcessConjunctiveToken, "  ", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + ": " + s.input);
    std::string text = s.input;
    ASSERT_TRUE(s.run(text));
    EXPECT_EQ(s.output, text);
  }
}

TEST(TokenProcessorTest, TextThatIsNotUtf8FailsWithItsStepLogged) {
  for (const std::string& input : {std::string("\xff"), std::string("ok \xc3"),
                                   std::string("\xed\xa0\x80"), std::string("a\x80z")}) {
    SCOPED_TRACE(testing::PrintToString(input));
    zoltsh::testing::LogCapture log;
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    std::string query = input;
    EXPECT_FALSE(ZOLT_SH_TokenProcessor::ProcessQuery(query));
    std::vector<std::string> lines = log.ErrorLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), HasSubstr("PCRE matching error Code:"));
    EXPECT_THAT(lines.back(), HasSubstr("fts/token_processor Failed "
                                        "[!ZOLT_SH_TokenProcessor::TrimSymbols(strSubject)]"));
    // The steps were appended to the stack the test started.
    EXPECT_EQ(1, ZOLTSHErrCodeGet());
    EXPECT_GE(ZOLTSHErrStackGet().size(), 3u);

    std::string token = input;
    EXPECT_FALSE(ZOLT_SH_TokenProcessor::ProcessToken(token));
  }
}

}  // namespace
