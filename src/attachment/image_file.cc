/*
 * Turns an uploaded file into the file to be stored and derives its description. Probe reads the
 * metadata as root and maps metadata-library errors to NotValidImage. ReadImageInfo accepts five
 * MIME types, converts a TIFF's first page to PNG and sets turned pictures upright through
 * RunConvert into new temporary files. It then names the result by FileMd5Hex and takes its size.
 * MakeThumbnail runs the converter and describes its output through ReadImageInfo again;
 * EncryptImageFile writes an encrypted copy.
 */
#include "attachment/image_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <map>
#include <memory>

#include "attachment/image_probe.h"
#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_exec.h"
#include "encrypt/zoltsh_encrypt.h"

namespace zoltsh::attachment {

namespace {

// The converter reads "-x" as an option and "|x" or "fmt:x" as something else than a file: a
// relative path is made to start with "./".
std::string AsConvertPath(const std::string& path) {
  // An absolute path is kept as it is; "-x.png" becomes "./-x.png", and an empty path becomes
  // "./".
  if (!path.empty() && path[0] == '/') return path;
  return "./" + path;
}

struct FdCloser {
  int fd;
  // Runs on every exit, including throws; a failed open (-1) has nothing to close.
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Any MIME type not listed gives nullptr, which ReadImageInfo rejects.
const char* ExtOfMimeType(const std::string& mimeType) {
  static const std::map<std::string, const char*> kExts = {{"image/jpeg", "jpg"},
                                                           {"image/png", "png"},
                                                           {"image/tiff", "tiff"},
                                                           {"image/gif", "gif"},
                                                           {"image/x-ms-bmp", "bmp"}};
  auto it = kExts.find(mimeType);
  return it == kExts.end() ? nullptr : it->second;
}

// Reads the file's metadata as root. Errors of the metadata library become NotValidImage.
ImageProbe Probe(const std::string& path) {
  try {
    ImageProbe probe;
    RUN_AS(0, 0) { probe = ProbeImageFile(path); }
    return probe;
  } catch (const Exiv2::AnyError& e) {
    ZOLTSH_LOG_ERR("Failed to get image info: %s", e.what());
    ZOLTSH_THROW(NotValidImage, "not a valid image file", ZOLTSH_ERR_NOT_IMAGE);
  }
}

}  // namespace

void RunConvert(const std::vector<std::string>& args, const std::string& output,
                const char* cannotRun) {
  // The converter is started from an argument vector with its absolute path as argv[0], with no
  // shell in between.
  std::vector<std::string> argv{kConvertPath};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = -1;
  RUN_AS(0, 0) { ZOLTExecWait(argv, &status); }
  // A status still at -1 after the wait, or 127, is treated as the converter never having started.
  if (status == -1 || status == 127) {
    ZOLTSH_LOG_ERR("%s: %s could not be run", cannotRun, kConvertPath);
    ZOLTSH_THROW(ZoltError, cannotRun, ZOLTSH_ERR_OPERATION_FAILED);
  }
  if (status != 0) {
    ZOLTSH_LOG_ERR("%s exited with status %d", kConvertPath, status);
    ZOLTSH_THROW(NotValidImage, "the image converter refused the file", ZOLTSH_ERR_NOT_IMAGE);
  }
  // Even with exit status 0, the output must probe as an image with a positive width and height.
  ImageProbe probe = Probe(output);
  if (probe.width <= 0 || probe.height <= 0) {
    ZOLTSH_LOG_ERR("%s left no image", kConvertPath);
    ZOLTSH_THROW(NotValidImage, "the image converter left no image", ZOLTSH_ERR_NOT_IMAGE);
  }
}

std::string FileMd5Hex(const std::string& path) {
  int fd = -1;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_CLOEXEC
  // keeps the descriptor out of later converter runs.
  RUN_AS(0, 0) { fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }
  // The closer is armed before the failure check, so the descriptor is closed when the throw below
  // fires.
  FdCloser closer{fd};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (fd < 0 || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    ZOLTSH_THROW(ZoltError, "Failed to read file", ZOLTSH_ERR_OPERATION_FAILED);
  }
  unsigned char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
    EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The loop ends at end of file (0) or on an error (negative); a read error is caught here after
  // the loop.
  if (n < 0 || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    ZOLTSH_THROW(ZoltError, "Failed to read file", ZOLTSH_ERR_OPERATION_FAILED);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each digest byte gives two characters, high nibble first: 0xa7 becomes "a7", so an MD5 digest
  // becomes 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

std::shared_ptr<ImageInfo> ReadImageInfo(const std::string& path,
                                         zoltsh::utils::TmpFileManager& tfm) {
  auto info = std::make_shared<ImageInfo>();
  info->path = path;
  ImageProbe probe = Probe(path);
  // A file without an orientation tag, or with orientation "1", is left as read.
  info->rotated = probe.hasOrientation && probe.orientation != "1";
  info->width = probe.width;
  info->height = probe.height;
  const char* ext = ExtOfMimeType(probe.mimeType);
  if (ext == nullptr) {
    ZOLTSH_THROW(NotValidImage, "unsupported mimetype: " + probe.mimeType, ZOLTSH_ERR_NOT_IMAGE);
  }
  if (info->width <= 0 || info->height <= 0) {
    ZOLTSH_THROW(NotValidImage, "not a valid image file", ZOLTSH_ERR_NOT_IMAGE);
  }
  // width and height keep the values probed from the original file, even after the orientation
  // step below.
  info->ext = ext;
  if (info->ext == "tiff") {
    // Only the first page: a multi-page file would otherwise become one file per page.
    const std::string png =
        tfm.GetTmpFilePath("sh_tmp", ".png", zoltsh::utils::TmpFileOwner::kRoot);
    // The "[0]" suffix makes the converter read only the first frame.
    RunConvert({AsConvertPath(path) + "[0]", png}, png, "cannot convert to png");
    info->path = png;
    // The extension changes to "png", so a turned TIFF is set upright into a .png file.
    info->ext = "png";
  }
  if (info->rotated) {
    // Into a new file: the uploaded file itself is never written.
    const std::string upright =
        tfm.GetTmpFilePath("sh_tmp", "." + info->ext, zoltsh::utils::TmpFileOwner::kRoot);
    RunConvert({AsConvertPath(info->path), "-auto-orient", upright}, upright,
               "Failed to adjust file orient");
    info->path = upright;
  }
  // The digest is taken from the final file, after any conversion, so it names exactly the bytes
  // that are stored.
  info->name = FileMd5Hex(info->path);
  struct stat st {};
  int rc = -1;
  RUN_AS(0, 0) { rc = ::lstat(info->path.c_str(), &st); }
  if (rc != 0) ZOLTSH_THROW(ZoltError, "Failed to get file size", ZOLTSH_ERR_OPERATION_FAILED);
  info->size = static_cast<uint64_t>(st.st_size);
  return info;
}

std::shared_ptr<ImageInfo> MakeThumbnail(const ImageInfo& info,
                                         zoltsh::utils::TmpFileManager& tfm) {
  // The thumbnail file is named after the picture's digest with the suffix ".thumb".
  const std::string thumbPath =
      tfm.GetTmpFilePath(info.name, ".thumb", zoltsh::utils::TmpFileOwner::kRoot);
  // The geometry "1024x1024>" only shrinks pictures larger than that box and never enlarges
  // smaller ones.
  RunConvert({AsConvertPath(info.path), "-thumbnail", "1024x1024>", "-quality", "90", "-strip",
              "-flatten", "-colorspace", "sRGB", thumbPath},
             thumbPath, "Failed to exec thumb");
  // Going back through ReadImageInfo gives the thumbnail its own format, pixel size, digest and
  // byte size.
  return ReadImageInfo(thumbPath, tfm);
}

std::string EncryptImageFile(const std::string& path, const std::string& sysPass,
                             zoltsh::utils::TmpFileManager& tfm) {
  const std::string out = tfm.GetTmpFilePath("sh_tmp", ".encrypt");
  zoltsh::utils::FileHandle file(out, "wb");
  // The close result is checked too, so data that fails to reach the file counts as a failed
  // encryption.
  if (!ZOLT_SH_ENCRYPT::EncryptFileToStream(path, sysPass, file.get()) || file.close() != 0) {
    ZOLTSH_THROW(ZoltError, "cannot encrypt file", ZOLTSH_ERR_OPERATION_FAILED);
  }
  return out;
}

}  // namespace zoltsh::attachment
