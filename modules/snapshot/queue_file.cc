/*
 * Checks a queue file name against the queue folder, reads that file as root into a JSON array
 * with one command per line, and can later delete exactly the file that was read. The constructor
 * only checks the path and opens nothing. Read opens the folder, then the file relative to the
 * folder's descriptor, and records the file's device and inode while keeping the folder descriptor
 * open. Remove uses that descriptor and those two numbers, so it only acts after a successful
 * Read.
 */
#include "queue_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_root.h"
#include "json/json_text.h"

namespace zoltsh::webapi_handler {
namespace {

constexpr const char* kQueueFolder = "/var/packages/Tabvale/target/queue";

// Reads the whole regular file `fd` into text. False when it is not a regular file (a FIFO, a
// device, a directory) or cannot be read.
bool ReadRegularFile(int fd, std::string& text, struct stat& st) {
  // The caller's stat buffer is overwritten here with the file's own status, and Read later takes
  // the device and inode it keeps from it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  text.clear();
  // st_size is only a capacity hint. The loop reads until end of file, so a file that grows or
  // shrinks meanwhile is still read to its end.
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string QueueFile::Folder() { return ZOLTRootPath(kQueueFolder); }

QueueFile::QueueFile(const std::string& path) : path_(path) {
  if (path.empty()) {
    ZOLTSH_THROW(InvalidParameter, "Queue filename is empty", ZOLTSH_ERR_USER_INPUT);
  }
  const size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  // A bare name counts as inside the folder. For a path, the text before the last slash must equal
  // Folder() exactly: Folder()+"/a" passes, but Folder()+"/sub/a" compares Folder()+"/sub" and
  // fails.
  const bool inFolder = slash == std::string::npos || path.compare(0, slash, Folder()) == 0;
  if (path.find('\0') != std::string::npos || !inFolder || name_.empty() || name_ == "." ||
      name_ == "..") {
    ZOLTSH_LOG_ERR("Refused queue file %s: not a file of %s", path.c_str(), Folder().c_str());
    ZOLTSH_THROW(InvalidParameter, "invalid parameter", ZOLTSH_ERR_USER_INPUT);
  }
}

Json::Value QueueFile::Read() {
  Json::Value batch(Json::arrayValue);
  std::string text;
  bool read = false;
  IF_RUN_AS(0, 0) {
    // The folder must be root's alone: nobody else can have put a file, or a link to one, there.
    ZOLTUniqueFd folder(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The mask 022 rejects a folder that group or others can write.
    if (folder.valid() && ::fstat(folder.get(), &st) == 0 && st.st_uid == 0 &&
        (st.st_mode & 022) == 0) {
      ZOLTUniqueFd file(
          ::openat(folder.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.valid() && ReadRegularFile(file.get(), text, st)) {
        read = true;
        // These are the identity of the file actually parsed; Remove compares them with whatever
        // is at the name before unlinking.
        device_ = st.st_dev;
        inode_ = st.st_ino;
        // The folder descriptor is kept only on success, so Remove does nothing after a failed
        // Read.
        folder_ = std::move(folder);
      }
    }
  }
  if (!read) {
    ZOLTSH_LOG_ERR("Failed to open %s", path_.c_str());
    ZOLTSH_THROW(ZoltError, "Failed to parse queue file", ZOLTSH_ERR_OPERATION_FAILED);
  }
  std::string_view rest(text);
  unsigned skipped = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline runs to the end of the text. "a\nb" gives lines "a" and "b",
    // while "a\n" gives only "a".
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    Json::Value command;
    if (Json::fromString(command, line)) {
      batch.append(std::move(command));
    } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      ++skipped;
    }
  }
  if (skipped > 0) ZOLTSH_LOG_WARN("%u lines of %s are not JSON", skipped, path_.c_str());
  return batch;
}

void QueueFile::Remove() {
  if (!folder_.valid()) return;
  IF_RUN_AS(0, 0) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW stats a link at the name itself, so its inode differs from the one read
    // and it is not unlinked.
    if (::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ZOLTSH_LOG_ERR("Failed to delete queueFile. %m");
    } else if (st.st_dev != device_ || st.st_ino != inode_) {
      ZOLTSH_LOG_ERR("Failed to delete queueFile. %s was replaced after it was read",
                     path_.c_str());
    } else if (::unlinkat(folder_.get(), name_.c_str(), 0) != 0) {
      ZOLTSH_LOG_ERR("Failed to delete queueFile. %m");
    }
  }
  errno = 0;
  // Closing the folder descriptor makes any later Remove return at once.
  folder_.reset();
}

}  // namespace zoltsh::webapi_handler
