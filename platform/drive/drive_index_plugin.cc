/*
 * Loads indexer plug-in libraries into a process-wide registry. For a path already loaded, Load
 * returns the kept plug-in. Otherwise it checks the file's owner and mode, dlopens it and resolves
 * the entry points, and stores it only if the three required ones exist. Failures are not cached,
 * so every call tries again, but their log line is throttled per path.
 */
#include "drive/drive_index_plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "core/zolt_syslog.h"

namespace zoltdrive {
namespace {

constexpr time_t kRelogSeconds = 60;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<IndexPlugin>> loaded;
  std::map<std::string, time_t> lastComplaint;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

template <typename Fn>
Fn Resolve(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

const IndexPlugin* IndexPlugin::Load(const std::string& path) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto found = reg.loaded.find(path);
  // The registry is keyed by the path text exactly as given.
  if (found != reg.loaded.end()) return found->second.get();

  std::string why;
  struct stat st {};
  void* handle = nullptr;
  auto plugin = std::make_unique<IndexPlugin>();
  plugin->path_ = path;
  // stat follows symlinks, so the owner and mode checked are those of the target.
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "must be a regular file of root's that only root may write";
  } else if ((handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : "dlopen failed";
  } else {
    plugin->indexObject_ = Resolve<ZOLTDriveIndexObjectFn>(handle, ZOLT_DRIVE_INDEX_OBJECT_SYMBOL);
    plugin->removeObject_ =
        Resolve<ZOLTDriveRemoveObjectFn>(handle, ZOLT_DRIVE_REMOVE_OBJECT_SYMBOL);
    // The list entry points and IndexCheck are optional and stay null when absent; callers test
    // them through the Has methods.
    plugin->indexAll_ = Resolve<ZOLTDriveIndexAllFn>(handle, ZOLT_DRIVE_INDEX_ALL_SYMBOL);
    plugin->indexObjects_ =
        Resolve<ZOLTDriveIndexObjectsFn>(handle, ZOLT_DRIVE_INDEX_OBJECTS_SYMBOL);
    plugin->removeObjects_ =
        Resolve<ZOLTDriveRemoveObjectsFn>(handle, ZOLT_DRIVE_REMOVE_OBJECTS_SYMBOL);
    plugin->indexCheck_ = Resolve<ZOLTDriveIndexCheckFn>(handle, ZOLT_DRIVE_INDEX_CHECK_SYMBOL);
    if (plugin->indexObject_ == nullptr || plugin->removeObject_ == nullptr ||
        plugin->indexAll_ == nullptr) {
      why = "it lacks " ZOLT_DRIVE_INDEX_OBJECT_SYMBOL ", " ZOLT_DRIVE_REMOVE_OBJECT_SYMBOL
            " or " ZOLT_DRIVE_INDEX_ALL_SYMBOL;
      // Left loaded: unloading code that may have run constructors is not safe.
    } else {
      const IndexPlugin* result = plugin.get();
      reg.loaded[path] = std::move(plugin);
      ZOLTSyslog(LOG_INFO, "%s:%d indexer plug-in %s loaded", ZOLTSH_FILE, __LINE__, path.c_str());
      return result;
    }
  }
  const time_t now = ::time(nullptr);
  auto last = reg.lastComplaint.find(path);
  // Logs at most once per path every kRelogSeconds; a later successful load does not reset this
  // timer.
  if (last == reg.lastComplaint.end() || now - last->second >= kRelogSeconds) {
    reg.lastComplaint[path] = now;
    ZOLTSyslog(LOG_ERR, "%s:%d cannot load the indexer plug-in %s: %s", ZOLTSH_FILE, __LINE__,
               path.c_str(), why.c_str());
  }
  return nullptr;
}

}  // namespace zoltdrive
