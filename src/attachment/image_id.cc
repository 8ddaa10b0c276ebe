/*
 * Makes random attachment ids shaped as version-4 UUIDs and checks client-given ids. Those ids
 * serve as JSON keys in the attachment map and must contain no "/", no ".." and no control
 * characters.
 */
#include <openssl/rand.h>

#include "attachment/image_controller.h"
#include "common/zoltsh_error.h"

namespace zoltsh::attachment {

std::string NewImageId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    ZOLTSH_THROW(ZoltError, "cannot make an image id", ZOLTSH_ERR_OPERATION_FAILED);
  }
  // These set the version nibble to 4 and the top variant bits to 10; for example, byte 6 of 0xff
  // becomes 0x4f.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0xf]);
    // Dashes after bytes 3, 5, 7 and 9 give groups of 8-4-4-4-12 characters, 36 in all.
    if (i == 3 || i == 5 || i == 7 || i == 9) id.push_back('-');
  }
  return id;
}

bool IsAcceptableImageId(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) {
    return false;
  }
  for (char c : id) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace zoltsh::attachment
