// The full rebuild of the catalogue from every object of the namespace (contract in
// convert/convert_object.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/db_connect.h"
#include "common/runas.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_object_private.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::ClearAllTable() {
  if (ZOLTSH_FAIL_SET_DETAIL(
          0 != ZOLTSHDBExecute(m_conn,
                               "TRUNCATE TABLE sheet,perm_user,perm_group,perm_public,tag,"
                               "tag_sheet,object_shortcut;"),
          ZOLTSH_ERR_DELETE_DB, ZOLTDBErrorGet(m_conn))) {
    return false;
  }
  for (const char* strSQL : {"VACUUM FULL sheet", "VACUUM FULL perm_user", "VACUUM FULL perm_group",
                             "VACUUM FULL perm_public", "VACUUM FULL tag", "VACUUM FULL tag_sheet",
                             "VACUUM FULL object_shortcut"}) {
    if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL), ZOLTSH_ERR_WRITE_DB,
                               ZOLTDBErrorGet(m_conn))) {
      return false;
    }
  }
  return true;
}

namespace {

// The reindex marker as it is now: whether it exists, and which file it is.
struct MarkerState {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

MarkerState ReadMarker(const std::string& path) {
  MarkerState state;
  struct stat st {};
  int rc = -1;
  ENTERCriticalSection;
  rc = ::lstat(path.c_str(), &st);
  LEAVECriticalSection;
  if (rc == 0) {
    state.exists = true;
    state.dev = st.st_dev;
    state.ino = st.st_ino;
  }
  errno = 0;
  return state;
}

// Removes the marker the rebuild answered: only the file that was there when it started, so a
// request made while it ran is kept for the next one.
void ConsumeMarker(const std::string& path, const MarkerState& seen) {
  if (!seen.exists) return;
  const MarkerState now = ReadMarker(path);
  if (!now.exists || now.dev != seen.dev || now.ino != seen.ino) return;
  ENTERCriticalSection;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    ZOLTSH_LOG_ERR("cannot remove the reindex marker %s: %m", path.c_str());
  }
  LEAVECriticalSection;
  errno = 0;
}

}  // namespace

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::IndexAllObjects() {
  const std::string marker = ZOLTRootPath(kZOLTSHReindexMarker);
  const MarkerState seen = ReadMarker(marker);

  Json::Value request(Json::objectValue);
  request["requester"] = 0;
  request["ns"] = SZK_TABVALE_NAMESPACE;
  request["field"] = Fields();
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  // Nothing is changed when the namespace cannot be listed.
  if (ZOLTSH_FAIL_SET_DETAIL(list.ListObject(request, total) < 0, ZOLTSH_ERR_DRIVE_GET,
                             "list of the namespace")) {
    return false;
  }
  bool ok = !ZOLTSH_FAIL_APPEND(!ClearAllTable());
  m_incremental = false;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, kZOLTSHDropIndexSQL),
                             ZOLTSH_ERR_DELETE_DB, ZOLTDBErrorGet(m_conn))) {
    ok = false;
  }
  // Tag orders last: they set the positions of tag rows, which must exist by then.
  const Json::Value jsNull;
  int failed = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ZOLT_DRIVE_OBJECT& obj : list) {
      const bool order = obj.get_ref_category() == "tagorder";
      if (order != (pass == 1)) continue;
      const std::string& category = obj.get_ref_category();
      if (category != "sheet" && category != "tag" && category != "shortcut" && !order) continue;
      if (!IndexObject(&obj, jsNull)) ++failed;
    }
  }
  m_incremental = true;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, kZOLTSHCreateIndexSQL),
                             ZOLTSH_ERR_CREATE_DB, ZOLTDBErrorGet(m_conn))) {
    ok = false;
  }
  if (failed > 0) {
    ZOLTSH_LOG_ERR("full rebuild: %d of %zu objects failed", failed, list.size());
    ok = false;
  }
  if (ok) ConsumeMarker(marker, seen);
  return ok;
}
