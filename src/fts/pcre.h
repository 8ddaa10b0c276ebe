// ZOLT_SH_PCRE: one compiled PCRE pattern with the find-all and replace-all operations that the
// token processing of search texts is built from.
//
// Subjects are byte strings, UTF-8 when the pattern was compiled with PCRE_UTF8. With PCRE_UTF8 a
// subject that is not valid UTF-8 makes the match fail (PCRE reports it); nothing reads outside
// the subject. Offsets are byte offsets.
//
// Patterns are studied and JIT-compiled where PCRE can: the same matches, several times faster
// (a search text of thousands of hyphens costs PCRE quadratic back-tracking in the token
// processing's patterns).
//
// Ownership: the object owns its compiled pattern and frees it on destruction; it is neither
// copied nor moved.
//
// Failure: every operation returns false and logs (the compilation and matching errors of PCRE,
// and the failed condition of the operation that called a failing one). Nothing is recorded on the
// error stack here; the callers do that.
//
// Thread safety: after construction the object is only read, and each match has an output vector
// of its own, so one object may be used by several threads at once.
#pragma once

#include <pcre.h>

#include <string>
#include <vector>

#include "common/zoltsh_export.h"

class ZOLTSH_API ZOLT_SH_PCRE {
 public:
  // Size of the output vector of one match: room for the match and two groups (PCRE keeps the
  // last third for itself).
  static constexpr int kOvectorSize = 12;

  // Compiles `pattern` with `options` (PCRE_* flags); a failure leaves the object without a
  // pattern, and every match then fails.
  ZOLT_SH_PCRE(const std::string& pattern, int options);
  ~ZOLT_SH_PCRE();
  ZOLT_SH_PCRE(const ZOLT_SH_PCRE&) = delete;
  ZOLT_SH_PCRE& operator=(const ZOLT_SH_PCRE&) = delete;

  // Compiles `pattern` in place of the current one. False, logged "PCRE compilation failed at
  // offset %d. %s" (or without an offset), when PCRE refuses it.
  bool Compile(const std::string& pattern, int options);

  // Whether a compiled pattern is held.
  bool IsCompiled() const { return m_re != nullptr; }

  // One match from byte offset `startOffset`. No match: true with `matches` empty. A match: true
  // with the start and end offsets of the match and of each group in `matches`. A PCRE error (an
  // invalid UTF-8 subject, the match limit, no pattern) logs "[pattern] PCRE matching error
  // Code:%d." and a result too large for the output vector logs "[pattern] PCRE matching ovector
  // is bigger than defined"; both return false.
  bool Exec(const std::string& strSubject, std::vector<int>& matches, int startOffset) const;

  // Every non-overlapping match from left to right, each as Exec gives it. After an empty match
  // the search goes on one UTF-8 character further. False when a match fails.
  bool ExecAll(const std::string& strSubject, std::vector<std::vector<int>>& vMatches) const;

  // Replaces every match of ExecAll in `strSubject` with `replacement` (literally; an empty match
  // inserts it). False, with the subject unchanged, when ExecAll fails.
  bool Replace(std::string& strSubject, const std::string& replacement) const;

  const std::string& pattern() const { return m_strPattern; }

 private:
  // One pcre_exec with extra options (PCRE_NO_UTF8_CHECK once the subject has been checked).
  bool Exec(const std::string& strSubject, std::vector<int>& matches, int shift, const pcre* re,
            int execOptions) const;

  // Frees the compiled pattern and its study data.
  void Free();

  std::string m_strPattern;
  pcre* m_re = nullptr;
  pcre_extra* m_extra = nullptr;  // study data (the JIT-compiled form), null when none
};
