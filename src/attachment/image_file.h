// The steps that turn an uploaded file into the file that is stored: reading its metadata,
// converting it with the image converter, naming it by its digest, and encrypting a copy.
//
// Every file these steps make is a temporary file of the caller's TmpFileManager, created inside
// the temporary storage (never through a link) by the identity that writes it, and removed when
// the manager is released, on every path. Programs are run from an argument vector as root.
//
// Failures throw: zoltsh::NotValidImage (1036) for files that are not images of an accepted type
// or that the converter refuses (a damaged file, a picture beyond the converter's resource limits);
// zoltsh::ZoltError (1000) when the converter cannot be started, a size cannot be taken or a copy
// cannot be encrypted; runas_error when root cannot be gained.
//
// Thread safety: the root switches change the identity of the whole process (common/runas.h); one
// thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "attachment/image_info.h"
#include "common/file.h"
#include "common/zoltsh_export.h"

namespace zoltsh::attachment {

// The image converter, by its absolute path.
inline constexpr const char* kConvertPath = "/usr/bin/convert";

// Reads `path` (see the file comment): format, pixel size and orientation; a TIFF is converted to
// PNG (its first page only) and a turned picture is set upright, both into new temporary files;
// then the digest and the size of the resulting file.
ZOLTSH_API std::shared_ptr<ImageInfo> ReadImageInfo(const std::string& path,
                                                    zoltsh::utils::TmpFileManager& tfm);

// The lowercase hexadecimal MD5 digest of the file (read as root). Throws ZoltError (1000) when it
// cannot be read.
ZOLTSH_API std::string FileMd5Hex(const std::string& path);

// Runs the converter as root with `args` and checks that it exited with status 0 and left a
// readable image at `output`. Throws ZoltError (1000, cannotRun) when it cannot be started and
// NotValidImage (1036) otherwise.
ZOLTSH_API void RunConvert(const std::vector<std::string>& args, const std::string& output,
                           const char* cannotRun);

// Makes a thumbnail of `info` (at most 1024 x 1024, quality 90, metadata stripped, flattened,
// sRGB) in a new temporary file and returns its description.
ZOLTSH_API std::shared_ptr<ImageInfo> MakeThumbnail(const ImageInfo& info,
                                                    zoltsh::utils::TmpFileManager& tfm);

// Writes an encrypted container of the file at `path` under sysPass into a new temporary file
// and returns its path. Throws ZoltError (1000, "cannot encrypt file").
ZOLTSH_API std::string EncryptImageFile(const std::string& path, const std::string& sysPass,
                                        zoltsh::utils::TmpFileManager& tfm);

}  // namespace zoltsh::attachment
