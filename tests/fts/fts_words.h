// Test support of the search indexing suites: generated spreadsheets whose cells hold words of
// every kind users type (Latin words with apostrophes and hyphens, accented words, numbers and
// decimals, CJK ideographs, kana, Hangul, full-width forms), and the check that each word and
// each of its prefixes of at least two characters finds a spreadsheet for exactly the users who
// may see it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fts/fts_index_fixture.h"
#include "fts/utf8_text.h"

namespace zoltsh::testing {

inline std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// The characters of a UTF-8 word.
inline std::vector<std::string> Chars(const std::string& word) {
  std::vector<std::string> chars;
  for (size_t pos = 0; pos < word.size();) {
    const size_t len = zoltsh::fts::Utf8CharLength(word, pos);
    chars.push_back(word.substr(pos, len == 0 ? 1 : len));
    pos += len == 0 ? 1 : len;
  }
  return chars;
}

class WordMaker {
 public:
  explicit WordMaker(unsigned seed) : rng_(seed) {}

  // A word of the kind `kind` (0..8); `number` is set for a value stored as a JSON number.
  std::string Make(int kind, Json::Value* number) {
    switch (kind) {
      case 0: {  // Latin with an apostrophe or a hyphen
        const char* joins[] = {"'", "-"};
        return Latin() + joins[Pick(2)] + Latin();
      }
      case 1: {  // accented
        const char* accented[] = {"é", "à", "ü", "ø", "ñ", "ç", "Å", "É", "ï", "ô"};
        std::string w = Latin();
        w.insert(Pick(static_cast<int>(w.size()) + 1) / 1, accented[Pick(10)]);
        if (Pick(2) == 0) w = std::string(accented[6 + Pick(2)]) + w;
        return w;
      }
      case 2: {  // integers and decimals, some as JSON numbers
        const int whole = Pick(100000);
        const int frac = 1 + Pick(999);
        if (Pick(2) == 0) {
          *number = whole;
          return std::to_string(whole);
        }
        char text[32];
        std::snprintf(text, sizeof text, "%d.%d", whole, frac);
        if (Pick(2) == 0) *number = std::stod(text);
        return text;
      }
      case 3:
        return Run(0x4E00, 0x9FA5, 2 + Pick(3));  // CJK ideographs
      case 4:
        return Run(0x3041, 0x3093, 2 + Pick(4));  // hiragana
      case 5: {                                   // katakana with a long vowel mark
        std::string w = Run(0x30A1, 0x30F3, 2);
        return w + "ー" + Run(0x30A1, 0x30F3, 1);
      }
      case 6:
        return Run(0xAC00, 0xD7A3, 2 + Pick(3));  // Hangul syllables
      case 7: {                                   // full-width letters and digits
        std::string w;
        for (int i = 0, n = 3 + Pick(3); i < n; ++i) {
          w += Pick(3) == 0 ? Utf8(0xFF10 + Pick(10)) : Utf8(0xFF21 + Pick(26));
        }
        return w;
      }
      default:
        return Latin();
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string Latin() {
    const char* syllables[] = {"ka", "ro", "mi", "tu", "sel", "bra", "no", "vix", "el", "qua"};
    std::string w;
    for (int i = 0, n = 2 + Pick(3); i < n; ++i) w += syllables[Pick(10)];
    if (Pick(3) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }
  std::string Run(char32_t first, char32_t last, int n) {
    std::string w;
    for (int i = 0; i < n; ++i) w += Utf8(first + static_cast<char32_t>(Pick(last - first + 1)));
    return w;
  }
  std::mt19937 rng_;
};

struct Generated {
  Json::Value text;
  std::vector<std::string> words;
};

inline Generated Generate(WordMaker& maker, int sheets, int cellsPerSheet, int& counter) {
  Generated g;
  std::vector<std::string> cells;
  for (int s = 0; s < sheets; ++s) {
    Json::Value grid(Json::objectValue);
    for (int c = 0; c < cellsPerSheet; ++c) {
      Json::Value number;
      const std::string word = maker.Make(counter++ % 9, &number);
      Json::Value& cell = grid[std::to_string(c / 3)][std::to_string(c % 3)];
      if (number.isNull()) {
        // Sometimes a word among others in the cell.
        cell["v"] = c % 4 == 0 ? "and " + word + ", more" : word;
      } else {
        cell["v"] = number;
      }
      g.words.push_back(word);
    }
    cells.push_back(Json::toString(grid));
  }
  g.text = SearchIndexTest::DocText("Generated", cells);
  return g;
}

// Every word and prefix: found by each of `may`, by none of `mayNot`; returns the misses.
inline std::vector<std::string> Misses(const std::string& id, const std::vector<std::string>& words,
                                       const std::vector<unsigned>& may,
                                       const std::vector<unsigned>& mayNot) {
  std::vector<std::string> misses;
  TabvaleSheetSQLite store;
  for (const std::string& word : words) {
    const std::vector<std::string> chars = Chars(word);
    for (size_t n = std::min<size_t>(2, chars.size()); n <= chars.size(); ++n) {
      std::string query;
      for (size_t i = 0; i < n; ++i) query += chars[i];
      for (unsigned uid : may) {
        std::vector<TABVALE_SHEET> found;
        const int rc = store.sheetFTS(query, found, "", std::to_string(uid), {}, {}, 0, 0, 0, 0, "",
                                      "", 0, 1000, "");
        const bool hit = std::any_of(found.begin(), found.end(),
                                     [&](const TABVALE_SHEET& s) { return s.object_id == id; });
        if (rc != SHEETSQLITE_OK || !hit) {
          misses.push_back("[" + query + "] of [" + word + "] by " + std::to_string(uid));
        }
      }
      for (unsigned uid : mayNot) {
        std::vector<TABVALE_SHEET> found;
        store.sheetFTS(query, found, "", std::to_string(uid), {}, {}, 0, 0, 0, 0, "", "", 0, 1000,
                       "");
        for (const TABVALE_SHEET& s : found) {
          if (s.object_id == id)
            misses.push_back("[" + query + "] found by " + std::to_string(uid));
        }
      }
    }
  }
  return misses;
}

}  // namespace zoltsh::testing
