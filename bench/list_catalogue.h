// The catalogue of the listing benchmarks: 100,000 spreadsheets of 1,000 owners, filled by direct
// SQL into a fresh database of the test cluster (not through the store), with the viewer who sees
// about 10,000 of them and a user who sees none, both real accounts of the root (passwords
// "pw-viewer" and "pw-loner").
//
// Data: every owner shares each of his spreadsheets with 20 users ("ro" and "rw") and 2 of 200
// groups, and has 20 tags, each spreadsheet carrying 2 of them; every tenth spreadsheet is a
// shortcut of its owner; one in 97 is in the recycle bin. The tables are analysed before any timing
// starts. The cluster must run: scripts/pgcluster.sh start --build build/plain.
//
// Shared() makes it once per process (filling takes a while) and keeps it until exit; its root is
// the process's ZOLT_ROOT. One thread at a time.
#pragma once

#include <string>

#include "account/account.h"
#include "common/db_connect.h"
#include "support/catalogue_db.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace zoltsh::bench {

inline constexpr unsigned kViewer = 10000;  // owner 0; in groups 20000..20008
inline constexpr unsigned kLoner = 30000;   // owns nothing, holds no grant
inline const char* kViewerGroups = "(20000,20001,20002,20003,20004,20005,20006,20007,20008,100)";

inline const char* kFill[] = {
    "INSERT INTO sheet (object_id, owner, title, parent_id, version, acl, ctime, mtime, brief, "
    "encrypt, thumb, recycle, attachment, old_parent_id, link_id, commit_msg) SELECT 's' || i, "
    "10000 + i % 1000, 'title ' || i, 'folder-' || (i % 1000), 'v1', '{\"enabled\": true}', i, i, "
    "'', false, '', (i % 97 = 0), '', '', '', '{}' FROM generate_series(1, 100000) AS i",
    "INSERT INTO perm_user (object_id, uid, perm, inherit) SELECT 's' || i, 10000 + i % 1000, 300, "
    "true FROM generate_series(1, 100000) AS i",
    "INSERT INTO perm_user (object_id, uid, perm, inherit) SELECT 's' || i, 10000 + ((i % 1000) + "
    "1 + k * 50) % 1000, CASE WHEN k % 2 = 0 THEN 100 ELSE 200 END, false FROM "
    "generate_series(1, 100000) AS i, generate_series(0, 19) AS k",
    "INSERT INTO perm_group (object_id, gid, perm, inherit) SELECT 's' || i, 20000 + (i % 1000) % "
    "200, 100, false FROM generate_series(1, 100000) AS i",
    "INSERT INTO perm_group (object_id, gid, perm, inherit) SELECT 's' || i, 20000 + ((i % 1000) * "
    "3 + 1) % 200, 200, false FROM generate_series(1, 100000) AS i ON CONFLICT DO NOTHING",
    "INSERT INTO tag (object_id, owner, title, color, position) SELECT 'g' || o || '_' || k, 10000 "
    "+ o, 'tag ' || k, 'red', k FROM generate_series(0, 999) AS o, generate_series(0, 19) AS k",
    "INSERT INTO tag_sheet (sheet_object_id, tag_object_id) SELECT 's' || i, 'g' || (i % 1000) || "
    "'_' || ((i / 1000) % 20) FROM generate_series(1, 100000) AS i",
    "INSERT INTO tag_sheet (sheet_object_id, tag_object_id) SELECT 's' || i, 'g' || (i % 1000) || "
    "'_' || (((i / 1000) + 7) % 20) FROM generate_series(1, 100000) AS i",
    "INSERT INTO object_shortcut (owner, object_id) SELECT 10000 + i % 1000, 's' || i FROM "
    "generate_series(1, 100000, 10) AS i ON CONFLICT DO NOTHING",
    "VACUUM ANALYZE",
};

// One catalogue for the whole run (filling it takes a while).
struct Catalogue {
  Catalogue() : db(root.dir()) {
    if (!db.ok()) return;
    if (!zoltsh::testing::AddSpreadSheetAccount(root.dir(), &error)) return;
    ZOLT::Account::User user;
    user.name = "viewer";
    user.uid = kViewer;
    for (int g = 0; g < 9; ++g) {
      const std::string name = "group" + std::to_string(g);
      if (!ZOLT::Account::AddGroup(name, 20000 + g, &error)) return;
      user.groups.push_back(name);
    }
    if (!ZOLT::Account::AddUser(user, "pw-viewer", &error)) return;
    ZOLT::Account::User loner;
    loner.name = "loner";
    loner.uid = kLoner;
    if (!ZOLT::Account::AddUser(loner, "pw-loner", &error)) return;
    ZOLTSHCloseGlobalConn();
    for (const char* sql : kFill) {
      error = db.Exec(sql);
      if (!error.empty()) return;
    }
    visible = db.Value(
        "SELECT count(*) FROM (SELECT object_id FROM perm_user WHERE uid=10000 "
        "UNION SELECT object_id FROM perm_group WHERE gid IN " +
        std::string(kViewerGroups) + ") AS t");
  }
  bool ok() const { return db.ok() && error.empty(); }
  std::string why() const { return db.ok() ? error : db.error(); }

  zoltsh::testing::TempRoot root;
  zoltsh::testing::CatalogueDb db;
  std::string error;
  std::string visible;
};

inline Catalogue& Shared() {
  static Catalogue* catalogue = new Catalogue();  // lives until exit
  return *catalogue;
}

}  // namespace zoltsh::bench
