// A namespace's indexer plug-in as loaded into this process (internal).
//
// The entry points and what they mean: zolt_drive_index_plugin.h. IndexPlugin::Load opens a
// library once per process and path and keeps it loaded until the process ends (a plug-in may
// hold process-wide state, such as a database connection, that must not vanish under it).
// A library that cannot be loaded (missing, not root's, writable by others, an entry point
// missing) gives null and a log line, at most once a minute per path.
//
// The call wrappers only forward; the caller (drive_indexer.cc) sets up the environment.
// Thread safety: Load may be called from any thread; a loaded plug-in is immutable.
#pragma once

#include <string>

#include "drive/zolt_drive_index_plugin.h"

namespace zoltdrive {

class IndexPlugin {
 public:
  static const IndexPlugin* Load(const std::string& path);

  const std::string& path() const { return path_; }
  int IndexObject(const std::string& ns, const std::string& id, const std::string& param) const {
    return indexObject_(ns.c_str(), id.c_str(), param.c_str());
  }
  int RemoveObject(const std::string& ns, const std::string& id, const std::string& object) const {
    return removeObject_(ns.c_str(), id.c_str(), object.c_str());
  }
  int IndexAll(const std::string& ns) const { return indexAll_(ns.c_str()); }
  bool HasIndexObjects() const { return indexObjects_ != nullptr; }
  int IndexObjects(const std::string& ns, const std::string& changes) const {
    return indexObjects_(ns.c_str(), changes.c_str());
  }
  bool HasRemoveObjects() const { return removeObjects_ != nullptr; }
  int RemoveObjects(const std::string& ns, const std::string& objects) const {
    return removeObjects_(ns.c_str(), objects.c_str());
  }
  bool HasIndexCheck() const { return indexCheck_ != nullptr; }
  int IndexCheck(const std::string& ns) const { return indexCheck_(ns.c_str()); }

 private:
  std::string path_;
  ZOLTDriveIndexObjectFn indexObject_ = nullptr;
  ZOLTDriveRemoveObjectFn removeObject_ = nullptr;
  ZOLTDriveIndexAllFn indexAll_ = nullptr;
  ZOLTDriveIndexObjectsFn indexObjects_ = nullptr;
  ZOLTDriveRemoveObjectsFn removeObjects_ = nullptr;
  ZOLTDriveIndexCheckFn indexCheck_ = nullptr;
};

}  // namespace zoltdrive
