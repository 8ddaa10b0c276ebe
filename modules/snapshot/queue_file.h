// A queue file of the collaboration server: a large batch of editing commands handed over as a
// file instead of in the request, one command per line, each line one JSON object.
//
// The collaboration server writes queue files into one folder, "/var/packages/Tabvale/target/queue"
// below the appliance root, which must belong to root and be writable by root alone (0700). The
// "queue_file" parameter names a file in it: a plain file name, or a path whose folder is exactly
// that folder as written there (no "..", no second slash, no link). Nothing outside the folder is
// ever read or deleted, whoever asks.
//
// The file is opened without following a link (O_NOFOLLOW, through the folder's descriptor) and
// without blocking on a FIFO, and must be a regular file. Remove deletes the file that was read,
// and only while that same file (device and inode) is at the name; it is the caller's choice when
// (the snapshot service: only once the batch is saved, so a failed or refused save loses nothing
// and the collaboration server can send the file again).
//
// Failure: the constructor throws zoltsh::InvalidParameter (1006) for an empty name ("Queue
// filename is empty") and for a name that holds NUL or lies outside the folder ("invalid
// parameter"); Read throws zoltsh::ZoltError (1000, "Failed to parse queue file") when the file
// cannot be opened as root, is not a regular file or cannot be read. Remove only logs.
//
// Owns the folder's descriptor from Read until destruction. Threads: one request's thread.
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <string>

#include "core/zolt_fd.h"

namespace zoltsh::webapi_handler {

class QueueFile {
 public:
  // Checks `path`; nothing is opened yet.
  explicit QueueFile(const std::string& path);
  QueueFile(const QueueFile&) = delete;
  QueueFile& operator=(const QueueFile&) = delete;

  // Reads the file as root: the lines that parse as JSON, in order (moved into the batch); other
  // lines are skipped (counted in one warning).
  Json::Value Read();

  // Deletes the file Read read, as root, when it is still at its name. Does nothing before Read.
  void Remove();

  // The queue folder below the appliance root.
  static std::string Folder();

 private:
  std::string path_;  // as given, for log lines
  std::string name_;  // the file name inside the folder
  ZOLTUniqueFd folder_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace zoltsh::webapi_handler
