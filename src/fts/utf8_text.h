// Text clean-up shared by the search indexing and the search: what makes the two sides of the
// store see the same words.
//
// SanitizeUtf8 makes any bytes into text the token processing accepts: every byte that does not
// start a well-formed UTF-8 character (stray continuation bytes, cut sequences, overlong forms,
// surrogates, code points above U+10FFFF) and every ASCII control character (NUL included)
// becomes one space, so a bad byte separates words instead of spoiling the whole text. It returns
// how many bytes it replaced.
//
// FoldCase lowers every letter of a UTF-8 text as the word analyser of the indexing does
// (Lucene++'s CharFolder), non-ASCII letters included: the store's own tokenizer lowers ASCII
// only, so a search text must be folded the same way as the indexed words. Bytes that are not
// well-formed UTF-8 are kept as they are.
//
// Thread safety: no state; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "common/zoltsh_export.h"

namespace zoltsh::fts {

ZOLTSH_API size_t SanitizeUtf8(std::string& text);
ZOLTSH_API void FoldCase(std::string& text);

// The length of the well-formed UTF-8 character at `text[pos]`, 0 when none starts there.
ZOLTSH_API size_t Utf8CharLength(const std::string& text, size_t pos);

}  // namespace zoltsh::fts
