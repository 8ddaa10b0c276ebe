/*
 * Serializes an ImageInfo into its attachment entry and decides whether a picture needs a
 * thumbnail.
 */
#include "attachment/image_info.h"

namespace zoltsh::attachment {

Json::Value ImageInfo::to_json() const {
  Json::Value out(Json::objectValue);
  out["width"] = width;
  out["height"] = height;
  out["rotated"] = rotated;
  out["size"] = static_cast<Json::UInt64>(size);
  out["ext"] = ext;
  out["name"] = name;
  if (thumb) {
    out["thumb"] = thumb->name;
    out["thumb_size"] = static_cast<Json::UInt64>(thumb->size);
    out["thumb_height"] = thumb->height;
    out["thumb_width"] = thumb->width;
  }
  return out;
}

bool is_need_resize(const std::shared_ptr<ImageInfo>& info) {
  if (!info || info->ext == "gif") return false;
  const long long w = info->width, h = info->height;
  // For example, 2000x150 gets no thumbnail because 2000 > 1500; 150x2000 gets none because 1500 <
  // 2000; 1500x1200 gets one.
  if (w <= 1024 && h <= 1024) return false;
  if (w > 10 * h) return false;
  return 10 * w >= h;
}

}  // namespace zoltsh::attachment
