#include "fts/pcre.h"

#include "common/zoltsh_log.h"

ZOLT_SH_PCRE::ZOLT_SH_PCRE(const std::string& pattern, int options) { Compile(pattern, options); }

ZOLT_SH_PCRE::~ZOLT_SH_PCRE() { Free(); }

void ZOLT_SH_PCRE::Free() {
  if (m_extra != nullptr) pcre_free_study(m_extra);
  m_extra = nullptr;
  if (m_re != nullptr) pcre_free(m_re);
  m_re = nullptr;
}

bool ZOLT_SH_PCRE::Compile(const std::string& pattern, int options) {
  Free();
  m_strPattern = pattern;
  const char* error = nullptr;
  int errorOffset = -1;
  m_re = pcre_compile(pattern.c_str(), options, &error, &errorOffset, nullptr);
  if (m_re == nullptr) {
    if (error != nullptr) {
      ZOLTSH_LOG_ERR("PCRE compilation failed at offset %d. %s\n", errorOffset, error);
    } else {
      ZOLTSH_LOG_ERR("PCRE compilation failed.\n");
    }
    return false;
  }
  // Without study data (PCRE found nothing to learn, or no JIT) matching works all the same.
  const char* studyError = nullptr;
  m_extra = pcre_study(m_re, PCRE_STUDY_JIT_COMPILE, &studyError);
  return true;
}

bool ZOLT_SH_PCRE::Exec(const std::string& strSubject, std::vector<int>& matches,
                        int startOffset) const {
  return Exec(strSubject, matches, startOffset, m_re, 0);
}

bool ZOLT_SH_PCRE::Exec(const std::string& strSubject, std::vector<int>& matches, int shift,
                        const pcre* re, int execOptions) const {
  matches.clear();
  int ovector[kOvectorSize];
  const int rc =
      pcre_exec(re, re == m_re ? m_extra : nullptr, strSubject.data(),
                static_cast<int>(strSubject.size()), shift, execOptions, ovector, kOvectorSize);
  if (rc == PCRE_ERROR_NOMATCH) return true;
  if (rc < 0) {
    ZOLTSH_LOG_ERR("[%s] PCRE matching error Code:%d.", m_strPattern.c_str(), rc);
    return false;
  }
  if (rc == 0) {
    ZOLTSH_LOG_ERR("[%s] PCRE matching ovector is bigger than defined", m_strPattern.c_str());
    return false;
  }
  matches.assign(ovector, ovector + 2 * rc);
  return true;
}

bool ZOLT_SH_PCRE::ExecAll(const std::string& strSubject,
                           std::vector<std::vector<int>>& vMatches) const {
  vMatches.clear();
  // PCRE offsets are ints: a longer subject cannot be searched whole.
  if (ZOLTSH_FAIL_LOG(strSubject.size() > 0x7fffffffU)) return false;
  const int size = static_cast<int>(strSubject.size());
  int shift = 0;
  int execOptions = 0;  // the first call checks the whole subject's UTF-8, later ones need not
  std::vector<int> vMatchesTmp;
  while (shift <= size) {
    if (ZOLTSH_FAIL_LOG(!Exec(strSubject, vMatchesTmp, shift, m_re, execOptions))) {
      vMatches.clear();
      return false;
    }
    execOptions = PCRE_NO_UTF8_CHECK;
    if (vMatchesTmp.empty()) break;
    const int start = vMatchesTmp[0];
    const int end = vMatchesTmp[1];
    vMatches.push_back(vMatchesTmp);
    if (end > start) {
      shift = end;
      continue;
    }
    // An empty match: go on after the next character (past its continuation bytes).
    shift = end + 1;
    while (shift < size && (static_cast<unsigned char>(strSubject[shift]) & 0xC0) == 0x80) {
      ++shift;
    }
    if (end >= size) break;
  }
  return true;
}

bool ZOLT_SH_PCRE::Replace(std::string& strSubject, const std::string& replacement) const {
  std::vector<std::vector<int>> vMatches;
  if (ZOLTSH_FAIL_LOG(!ExecAll(strSubject, vMatches))) return false;
  if (vMatches.empty()) return true;
  // Built front to back in one pass: the same text as replacing from the last match to the first.
  std::string out;
  out.reserve(strSubject.size() + vMatches.size() * replacement.size());
  size_t pos = 0;
  for (const std::vector<int>& m : vMatches) {
    out.append(strSubject, pos, static_cast<size_t>(m[0]) - pos);
    out.append(replacement);
    pos = static_cast<size_t>(m[1]);
  }
  out.append(strSubject, pos, std::string::npos);
  strSubject.swap(out);
  return true;
}
