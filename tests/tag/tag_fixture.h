// Test support of the tag suite: a root with users, groups and a fresh catalogue, the indexer
// plug-in registered (convert/convert_fixture.h), and helpers that read what the tag operations
// left in the Drive store and the catalogue.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "convert/convert_fixture.h"
#include "tag/tag.h"

namespace zoltsh::testing {

class TagTest : public IndexedTest {
 protected:
  static Json::Value P(unsigned requester, const std::string& extra = "{}") {
    Json::Value p = J(extra);
    p["requester"] = requester;
    return p;
  }
  // A spreadsheet of `owner` with the given acl, in the store and (by the indexer) the catalogue.
  static void Sheet(const std::string& id, unsigned owner, const std::string& acl = "{}") {
    ASSERT_TRUE(Create(id, "sheet", owner, R"({"title": ")" + id + R"("})", "{}",
                       R"({"acl": )" + acl + "}"))
        << id;
  }
  // A new tag's id ("" on failure).
  static std::string NewTag(unsigned owner, const std::string& title,
                            const std::string& extra = "{}") {
    Json::Value p = P(owner, extra);
    p["title"] = title;
    Json::Value result;
    if (!ZOLT_SH_TAG::Create(result, p)) return "";
    EXPECT_EQ(result["title"], title);
    return result["object_id"].asString();
  }
  // The object as the system sees it; null when it does not exist.
  static Json::Value Object(const std::string& id) {
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Get(Req(id))) return Json::Value();
    Json::Value out;
    obj.toJson(Json::Value(), out, false);
    return out;
  }
  static Json::Value SheetTags(const std::string& id) { return Object(id)["metatext"]["tag"]; }
  static std::string OrderId(unsigned uid) { return std::to_string(uid) + "_Tabvale_in_tag"; }
  static Json::Value Order(unsigned uid) { return Object(OrderId(uid))["metatext"]["id"]; }
  static Json::Value Ids(std::vector<std::string> ids) {
    Json::Value out(Json::arrayValue);
    for (const std::string& id : ids) out.append(id);
    return out;
  }
  // Every object of the namespace with its version: what a refused call must leave as it was.
  static std::vector<std::string> Store() {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["requester"] = 0;
    req["field"]["text"] = false;
    req["field"]["metatext"] = false;
    ZOLT_DRIVE_OBJECT_LIST list;
    int total = 0;
    EXPECT_GE(list.ListObject(req, total), 0);
    std::vector<std::string> out;
    for (const ZOLT_DRIVE_OBJECT& obj : list)
      out.push_back(obj.get_ref_id() + "@" + obj.get_ref_version());
    return out;
  }
  // The requester's tags as List gives them: "title:total:[items]" in order.
  std::vector<std::string> Listed(unsigned uid) {
    std::vector<ZOLT_SH_TAG*> tags;
    const int n = ZOLT_SH_TAG::List(tags, P(uid));
    EXPECT_EQ(n, static_cast<int>(tags.size())) << AllLines();
    std::vector<std::string> out;
    for (const ZOLT_SH_TAG* tag : tags) {
      std::string items;
      for (const Json::Value& item : tag->GetItems())
        items += (items.empty() ? "" : ",") + item.asString();
      out.push_back(tag->GetTitle() + ":" + std::to_string(tag->GetTotalPerTag()) + ":[" + items +
                    "]");
    }
    ZOLT_SH_TAG::Destruct(tags);
    return out;
  }
  static void ResetErrors() { ZOLTSHErrSetEx(1, "test", 0, "reset"); }
};

}  // namespace zoltsh::testing
