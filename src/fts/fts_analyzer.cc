// The word analysis of the search indexing (contract in fts/fts_analyzer.h).
#include "fts/fts_analyzer.h"

#include <lucene++/LuceneHeaders.h>
// After the headers they build on.
#include <lucene++/OffsetAttribute.h>

#include <sstream>

#include "common/zoltsh_log.h"
#include "fts/token_processor.h"
#include "fts/utf8_text.h"

namespace zoltsh::fts {

namespace {

// Size of a piece of the text, and how far back from its end a space is looked for.
constexpr size_t kPiece = 65536;
constexpr size_t kLookBack = 4096;
// Longest word the analyser keeps (its default of 255 drops long words without a trace).
constexpr int32_t kMaxWord = 4096;

// The end of the piece starting at `pos`: after a space near kPiece bytes on, else at a character
// boundary.
size_t PieceEnd(const std::string& text, size_t pos) {
  if (text.size() - pos <= kPiece) return text.size();
  const size_t limit = pos + kPiece;
  const size_t space = text.rfind(' ', limit);
  if (space != std::string::npos && space > limit - kLookBack) return space + 1;
  size_t end = limit;
  while (end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// The token processing and the case folding of a piece of space-separated words; a piece the
// processing refuses is done word by word, leaving out the words it refuses.
void Normalise(std::string& words, std::string& tokens) {
  std::string whole = words;
  if (ZOLT_SH_TokenProcessor::ProcessToken(whole)) {
    FoldCase(whole);
    tokens += whole;
    return;
  }
  ZOLTSH_LOG_WARN("token processing refused a piece of %zu bytes: word by word", words.size());
  std::istringstream in(words);
  std::string word;
  while (in >> word) {
    if (!ZOLT_SH_TokenProcessor::ProcessToken(word)) continue;
    FoldCase(word);
    tokens += word;
  }
}

Lucene::StandardAnalyzerPtr MakeAnalyzer() {
  Lucene::StandardAnalyzerPtr analyzer = Lucene::newLucene<Lucene::StandardAnalyzer>(
      Lucene::LuceneVersion::LUCENE_CURRENT, Lucene::HashSet<Lucene::String>::newInstance());
  analyzer->setMaxTokenLength(kMaxWord);
  return analyzer;
}

void SplitWith(const Lucene::StandardAnalyzerPtr& analyzer, const std::string& text,
               std::string& words) {
  const Lucene::String wide = Lucene::StringUtils::toUnicode(
      reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  Lucene::TokenStreamPtr stream =
      analyzer->tokenStream(L"dummy", Lucene::newLucene<Lucene::StringReader>(wide));
  Lucene::OffsetAttributePtr offset = stream->addAttribute<Lucene::OffsetAttribute>();
  stream->reset();
  while (stream->incrementToken()) {
    const int32_t start = offset->startOffset();
    const int32_t end = offset->endOffset();
    if (start < 0 || end <= start || static_cast<size_t>(end) > wide.size()) continue;
    words += Lucene::StringUtils::toUTF8(wide.data() + start, end - start);
    words.push_back(' ');
  }
  stream->end();
  stream->close();
}

}  // namespace

void SplitWords(const std::string& text, std::string& words) {
  SplitWith(MakeAnalyzer(), text, words);
}

bool AnalyzeText(const std::string& text, std::string& tokens, std::string* error) {
  bool ok = true;
  Lucene::StandardAnalyzerPtr analyzer;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = PieceEnd(text, pos);
    std::string piece = text.substr(pos, end - pos);
    pos = end;
    SanitizeUtf8(piece);
    std::string words;
    try {
      if (!analyzer) analyzer = MakeAnalyzer();
      SplitWith(analyzer, piece, words);
    } catch (Lucene::LuceneException& e) {
      if (ok && error != nullptr) *error = Lucene::StringUtils::toUTF8(e.getError());
      ok = false;
      analyzer.reset();
      words.swap(piece);
    } catch (std::exception& e) {
      if (ok && error != nullptr) *error = e.what();
      ok = false;
      analyzer.reset();
      words.swap(piece);
    }
    Normalise(words, tokens);
  }
  return ok;
}

}  // namespace zoltsh::fts
