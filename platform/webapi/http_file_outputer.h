// The host's helper for handlers that write a file as their own HTTP answer on standard output.
//
// GetMimeType gives the type of a file name by its extension; Output writes the headers and the
// bytes of a file. Neither keeps state: any thread may call them.
#pragma once

#include <cstdio>
#include <string>

#include "core/zolt_export.h"

class ZOLT_PLATFORM_API HTTPFileOutputer {
 public:
  // The MIME type of `path` by its extension (case-insensitive); "application/octet-stream" for
  // an unknown or missing one.
  static std::string GetMimeType(const std::string& path);
  // Writes "Content-Type", "Content-Length", an empty line and the bytes of the file at `path` to
  // `stream`. Nothing is written when the file cannot be opened or read (false); a failed write
  // after the headers went out is also false.
  static bool Output(FILE* stream, const std::string& path, const std::string& type);
};
