// Test support of the conversion suite: the catalogue fixture (a root with users and a fresh
// database of the test cluster) and Drive objects of "Tabvale" made through the store.
//
// ConvertTest converts by hand (no indexer plug-in registered: writes derive nothing);
// IndexedTest registers libzoltsheet as the namespace's plug-in, so every write of the store
// reaches the catalogue before it returns.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "convert/convert_object.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "support/catalogue_indexer.h"
#include "support/run_program.h"

namespace zoltsh::testing {

inline Json::Value J(const std::string& text) {
  Json::Value v;
  if (!Json::fromString(v, text)) ADD_FAILURE() << "bad JSON in test: " << text;
  return v;
}

class ConvertTest : public CatalogueTest {
 protected:
  static Json::Value Req(const std::string& id) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    return r;
  }
  // A new object; `extra` members (JSON object text) are added to the request.
  static bool Create(const std::string& id, const std::string& category, unsigned owner,
                     const std::string& text = "{}", const std::string& metatext = "{}",
                     const std::string& extra = "{}") {
    Json::Value r = Req(id);
    r["category"] = category;
    r["owner"] = owner;
    r["text"] = J(text);
    r["metatext"] = J(metatext);
    const Json::Value more = J(extra);
    for (const std::string& name : more.getMemberNames()) r[name] = more[name];
    ZOLT_DRIVE_OBJECT obj;
    return obj.Create(r);
  }
  // A Set with `members` (JSON object text).
  static bool Set(const std::string& id, const std::string& members) {
    Json::Value r = Req(id);
    const Json::Value more = J(members);
    for (const std::string& name : more.getMemberNames()) r[name] = more[name];
    ZOLT_DRIVE_OBJECT obj;
    return obj.Set(r);
  }
  static bool Delete(const std::string& id) { return ZOLT_DRIVE_OBJECT::Delete(Req(id)); }
  // The object with every field the conversion reads.
  static ZOLT_DRIVE_OBJECT Load(const std::string& id) {
    Json::Value r = Req(id);
    r["field"] = ZOLT_SH_CONVERT_OBJECT::Fields();
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_TRUE(obj.Get(r)) << id;
    return obj;
  }
  static bool Convert(const std::string& id, const Json::Value& param = Json::Value()) {
    ZOLT_DRIVE_OBJECT obj = Load(id);
    return ZOLT_SH_CONVERT_OBJECT::IndexObject(&obj, param);
  }
  std::vector<std::string> Rows(const std::string& sql) { return db_.Rows(sql); }

  // Every row the conversion writes, table by table, in a fixed order.
  std::vector<std::string> Catalogue() {
    std::vector<std::string> all;
    const char* queries[] = {
        "SELECT 'sheet', object_id, owner, title, parent_id, version, acl::text, ctime, mtime, "
        "brief, encrypt, thumb, recycle, attachment, old_parent_id, link_id, commit_msg FROM "
        "sheet ORDER BY object_id",
        "SELECT 'perm_user', * FROM perm_user ORDER BY object_id, uid",
        "SELECT 'perm_group', * FROM perm_group ORDER BY object_id, gid",
        "SELECT 'perm_public', * FROM perm_public ORDER BY object_id",
        "SELECT 'tag', * FROM tag ORDER BY object_id",
        "SELECT 'tag_sheet', * FROM tag_sheet ORDER BY sheet_object_id, tag_object_id",
        "SELECT 'object_shortcut', * FROM object_shortcut ORDER BY owner, object_id",
        "SELECT 'link', * FROM link ORDER BY id"};
    for (const char* q : queries) {
      for (std::string& row : db_.Rows(q)) all.push_back(std::move(row));
    }
    return all;
  }
  std::string MarkerPath() const { return root_.path("var/packages/Tabvale/etc/reindex"); }
  void MakeMarker() {
    std::filesystem::create_directories(root_.path("var/packages/Tabvale/etc"));
    std::ofstream(MarkerPath()) << "";
  }
  // zolt-drive-indexer --root <root> with args.
  ProgramResult Indexer(std::vector<std::string> args) {
    args.insert(args.begin(), {ZOLT_DRIVE_INDEXER, "--root", root_.dir()});
    return RunProgram(std::move(args), true);
  }
};

class IndexedTest : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string why = RegisterCatalogueIndexer(root_.dir());
    ASSERT_EQ(why, "");
  }
};

}  // namespace zoltsh::testing
