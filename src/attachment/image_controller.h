// ImageController: stores the pictures placed in a spreadsheet's sheets as attachments of its
// Drive object and serves them back.
//
// One controller serves one request: the constructor loads the object (and, for a protected
// spreadsheet, asks the collaboration server for the document password and derives the system
// password from it); Create or Download follows. The controller owns the loaded object and the
// system password, which it wipes when it goes away.
//
// Create stores files as metabinary files of the object ("format" "raw"), named by the MD5 of
// their (plain) content so that identical files are stored once, and records each in the text
// field "attachment" under an attachment id. Files of a protected spreadsheet are stored as
// encrypted containers. The object is written once, after every file was prepared, so a failure
// stores nothing. Temporary files go to the caller's TmpFileManager.
//
// Download writes a complete HTTP answer (headers, an empty line, the bytes) to standard output; a
// protected picture is decrypted into memory before anything is written, so a failure leaves
// standard output untouched.
//
// Failures throw zoltsh::ZoltError subclasses: ZoltDriveGetError (1016), ZoltDriveSetError (1015),
// ZoltDriveDownloadError (1000), ImageNotFound (1006), NoPassError (1033), NotValidImage (1036,
// reported per file by Create), ZoltError (1000); runas_error when root cannot be gained.
//
// Thread safety: one thread; the root switches change the identity of the whole process.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "attachment/image_info.h"
#include "common/file.h"
#include "common/zoltsh_export.h"
#include "drive/zolt_drive.h"

namespace zoltsh::attachment {

class ZOLTSH_API ImageController {
 public:
  ImageController(unsigned uid, const std::string& objectId);
  ~ImageController();
  ImageController(const ImageController&) = delete;
  ImageController& operator=(const ImageController&) = delete;

  // Stores the files (path, attachment id; an empty id gets a new random one) and returns one
  // result per file, in order: the entry with its "id", or {"error": code} for a file that is
  // not a valid image (1036) or whose id is not acceptable (1006).
  Json::Value Create(const std::vector<std::pair<std::string, std::string>>& files,
                     zoltsh::utils::TmpFileManager& tfm);
  Json::Value Create(const std::vector<std::string>& paths, zoltsh::utils::TmpFileManager& tfm);

  // Writes the attachment imageId (its thumbnail when it has one) to standard output.
  void Download(const std::string& imageId);
  // Writes the protected attachment `entry` to standard output, decrypted.
  void DecryptAndOutput(const Json::Value& entry);

  bool IsEncrypted() const { return encrypted; }

 private:
  std::shared_ptr<ZOLT_DRIVE_OBJECT> GetObject();
  void FetchPassword();

  unsigned uid;
  std::string objectId;
  bool encrypted = false;
  std::string sysPass;
  std::shared_ptr<ZOLT_DRIVE_OBJECT> object;
};

// A new attachment id: a random version-4 UUID in its lowercase text form.
ZOLTSH_API std::string NewImageId();
// Whether `id` may name an attachment: not empty, no "/", no "..", no control character.
ZOLTSH_API bool IsAcceptableImageId(const std::string& id);

}  // namespace zoltsh::attachment
