/*
 * Normalizes search text with a chain of regular-expression passes, each of which rewrites the
 * string in place. ProcessQuery folds full-width forms to ASCII, turns punctuation into spaces,
 * and separates digits, Latin letters and CJK characters by spaces. ProcessToken also splits words
 * at conjunctive symbols, keeping the joined form as well. The patterns are function-local
 * statics, so each is compiled on first use and shared afterwards. Any failing step stops the
 * chain and leaves the text partly processed.
 */
#include "fts/token_processor.h"

#include <sstream>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "fts/pcre.h"

namespace {

// These are the PCRE flags for caseless matching, UTF-8 subjects and Unicode properties for \s.
// Because of the caseless flag, [a-z0-9] below also matches upper-case letters.
constexpr int kOptions = PCRE_CASELESS | PCRE_UTF8 | PCRE_UCP;

}  // namespace

const std::string ZOLT_SH_TokenProcessor::m_strCJK =
    R"([\x{2E80}-\x{2EFF}]|[\x{2F00}-\x{2FDF}]|[\x{2FF0}-\x{2FFF}]|[\x{3000}-\x{303F}]|)"
    R"([\x{3040}-\x{309F}]|[\x{30A0}-\x{30FF}]|[\x{3100}-\x{312F}]|[\x{3130}-\x{318F}]|)"
    R"([\x{3190}-\x{319F}]|[\x{31A0}-\x{31BF}]|[\x{31F0}-\x{31FF}]|[\x{3200}-\x{32FF}]|)"
    R"([\x{3300}-\x{33FF}]|[\x{3400}-\x{4DBF}]|[\x{4DC0}-\x{4DFF}]|[\x{4E00}-\x{9FFF}]|)"
    R"([\x{A000}-\x{A48F}]|[\x{A490}-\x{A4CF}]|[\x{AC00}-\x{D7AF}]|[\x{F900}-\x{FAFF}]|)"
    R"([\x{FE30}-\x{FE4F}]|[\x{1D300}-\x{1D35F}]|[\x{20000}-\x{2A6DF}]|[\x{2F800}-\x{2FA1F}])";
const std::string ZOLT_SH_TokenProcessor::m_strSeparatorSymbols = R"(!&(),/:;?@\\_|)";
const std::string ZOLT_SH_TokenProcessor::m_strRemovedSymbols = "'";
const std::string ZOLT_SH_TokenProcessor::m_strConjunctiveSymbols = R"(\-\.·)";
const std::string ZOLT_SH_TokenProcessor::m_strChtSymbols =
    "。|？|！|，|、|；|：|「|」|『|』|‘|’|“|”|（|）|〔|〕|【|】|—|…|–|．|《|》|〈|〉|°";

