// A generic read of one Drive object (contract in common/get_from_object.h).
#include "common/get_from_object.h"

#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"

bool ZOLTSHGetFromDrive(Json::Value& out, const std::string& id, const std::string& version) {
  Json::Value jsDrive(Json::objectValue);
  jsDrive["ns"] = "Tabvale";
  jsDrive["id"] = id;
  // With an empty version the member is left out of the query entirely.
  if (!version.empty()) jsDrive["version"] = version;
  ZOLT_DRIVE_OBJECT obj;
  // Each failing step appends to the error stack and returns false at once.
  if (ZOLTSH_FAIL_APPEND(!obj.Get(jsDrive))) return false;
  if (ZOLTSH_FAIL_APPEND(!obj.toJson(Json::Value(), out, false))) return false;
  return true;
}
