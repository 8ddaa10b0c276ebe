// The answer for a picture of a protected spreadsheet: decrypted into memory first, so that the
// headers go out only when the whole body is at hand.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "attachment/image_controller.h"
#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "encrypt/zoltsh_encrypt.h"
#include "webapi/http_file_outputer.h"

namespace zoltsh::attachment {

namespace {

// A stream into a growing memory buffer (open_memstream); closed, wiped and freed on destruction.
class MemoryStream {
 public:
  // If open_memstream fails, fp_ is null; DecryptAndOutput checks this before writing.
  MemoryStream() : fp_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // fclose finalizes data_ and size_ first, so the cleanse covers the whole decrypted buffer
    // before it is freed.
    if (fp_ != nullptr) std::fclose(fp_);
    if (data_ != nullptr) {
      OPENSSL_cleanse(data_, size_);
      std::free(data_);
    }
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* get() const { return fp_; }
  // Valid after a flush of the stream.
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* fp_;
};

bool IsDigestName(const std::string& name) {
  // Only 32 lowercase hex characters are accepted, the form FileMd5Hex produces. A stored name of
  // any other form is never looked up.
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void ImageController::DecryptAndOutput(const Json::Value& entry) {
  const bool thumb = entry.isMember("thumb");
  const std::string name = thumb ? entry["thumb"].asString() : entry["name"].asString();
  // The recorded length follows the same choice as the name: "thumb_size" for a thumbnail,
  // otherwise "size".
  const Json::Value& length = thumb ? entry["thumb_size"] : entry["size"];
  std::string path;
  bool found = false;
  if (IsDigestName(name)) {
    RUN_AS(0, 0) { found = ZOLTDriveGetMetaBinaryPath("Tabvale", objectId, name, path); }
  }
  if (!found) {
    ZOLTSH_LOG_ERR("no stored file %s in %s", name.c_str(), objectId.c_str());
    ZOLTSH_THROW(ImageNotFound, "image not found", ZOLTSH_ERR_USER_INPUT);
  }
  MemoryStream plain;
  // The flush is required, because data() and size() are valid only after it.
  if (plain.get() == nullptr || !ZOLT_SH_ENCRYPT::DecryptFileToStream(path, sysPass, plain.get()) ||
      std::fflush(plain.get()) != 0) {
    ZOLTSH_LOG_ERR("cannot decrypt %s of %s", name.c_str(), objectId.c_str());
    ZOLTSH_THROW(ZoltError, "cannot decrypt", ZOLTSH_ERR_OPERATION_FAILED);
  }
  // A mismatch is only logged; the decrypted length is what gets sent.
  if (!length.isIntegral() || length.asUInt64() != plain.size()) {
    ZOLTSH_LOG_WARN("%s of %s: recorded size %s, decrypted %zu bytes", name.c_str(),
                    objectId.c_str(), length.toStyledString().c_str(), plain.size());
  }
  char expires[64] = "";
  // The answer expires one day (86400 seconds) later. If gmtime_r fails, expires stays empty and
  // the header is sent with no value.
  const time_t later = std::time(nullptr) + 86400;
  struct tm utc {};
  if (::gmtime_r(&later, &utc) != nullptr) {
    std::strftime(expires, sizeof(expires), "%a, %d %b %Y %T GMT", &utc);
  }
  const std::string type = HTTPFileOutputer::GetMimeType(name + "." + entry["ext"].asString());
  std::printf("Content-Type: %s\r\n", type.c_str());
  std::printf("Expires:%s\r\n", expires);
  // The length is the decrypted byte count, known before any header is written.
  std::printf("Content-Length: %lld\r\n", static_cast<long long>(plain.size()));
  std::printf("\r\n");
  if (plain.size() > 0) std::fwrite(plain.data(), 1, plain.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zoltsh::attachment
