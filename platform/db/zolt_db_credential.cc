// The credential service stand-in (contract in db/zolt_db_credential.h).
#include "db/zolt_db_credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"

namespace {

constexpr size_t kMaxPassword = 1024;

// A plain name has 1 to 63 characters, each an ASCII letter, digit, '_' or '-', so the account
// name alone forms the file name, with no '/' or '.' to leave the credential directory.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ZOLTDBCredentialGet(const std::string& account, bool /*reset*/, std::string* password) {
  if (password == nullptr || !PlainName(account)) {
    ZOLTSyslog(LOG_ERR, "db/zolt_db_credential:%d no credential for [%s]: not a plain name",
               __LINE__, account.c_str());
    return false;
  }
  const std::string path =
      ZOLTRootPath(std::string(kZOLTDBCredentialDir) + "/" + account + ".password");
  // O_NOFOLLOW refuses a link in place of the file itself, and O_NONBLOCK keeps the open from
  // hanging on a FIFO, which the regular-file check below then refuses.
  ZOLTUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    ZOLTSyslog(LOG_ERR, "db/zolt_db_credential:%d cannot open %s: %m", __LINE__, path.c_str());
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
    ZOLTSyslog(LOG_ERR, "db/zolt_db_credential:%d %s is not a root-only file", __LINE__,
               path.c_str());
    return false;
  }
  std::string text;
  char buffer[256];
  // Reading stops once more than kMaxPassword bytes are held, so a huge file is never read whole:
  // for a 2000-byte file, five 256-byte reads (1280 bytes) end the loop.
  while (text.size() <= kMaxPassword) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Only the first line counts, ended by either CR or LF.
  const size_t eol = text.find_first_of("\r\n");
  if (eol != std::string::npos) text.resize(eol);
  if (text.empty() || text.size() > kMaxPassword) {
    ZOLTSyslog(LOG_ERR, "db/zolt_db_credential:%d %s holds no password", __LINE__, path.c_str());
    return false;
  }
  // *password changes only on success.
  password->swap(text);
  return true;
}
