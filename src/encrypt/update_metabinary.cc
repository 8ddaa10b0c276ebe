// Re-encrypting or decrypting the stored image files of a spreadsheet into temporary files, for
// the Drive store to take in as the object's new metabinary files.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/file.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"

namespace {

// Closing through this deleter also closes the descriptor that fdopen took over, so early returns
// leave no open file.
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

// Encrypts or decrypts `stored` into a new temporary file under tmpDir. The path of the whole
// file, or "" (logged; nothing left behind) on failure.
std::string Transform(const std::string& stored, const std::string& tmpDir,
                      const std::string& sysPass, bool encrypt) {
  // mkostemp replaces the six X's in place with a unique suffix and creates the file readable only
  // by its owner. O_CLOEXEC keeps the descriptor out of programs started later.
  std::string path = tmpDir + (encrypt ? "/encrypt_file.XXXXXX" : "/decrypt_file.XXXXXX");
  int fdTemp = ::mkostemp(path.data(), O_CLOEXEC);
  if (ZOLTSH_FAIL_LOG(0 > fdTemp)) return "";
  std::unique_ptr<FILE, FileClose> fOut(fdopen(fdTemp, "wb"));
  // fdopen failed, so nothing owns the descriptor yet: it is closed by hand and the empty file
  // removed.
  if (ZOLTSH_FAIL_LOG(NULL == fOut)) {
    ::close(fdTemp);
    ::unlink(path.c_str());
    return "";
  }
  bool ok = encrypt ? ZOLT_SH_ENCRYPT::EncryptFileToStream(stored, sysPass, fOut.get())
                    : ZOLT_SH_ENCRYPT::DecryptFileToStream(stored, sysPass, fOut.get());
  // The stream is released before fclose so the deleter cannot close it a second time. A failing
  // fclose, which can mean buffered data was not written, fails the file. When the transform
  // itself failed, fclose is not reached and fOut still holds the stream.
  ok = ok && !ZOLTSH_FAIL_LOG(0 != fclose(fOut.release()));
  if (!ok) {
    // Closes the stream, if still held, before the file is unlinked.
    fOut.reset();
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

}  // namespace

bool ZOLT_SH_ENCRYPT::UpdateMetaBinary(Json::Value attachments, const Json::Value& metabinaryInfo,
                                       const std::string& objectId, std::string sysPass,
                                       bool encrypt, zoltsh::utils::TmpFileManager& tfm,
                                       Json::Value& out) {
  // An empty version selects the current one.
  return UpdateMetaBinary(std::move(attachments), metabinaryInfo, objectId, "", std::move(sysPass),
                          encrypt, tfm, out);
}

bool ZOLT_SH_ENCRYPT::UpdateMetaBinary(Json::Value attachments, const Json::Value& metabinaryInfo,
                                       const std::string& objectId, const std::string& version,
                                       std::string sysPass, bool encrypt,
                                       zoltsh::utils::TmpFileManager& tfm, Json::Value& out) {
  // Nothing to transform counts as success and leaves out untouched.
  if (attachments.isNull() || metabinaryInfo.isNull() || sysPass.empty()) return true;
  std::string tmpDir;
  if (ZOLTSH_FAIL_LOG(!ZOLTSHFindTmpStorage(tmpDir))) return false;

  // A set, so an image named by several entries, or as both name and thumb, is transformed and
  // listed once.
  std::set<std::string> names;
  if (attachments.isObject() || attachments.isArray()) {
    for (const Json::Value& entry : attachments) {
      if (!entry.isObject()) continue;
      if (entry["name"].isString()) names.insert(entry["name"].asString());
      if (entry["thumb"].isString()) names.insert(entry["thumb"].asString());
    }
  }

  Json::Value files(Json::arrayValue);
  for (const std::string& name : names) {
    if (!metabinaryInfo.isObject() || !metabinaryInfo.isMember(name)) continue;
    std::string stored;
    if (!ZOLTDriveGetMetaBinaryPath("Tabvale", objectId, version, name, stored)) {
      ZOLTSH_LOG_ERR("cannot get metabinary path %s [%s]", objectId.c_str(), name.c_str());
      continue;
    }
    std::string path = Transform(stored, tmpDir, sysPass, encrypt);
    if (path.empty()) {
      if (encrypt) {
        ZOLTSH_LOG_ERR("cannot encrypt file [%s] under [%s]", stored.c_str(), tmpDir.c_str());
      } else {
        ZOLTSH_LOG_ERR("Cannot DecryptFile [%s] under [%s]", stored.c_str(), tmpDir.c_str());
      }
      continue;
    }
    tfm.Register(path);
    Json::Value file(Json::objectValue);
    file["format"] = "raw";
    file["name"] = name;
    file["path"] = path;
    files.append(std::move(file));
  }
  // out becomes an empty array when no file could be done, and the call still succeeds.
  out.swap(files);
  return true;
}
