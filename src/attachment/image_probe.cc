/*
 * Opens the file with Exiv2, reads its metadata, and copies the MIME type and pixel size into an
 * ImageProbe. It adds the orientation as text when the EXIF tag exists; a failed open throws.
 */
#include "attachment/image_probe.h"

#include <exiv2/exiv2.hpp>

namespace zoltsh::attachment {

ImageProbe ProbeImageFile(const std::string& path) {
  auto image = Exiv2::ImageFactory::open(path);
  if (image.get() == nullptr) throw Exiv2::Error(Exiv2::kerFileOpenFailed, path);
  image->readMetadata();
  ImageProbe probe;
  probe.mimeType = image->mimeType();
  probe.width = image->pixelWidth();
  probe.height = image->pixelHeight();
  const Exiv2::ExifData& exif = image->exifData();
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  // Without the tag, hasOrientation stays false and orientation stays empty.
  if (it != exif.end()) {
    probe.hasOrientation = true;
    probe.orientation = it->toString();
  }
  return probe;
}

}  // namespace zoltsh::attachment
