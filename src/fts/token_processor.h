// ZOLT_SH_TokenProcessor: normalisation of search texts before they reach the full-text table.
//
// Users type Latin words, digits, CJK characters, full-width forms and punctuation. The query
// pipeline (ProcessQuery) turns full-width forms into ASCII, punctuation into spaces, drops
// apostrophes, and puts spaces between letters and digits and around every CJK character, so that
// the words of the text line up with the space-separated tokens of the stored documents. The token
// pipeline (ProcessToken) also splits words at conjunctive symbols (hyphen, full stop, middle dot)
// and keeps the joined form beside the parts.
//
// The patterns are built from fixed texts (the symbol sets and the CJK alternation below). The
// braces "{" and "}" of the pieces that join them are literal characters of the patterns: the
// classes also hold "{" and "}", and in the CJK look-arounds the first range needs a "{" before
// its character and the last range a "}" after it. Every pattern is compiled once per process,
// on first use, caseless, UTF-8, with Unicode properties.
//
// Every operation takes the text by reference, changes it in place and returns false when a
// pattern fails (the text is then partly processed): the failed step is logged with its condition
// and appended to the error stack (ZOLTSHErrAppendEx, no code). A text that is not valid UTF-8
// fails every step that runs a pattern. Full2Half never fails.
//
// Thread safety: the compiled patterns are made by function-local static initialisation and then
// only read; the operations may run in several threads at once.
#pragma once

#include <string>

#include "common/zoltsh_export.h"

class ZOLTSH_API ZOLT_SH_TokenProcessor {
 public:
  ZOLT_SH_TokenProcessor() = delete;

  // The CJK alternation: 24 ranges, each "[\x{...}-\x{...}]", joined by "|".
  static const std::string m_strCJK;
  // The symbol sets, as pattern text.
  static const std::string m_strSeparatorSymbols;    // !&(),/:;?@\\_|
  static const std::string m_strRemovedSymbols;      // '
  static const std::string m_strConjunctiveSymbols;  // \-\.·
  static const std::string m_strChtSymbols;  // 。|？|！|... (the bars belong to the text)

  // Full-width forms U+FF01..U+FF5E to ASCII U+0021..U+007E, U+3000 to a space.
  static bool Full2Half(std::string& strSubject);
  // Separator symbols to spaces, apostrophes removed, trailing conjunctive symbols of a word
  // removed, white space collapsed to one space.
  static bool TrimSymbols(std::string& strSubject);
  // CJK punctuation to spaces.
  static bool TrimChtSymbols(std::string& strSubject);
  // Every run of conjunctive symbols to one space (not part of the two pipelines).
  static bool TrimConjunctiveSymbols(std::string& strSubject);
  // A space between every digit and non-digit.
  static bool CutBetweenEnuDigit(std::string& strSubject);
  // Spaces between Latin letters or digits and CJK characters, and between two CJK characters.
  static bool CutBetweenEnuCht(std::string& strSubject);
  // Word by word: a word split at conjunctive symbols (not between two digits) contributes its
  // joined form and its split form, each followed by a space; any other word itself and a space.
  static bool ProcessConjunctiveToken(std::string& strSubject);

  // Full2Half, TrimSymbols, TrimChtSymbols, CutBetweenEnuDigit, CutBetweenEnuCht.
  static bool ProcessQuery(std::string& strSubject);
  // ProcessQuery, then ProcessConjunctiveToken.
  static bool ProcessToken(std::string& strSubject);
};
