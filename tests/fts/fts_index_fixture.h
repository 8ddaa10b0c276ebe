// Test support of the search indexing suites: a catalogue root (users, groups, the package
// account, a fresh catalogue database) where libzoltsheet is the Drive store's indexer, and a
// search store made with its schema, so every write of a spreadsheet reaches the catalogue and
// the search store before it returns.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "drive/zolt_drive_indexer.h"
#include "fts/fts_convert_object.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"
#include "support/catalogue_indexer.h"

namespace zoltsh::testing {

inline Json::Value Js(const std::string& text) {
  Json::Value v;
  if (!Json::fromString(v, text)) ADD_FAILURE() << "bad JSON in test: " << text;
  return v;
}

class SearchIndexTest : public CatalogueTest {
 public:
  void SetUp() override {
    CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(RegisterCatalogueIndexer(root_.dir()), "");
    TabvaleSheetSQLite store;
    ASSERT_EQ(SHEETSQLITE_OK, store.tableCreate());
  }

  // A document's text part: "title", an "index" naming the sheets in order (ids "sh_1"...), and
  // one field per sheet whose content is given (cells: JSON text of the "cells" object).
  static Json::Value DocText(const std::string& title, const std::vector<std::string>& cells,
                             const std::vector<std::string>& sheetTitles = {}) {
    Json::Value text(Json::objectValue);
    text["title"] = title;
    Json::Value& index = text["index"];
    index["maxIndex"] = static_cast<int>(cells.size());
    index["order"] = Json::Value(Json::arrayValue);
    index["sheets"] = Json::Value(Json::objectValue);
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string id = "sh_" + std::to_string(i + 1);
      index["order"].append(id);
      index["sheets"][id]["deleted"] = false;
      index["sheets"][id]["title"] =
          i < sheetTitles.size() ? sheetTitles[i] : "Sheet" + std::to_string(i + 1);
      text[id]["rowCount"] = 100;
      text[id]["cells"] = Js(cells[i]);
    }
    return text;
  }

  static Json::Value Request(const std::string& id) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    return r;
  }

  // Creates a spreadsheet; `extra` members (JSON object text) are added to the request.
  static bool CreateSheet(const std::string& id, unsigned owner, Json::Value text,
                          const std::string& extra = "{}") {
    Json::Value r = Request(id);
    r["category"] = "sheet";
    r["owner"] = owner;
    r["text"].swap(text);
    const Json::Value more = Js(extra);
    for (const std::string& name : more.getMemberNames()) r[name] = more[name];
    ZOLT_DRIVE_OBJECT obj;
    return obj.Create(r);
  }
  static bool SetSheet(const std::string& id, const std::string& members) {
    Json::Value r = Request(id);
    const Json::Value more = Js(members);
    for (const std::string& name : more.getMemberNames()) r[name] = more[name];
    ZOLT_DRIVE_OBJECT obj;
    return obj.Set(r);
  }

  // The ids a user finds with `query` (tags: only spreadsheets with one of them).
  static std::set<std::string> Find(unsigned uid, const std::string& query,
                                    const std::vector<std::string>& tags = {}) {
    TabvaleSheetSQLite store;
    std::vector<TABVALE_SHEET> found;
    EXPECT_EQ(SHEETSQLITE_OK, store.sheetFTS(query, found, "", std::to_string(uid), {}, tags, 0, 0,
                                             0, 0, "", "", 0, 1000, ""))
        << query;
    std::set<std::string> ids;
    for (const TABVALE_SHEET& s : found) ids.insert(s.object_id);
    return ids;
  }
  static bool Finds(unsigned uid, const std::string& query, const std::string& id,
                    const std::vector<std::string>& tags = {}) {
    return Find(uid, query, tags).count(id) == 1;
  }

  // Changes of "Tabvale" that the indexer still holds.
  static int Pending() { return ZOLTDriveIndexerStatus()["Tabvale"]["pending"].asInt(); }
};

}  // namespace zoltsh::testing
