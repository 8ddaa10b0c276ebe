// The description of one stored image (an attachment entry) and the rule for when an image gets a
// downsized copy.
//
// An ImageInfo is a plain value built by ReadImageInfo (image_file.h) and owned by whoever holds
// its shared pointer; the thumbnail, when there is one, is owned by the picture it belongs to.
// Nothing here fails or touches files. Any thread may use distinct values.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/zoltsh_export.h"

namespace zoltsh::attachment {

struct ZOLTSH_API ImageInfo {
  std::string path;  // the local file holding the image as it will be stored
  int width = 0;     // pixel size as read from the file, before any orientation was applied
  int height = 0;
  bool rotated = false;  // "Exif.Image.Orientation" exists and is not "1"
  uint64_t size = 0;     // size of the file at path, in bytes
  std::string ext;       // "jpg", "png", "tiff", "gif" or "bmp"
  std::string name;      // lowercase hexadecimal MD5 of the file at path; names the stored file
  std::shared_ptr<ImageInfo> thumb;  // the downsized copy, or none

  // {"width", "height", "rotated", "size", "ext", "name"} and, with a thumbnail, "thumb" (its
  // name), "thumb_size", "thumb_height" and "thumb_width".
  Json::Value to_json() const;
};

// Whether the picture gets a thumbnail: never a "gif"; not when it fits in 1024 x 1024; not when
// it is more than ten times wider than high or higher than wide.
ZOLTSH_API bool is_need_resize(const std::shared_ptr<ImageInfo>& info);

}  // namespace zoltsh::attachment
