// The words of a spreadsheet as the search store keeps them (the fts_token of its document).
//
// The collected text (title, sheet titles, cell values) is split into words by Lucene++'s
// StandardAnalyzer (LUCENE_CURRENT, field "dummy", no stop words: a word a user sees in a cell
// must find the spreadsheet, "the" and "a" included, and a search of several words must not fail
// on one of them). Each word is then taken as it stands in the text, not as the analyser's filters
// left it (they strip possessives and acronym dots), and goes through the same normalisation as a
// search text: the token processing (ZOLT_SH_TokenProcessor::ProcessToken, which adds the joined
// and split forms of hyphenated words to what ProcessQuery does) and FoldCase. So a search finds
// exactly the words its own processing produces: O'Brien as obrien, 한국어 as 한 국 어, ＡＢＣ as
// abc, 3.14 as 3 14.
//
// The text is worked in pieces of about 64 KiB cut at spaces, so a big sheet never needs more
// than the text itself, its result and one piece in wide characters. Bytes that are not UTF-8
// are made spaces first (fts/utf8_text.h).
//
// Failure: when the analyser throws on a piece, that piece's words are made by the token
// processing alone (split at white space and symbols instead of by the analyser's rules), the
// analyser's message goes to *error and the result is false; `tokens` holds the words of every
// piece either way. A word that the token processing refuses is left out (logged by it).
//
// Thread safety: no shared state; any thread.
#pragma once

#include <string>

#include "common/zoltsh_export.h"

namespace zoltsh::fts {

// Appends the words of `text` to `tokens`, each followed by one space.
ZOLTSH_API bool AnalyzeText(const std::string& text, std::string& tokens, std::string* error);

// The words of `text` as the analyser splits them, each as it stands in the text (valid UTF-8
// expected), in order. Throws what the analyser throws.
ZOLTSH_API void SplitWords(const std::string& text, std::string& words);

}  // namespace zoltsh::fts
