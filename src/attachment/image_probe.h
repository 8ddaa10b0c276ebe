// What the metadata library says about an image file: its MIME type, pixel size and EXIF
// orientation. Internal to the attachments.
//
// Failure: throws Exiv2's error for files it cannot read; the caller decides what that means.
// Thread safety: no shared state; the caller provides the identity that may read the file.
#pragma once

#include <string>

namespace zoltsh::attachment {

struct ImageProbe {
  std::string mimeType;
  int width = 0;
  int height = 0;
  bool hasOrientation = false;
  std::string orientation;  // the value of "Exif.Image.Orientation" as text
};

// Reads the file's header and metadata.
ImageProbe ProbeImageFile(const std::string& path);

}  // namespace zoltsh::attachment