// Works on raw bytes and needs no pattern, so it cannot fail; bytes of any other sequence are
// copied unchanged.
bool ZOLT_SH_TokenProcessor::Full2Half(std::string& strSubject) {
  // U+FF01..U+FF3F are EF BC 81..BF, U+FF40..U+FF5E are EF BD 80..9E; U+3000 is E3 80 80.
  std::string out;
  out.reserve(strSubject.size());
  const size_t n = strSubject.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(strSubject[i]);
    // A full-width form is three bytes, so only a position with two more bytes after it can start
    // one.
    if (i + 2 < n) {
      const unsigned char c1 = static_cast<unsigned char>(strSubject[i + 1]);
      const unsigned char c2 = static_cast<unsigned char>(strSubject[i + 2]);
      if (c == 0xEF && c1 == 0xBC && c2 >= 0x81 && c2 <= 0xBF) {
        // Offsets keep the order of the block: "Ａ" (EF BC A1) becomes A1 - 81 + 21 = 0x41, 'A'.
        out.push_back(static_cast<char>(c2 - 0x81 + 0x21));
        i += 2;
        continue;
      }
      if (c == 0xEF && c1 == 0xBD && c2 >= 0x80 && c2 <= 0x9E) {
        out.push_back(static_cast<char>(c2 - 0x80 + 0x60));
        i += 2;
        continue;
      }
      // U+3000, the ideographic space, becomes an ASCII space.
      if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) {
        out.push_back(' ');
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  strSubject.swap(out);
  return true;
}

// Separators become spaces before the trailing-conjunctive pass, so a word followed by "," also
// counts as word-final. Collapsing white space comes last to absorb the spaces the earlier passes
// add.
bool ZOLT_SH_TokenProcessor::TrimSymbols(std::string& strSubject) {
  static const ZOLT_SH_PCRE reSeparator("[{" + m_strSeparatorSymbols + "}]", kOptions);
  static const ZOLT_SH_PCRE reRemoved("[{" + m_strRemovedSymbols + "}]", kOptions);
  static const ZOLT_SH_PCRE reTrailingConjunctive(
      "([{" + m_strConjunctiveSymbols + R"(}]+)(\s+|$))", kOptions);
  static const ZOLT_SH_PCRE reSpaces(R"(\s+)", kOptions);
  if (ZOLTSH_FAIL_APPEND(!reSeparator.Replace(strSubject, " "))) return false;
  if (ZOLTSH_FAIL_APPEND(!reRemoved.Replace(strSubject, ""))) return false;
  // A run of hyphens, full stops or middle dots counts only at a word end: "U.S. army" becomes
  // "U.S army", while the inner "." stays.
  if (ZOLTSH_FAIL_APPEND(!reTrailingConjunctive.Replace(strSubject, " "))) return false;
  if (ZOLTSH_FAIL_APPEND(!reSpaces.Replace(strSubject, " "))) return false;
  return true;
}

bool ZOLT_SH_TokenProcessor::TrimChtSymbols(std::string& strSubject) {
  // Inside the brackets the bars of m_strChtSymbols are members too, so "|" also becomes a space.
  static const ZOLT_SH_PCRE reChtSymbols("[" + m_strChtSymbols + "]", kOptions);
  if (ZOLTSH_FAIL_APPEND(!reChtSymbols.Replace(strSubject, " "))) return false;
  return true;
}

bool ZOLT_SH_TokenProcessor::TrimConjunctiveSymbols(std::string& strSubject) {
  static const ZOLT_SH_PCRE reConjunctive("[{" + m_strConjunctiveSymbols + "}]+", kOptions);
  if (ZOLTSH_FAIL_APPEND(!reConjunctive.Replace(strSubject, " "))) return false;
  return true;
}

bool ZOLT_SH_TokenProcessor::CutBetweenEnuDigit(std::string& strSubject) {
  // Zero-width matches put a space at each boundary: "abc123def" becomes "abc 123 def".
  static const ZOLT_SH_PCRE reCutEnuDigit("(?<=[^0-9])(?=[0-9])", kOptions);
  static const ZOLT_SH_PCRE reCutDigitEnu("(?<=[0-9])(?=[^0-9])", kOptions);
  if (ZOLTSH_FAIL_APPEND(!reCutEnuDigit.Replace(strSubject, " "))) return false;
  if (ZOLTSH_FAIL_APPEND(!reCutDigitEnu.Replace(strSubject, " "))) return false;
  return true;
}

bool ZOLT_SH_TokenProcessor::CutBetweenEnuCht(std::string& strSubject) {
  // Upper-case Latin letters are separated too, because the patterns are caseless.
  static const ZOLT_SH_PCRE reCutChtEnu("(?<={" + m_strCJK + "})(?=[a-z0-9])", kOptions);
  static const ZOLT_SH_PCRE reCutEnuCht("(?<=[a-z0-9])(?={" + m_strCJK + "})", kOptions);
  // Splits runs of CJK characters, so each one becomes a separate word.
  static const ZOLT_SH_PCRE reCutChtCht("(?<={" + m_strCJK + "})(?={" + m_strCJK + "})", kOptions);
  if (ZOLTSH_FAIL_APPEND(!reCutChtEnu.Replace(strSubject, " "))) return false;
  if (ZOLTSH_FAIL_APPEND(!reCutEnuCht.Replace(strSubject, " "))) return false;
  if (ZOLTSH_FAIL_APPEND(!reCutChtCht.Replace(strSubject, " "))) return false;
  return true;
}

// Each whitespace-separated word is handled alone. A conjunctive symbol is cut unless digits stand
// on both sides, so "3.5" stays whole. "e-mail" yields "email e mail " and "a-1" yields "a1 a 1 ".
bool ZOLT_SH_TokenProcessor::ProcessConjunctiveToken(std::string& strSubject) {
  static const ZOLT_SH_PCRE reConjunctive(
      "(?<=[^0-9])[{" + m_strConjunctiveSymbols + "}](?=[^0-9])", kOptions);
  static const ZOLT_SH_PCRE reConjunctiveAfterDigit(
      "(?<=[0-9])[{" + m_strConjunctiveSymbols + "}](?=[^0-9])", kOptions);
  static const ZOLT_SH_PCRE reConjunctiveBeforeDigit(
      "(?<=[^0-9])[{" + m_strConjunctiveSymbols + "}](?=[0-9])", kOptions);
  std::istringstream words(strSubject);
  std::string out;
  std::string word;
  while (words >> word) {
    // Spaces that earlier replacements wrote count as non-digits, so "1-a" is still cut by the
    // second pattern.
    if (ZOLTSH_FAIL_APPEND(!reConjunctive.Replace(word, " "))) return false;
    if (ZOLTSH_FAIL_APPEND(!reConjunctiveAfterDigit.Replace(word, " "))) return false;
    if (ZOLTSH_FAIL_APPEND(!reConjunctiveBeforeDigit.Replace(word, " "))) return false;
    // A space means the word was split: its joined form, with the spaces dropped, goes first.
    if (word.find(' ') != std::string::npos) {
      for (char c : word) {
        if (c != ' ') out.push_back(c);
      }
      out.push_back(' ');
    }
    out.append(word);
    out.push_back(' ');
  }
  // The output ends in a space whenever there was a word; text with only white space becomes
  // empty.
  strSubject.swap(out);
  return true;
}

// Full2Half runs first so that full-width punctuation, now ASCII, is caught by TrimSymbols. The
// cuts run after the trims so that they see only letters, digits and spaces.
bool ZOLT_SH_TokenProcessor::ProcessQuery(std::string& strSubject) {
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::Full2Half(strSubject))) return false;
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::TrimSymbols(strSubject))) return false;
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::TrimChtSymbols(strSubject))) return false;
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::CutBetweenEnuDigit(strSubject))) return false;
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::CutBetweenEnuCht(strSubject))) return false;
  return true;
}

bool ZOLT_SH_TokenProcessor::ProcessToken(std::string& strSubject) {
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::ProcessQuery(strSubject))) return false;
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_TokenProcessor::ProcessConjunctiveToken(strSubject))) {
    return false;
  }
  return true;
}
