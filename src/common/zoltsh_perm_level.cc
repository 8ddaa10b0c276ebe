// The permission words and their levels.
#include "common/zoltsh_perm.h"

bool ZOLTSHGetLevelFromPerm(const std::string& perm, int& level) {
  // Matching is exact and case-sensitive: "RO" or " rw" return false.
  if (perm == "ro") {
    level = kZOLTSHPermLevelRead;
  } else if (perm == "rw") {
    level = kZOLTSHPermLevelWrite;
  } else if (perm == "owner") {
    level = kZOLTSHPermLevelOwner;
  } else {
    return false;
  }
  return true;
}

bool ZOLTSHGetPermFromLevel(int level, std::string& perm) {
  // Only the three exact levels map to words. A level in between, such as 150, is not rounded.
  switch (level) {
    case kZOLTSHPermLevelRead:
      perm = "ro";
      return true;
    case kZOLTSHPermLevelWrite:
      perm = "rw";
      return true;
    case kZOLTSHPermLevelOwner:
      perm = "owner";
      return true;
    default:
      return false;
  }
}
