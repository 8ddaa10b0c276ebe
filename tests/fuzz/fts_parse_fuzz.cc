// Fuzzes the reading of a stored sheet and the word analysis of what it yields: the input is the
// sheet file's bytes. Whatever the bytes:
// - ParseSheet answers (true or false) without crashing, and what it collected is made only of
//   the cells' values, so it is never longer than the input plus the numbers' decimals;
// - the analysis of the collected text succeeds and gives valid UTF-8 words.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/zolt_syslog.h"
#include "fts/fts_analyzer.h"
#include "fts/fts_parse.h"
#include "fts/utf8_text.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

std::string* g_path = nullptr;

void Fail(const char* what) {
  std::fprintf(stderr, "fts_parse_fuzz: %s\n", what);
  std::abort();
}

bool IsUtf8(const std::string& s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t len = zoltsh::fts::Utf8CharLength(s, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_path == nullptr) {
    // Logs of bad input are expected: kept out of the machine's log.
    ZOLTSyslogSetHook([](int, const std::string&) {});
    char tmpl[] = "/tmp/fts_parse_fuzz.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) Fail("mkstemp");
    ::close(fd);
    g_path = new std::string(tmpl);
    std::atexit([] { ::unlink(g_path->c_str()); });
  }
  if (size > kMaxInput) return 0;
  const int fd = ::open(g_path->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) Fail("open");
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) Fail("write");
  ::close(fd);

  std::string text;
  zoltsh::fts::ParseSheet(*g_path, text);
  // Each number is at most a sign, 309 digits and 7 for "%f"'s point and decimals.
  if (text.size() > size * 320 + 1) Fail("collected more than the cells hold");
  std::string tokens;
  std::string error;
  if (!zoltsh::fts::AnalyzeText(text, tokens, &error)) Fail(("analysis failed: " + error).c_str());
  if (!IsUtf8(tokens)) Fail("words are not UTF-8");
  return 0;
}
