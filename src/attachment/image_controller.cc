/*
 * Serves one object's picture attachments: the constructor loads the Drive object with its
 * attachment text, metabinary info and metatext. When the metatext's "encrypt" flag is true, it
 * also fetches the document password and derives sysPass from it. Create prepares every file
 * first, building the attachment map and the list of metabinary files in local JSON, then writes
 * both with a single Set. Download either hands a protected entry to DecryptAndOutput or has the
 * Drive stream the stored field. sysPass lives as long as the controller and is wiped in its
 * destructor.
 */
#include "attachment/image_controller.h"

#include <cerrno>

#include "attachment/image_file.h"
#include "common/drive_param.h"
#include "common/sio_utils.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "encrypt/secret_wipe.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"

namespace zoltsh::attachment {

namespace {

// Appends the record of a file to "metabinary_files" unless a file of that name is stored or
// already on its way (identical content is stored once).
void AddMetabinaryFile(const ImageInfo& info, Json::Value& metabinaryInfo,
                       Json::Value& driveParam) {
  // metabinaryInfo starts as the stored names and gains each name added here, so a digest is
  // listed once per call. For example, two uploads with equal content give one record and two
  // attachment entries pointing at it.
  if (metabinaryInfo.isObject() && metabinaryInfo.isMember(info.name)) return;
  Json::Value& files = driveParam["metabinary_files"];
  // operator[] creates a null member for a missing key, so a first call finds no array and starts
  // one.
  if (!files.isArray()) files = Json::Value(Json::arrayValue);
  Json::Value record(Json::objectValue);
  record["format"] = "raw";
  record["name"] = info.name;
  record["path"] = info.path;
  files.append(record);
  if (!metabinaryInfo.isObject()) metabinaryInfo = Json::Value(Json::objectValue);
  metabinaryInfo[info.name] = true;
}

}  // namespace

ImageController::ImageController(unsigned uid, const std::string& objectId)
    : uid(uid), objectId(objectId) {
  // The object must be loaded before FetchPassword, which reads its metatext.
  object = GetObject();
  const Json::Value& flag = object->get_ref_metatext()["encrypt"];
  // Only a JSON boolean true marks protection; a string "true" or the number 1 leaves the object
  // treated as plain.
  encrypted = flag.isBool() && flag.asBool();
  if (encrypted) FetchPassword();
}

// The destructor body runs before the members are destroyed, so sysPass is cleared while it still
// holds the key.
ImageController::~ImageController() { SecretWipe wipe(sysPass); }

std::shared_ptr<ZOLT_DRIVE_OBJECT> ImageController::GetObject() {
  Json::Value param = GetDriveParamTmplate(uid, objectId);
  // Create needs the metabinary info and attachment text, and the constructor needs the metatext.
  param["field"]["metabinary_info"] = true;
  param["field"]["text"]["attachment"] = true;
  param["field"]["metatext"] = true;
  auto loaded = std::make_shared<ZOLT_DRIVE_OBJECT>();
  if (!loaded->Get(param)) {
    ZOLTSH_LOG_ERR("jParam: %s", Json::toString(param).c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  return loaded;
}

void ImageController::FetchPassword() {
  std::string password;
  // The guard wipes the plain password when this function leaves, including when it throws below.
  SecretWipe wipe(password);
  try {
    sio::message::list args;
    args.push(sio::string_message::create(objectId));
    password = zoltsh::utils::Rpc("fetch_upass", args, 20);
  } catch (const ZoltError& e) {
    ZOLTSH_LOG_ERR("fetch_upass: %s", e.what());
  }
  // A protected document without a password that opens it is never served or written to.
  if (password.empty() ||
      !ZOLT_SH_ENCRYPT::GetSysPassFromMetaText(object->get_ref_metatext(), password, sysPass) ||
      sysPass.empty()) {
    ZOLTSH_THROW(NoPassError, "no Password", ZOLTSH_ERR_PASSWORD);
  }
}

Json::Value ImageController::Create(const std::vector<std::string>& paths,
                                    zoltsh::utils::TmpFileManager& tfm) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(paths.size());
  // Every path gets an empty id, so Create gives each one a new random id.
  for (const std::string& path : paths) files.emplace_back(path, std::string());
  return Create(files, tfm);
}

Json::Value ImageController::Create(const std::vector<std::pair<std::string, std::string>>& files,
                                    zoltsh::utils::TmpFileManager& tfm) {
  const Json::Value& stored = object->get_ref_text()["attachment"];
  // Existing entries are kept and new ones are added beside them; a stored value that is not an
  // object is replaced by an empty map.
  Json::Value attachments = stored.isObject() ? stored : Json::Value(Json::objectValue);
  Json::Value driveParam = GetDriveParamTmplate(uid, objectId);
  // A working copy used only to skip digests already stored or queued; it is not written back.
  Json::Value metabinaryInfo = object->get_ref_metabinary_info();
  Json::Value results(Json::arrayValue);
  for (const auto& [path, givenId] : files) {
    try {
      // The id is checked before any conversion, so a rejected id costs no converter run.
      if (!givenId.empty() && !IsAcceptableImageId(givenId)) {
        ZOLTSH_THROW(InvalidParameter, "bad image id", ZOLTSH_ERR_USER_INPUT);
      }
      std::shared_ptr<ImageInfo> info = ReadImageInfo(path, tfm);
      // The thumbnail is made from the plain file, and both digests are taken before encryption.
      // Names therefore follow the plain content whether or not the object is protected.
      if (is_need_resize(info)) info->thumb = MakeThumbnail(*info, tfm);
      if (info->thumb) tfm.Register(info->thumb->path);
      if (encrypted) {
        // Only the path changes to the encrypted copy; info->name stays the plain digest.
        info->path = EncryptImageFile(info->path, sysPass, tfm);
        if (info->thumb) info->thumb->path = EncryptImageFile(info->thumb->path, sysPass, tfm);
      }
      AddMetabinaryFile(*info, metabinaryInfo, driveParam);
      if (info->thumb) AddMetabinaryFile(*info->thumb, metabinaryInfo, driveParam);
      // A given id that already exists replaces that attachment's entry.
      const std::string id = givenId.empty() ? NewImageId() : givenId;
      Json::Value entry = info->to_json();
      attachments[id] = entry;
      // "id" is added after the entry was copied into the map, so only the returned result carries
      // it.
      entry["id"] = id;
      results.append(entry);
    } catch (const NotValidImage& e) {
      // A nonzero errno means a system call failed on the way; it is logged with %m and reset so
      // the next file's report does not inherit it.
      if (errno != 0) {
        ZOLTSH_LOG_ERR("invalid image: %s [err: %m]", e.what());
        errno = 0;
      } else {
        ZOLTSH_LOG_ERR("invalid image: %s", e.what());
      }
      Json::Value error(Json::objectValue);
      error["error"] = e.code;
      results.append(error);
    } catch (const InvalidParameter& e) {
      ZOLTSH_LOG_ERR("invalid image id: %s", givenId.c_str());
      Json::Value error(Json::objectValue);
      error["error"] = e.code;
      results.append(error);
    }
  }
  // Any other exception from the loop leaves Create before this point, so the object is not
  // written at all.
  driveParam["text"]["attachment"].swap(attachments);
  if (!object->Set(driveParam)) {
    ZOLTSH_LOG_ERR("Failed to set attachments of %s", objectId.c_str());
    ZOLTSH_THROW(ZoltDriveSetError, "set zoltdrive error", ZOLTSH_ERR_DRIVE_SET);
  }
  return results;
}

void ImageController::Download(const std::string& imageId) {
  const Json::Value& attachments = object->get_ref_text()["attachment"];
  // A bad id, a missing map, an absent key and a non-object entry all give the same ImageNotFound.
  if (!IsAcceptableImageId(imageId) || !attachments.isObject() || !attachments.isMember(imageId) ||
      !attachments[imageId].isObject()) {
    ZOLTSH_THROW(ImageNotFound, "image not found", ZOLTSH_ERR_USER_INPUT);
  }
  const Json::Value& entry = attachments[imageId];
  if (encrypted) {
    DecryptAndOutput(entry);
    return;
  }
  const std::string field =
      entry.isMember("thumb") ? entry["thumb"].asString() : entry["name"].asString();
  Json::Value param = GetDriveParamTmplate(uid, objectId);
  param["format"] = "raw";
  param["segment"] = "metabinary";
  param["field"] = field;
  // For example, digest d and ext "jpg" give the file name "d.jpg".
  param["filename"] = field + "." + entry["ext"].asString();
  // Output already buffered in stdout goes out before the Drive download writes its answer.
  std::fflush(stdout);
  if (!ZOLT_DRIVE_OBJECT::Download(param)) {
    ZOLTSH_LOG_ERR("Failed to download %s of %s", field.c_str(), objectId.c_str());
    ZOLTSH_THROW(ZoltDriveDownloadError, "download zoltdrive error", ZOLTSH_ERR_OPERATION_FAILED);
  }
}

}  // namespace zoltsh::attachment
