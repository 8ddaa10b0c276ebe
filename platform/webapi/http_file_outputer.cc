/*
 * Serves a file as a handler's own HTTP answer. GetMimeType maps the extension after the last dot
 * of the final path component to a type from a fixed table. Output reads the whole file before it
 * writes the headers and the body to the given stream.
 */
#include "webapi/http_file_outputer.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>

std::string HTTPFileOutputer::GetMimeType(const std::string& path) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {{"png", "image/png"},
                {"jpg", "image/jpeg"},
                {"jpeg", "image/jpeg"},
                {"gif", "image/gif"},
                {"bmp", "image/bmp"},
                {"tif", "image/tiff"},
                {"tiff", "image/tiff"},
                {"webp", "image/webp"},
                {"svg", "image/svg+xml"},
                {"json", "application/json"},
                {"txt", "text/plain"},
                {"csv", "text/csv"},
                {"html", "text/html"},
                {"pdf", "application/pdf"},
                {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                {"ods", "application/vnd.oasis.opendocument.spreadsheet"}};
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot that is only in a directory name, as in "/a.b/file", means the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the last extension counts: "x.tar.gz" gives "gz", which is not in the table.
  const std::string ext = path.substr(dot + 1);
  for (const auto& t : kTypes) {
    if (strcasecmp(ext.c_str(), t.ext) == 0) return t.type;
  }
  return "application/octet-stream";
}

bool HTTPFileOutputer::Output(FILE* stream, const std::string& path, const std::string& type) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string body;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) body.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return false;
  if (std::fprintf(stream, "Content-Type: %s\r\nContent-Length: %zu\r\n\r\n", type.c_str(),
                   body.size()) < 0) {
    return false;
  }
  if (!body.empty() && std::fwrite(body.data(), 1, body.size(), stream) != body.size())
    return false;
  return std::fflush(stream) == 0;
}
