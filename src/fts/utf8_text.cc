// UTF-8 clean-up and case folding of the search (contract in fts/utf8_text.h).
#include "fts/utf8_text.h"

#include <lucene++/LuceneHeaders.h>
// After the headers it builds on.
#include <lucene++/CharFolder.h>

namespace zoltsh::fts {

namespace {

// Appends code point `cp` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp) {
  // The byte count follows the code point's range: U+4E2D becomes E4 B8 AD.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The code point of a well-formed character of `len` bytes at `p`.
char32_t Decode(const unsigned char* p, size_t len) {
  // len must come from Utf8CharLength (1 to 4); E4 B8 AD decodes to 0x4E2D.
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return (static_cast<char32_t>(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (static_cast<char32_t>(p[0] & 0x0F) << 12) |
             (static_cast<char32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (static_cast<char32_t>(p[0] & 0x07) << 18) |
             (static_cast<char32_t>(p[1] & 0x3F) << 12) |
             (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

size_t Utf8CharLength(const std::string& text, size_t pos) {
  const size_t left = text.size() - pos;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + pos);
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && IsCont(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !IsCont(p[1]) || !IsCont(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Each bad byte becomes one space, and scanning resumes at the next byte, so valid characters
// after it survive: "a\x80b" becomes "a b" and returns 1.
size_t SanitizeUtf8(std::string& text) {
  size_t replaced = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = Utf8CharLength(text, pos);
    if (len == 0) {
      text[pos++] = ' ';
      ++replaced;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    // Control characters and DEL become spaces as well.
    if (len == 1 && (c < 0x20 || c == 0x7F)) {
      // Tab and line breaks are word breaks, not faults.
      if (c != '\t' && c != '\n' && c != '\r') ++replaced;
      text[pos] = ' ';
    }
    pos += len;
  }
  return replaced;
}

// Folds case character by character through Lucene's CharFolder. Invalid bytes are copied
// unchanged, so the byte length can change only through folding.
void FoldCase(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = Utf8CharLength(text, pos);
    if (len == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    const char32_t cp = Decode(reinterpret_cast<const unsigned char*>(text.data() + pos), len);
    const char32_t lower =
        static_cast<char32_t>(Lucene::CharFolder::toLower(static_cast<wchar_t>(cp)));
    // A folding that would leave the valid range keeps the character.
    AppendUtf8(
        out, lower <= 0x10FFFF && !(lower >= 0xD800 && lower <= 0xDFFF) && lower != 0 ? lower : cp);
    pos += len;
  }
  // The text is replaced only after the whole pass is complete.
  text.swap(out);
}

}  // namespace zoltsh::fts
