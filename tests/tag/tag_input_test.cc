// Bad input to every tag operation: the operation's code, and nothing changed in the store or the
// catalogue.
#include <functional>

#include "tag_fixture.h"

namespace zoltsh::testing {
namespace {

// One value per tag entry point under test: Total stands for GetTotal, and List and Total are
// judged by their return values rather than by a false result.
enum class Op { Create, Set, Delete, DeleteInSheet, CheckTag, SetOrder, DeleteOrder, List, Total };

// One bad call. It names the operation, the parameter text with placeholders for ids made at run
// time, and the error code ZOLTSHErrCodeGet must report afterwards.
struct Case {
  Op op;
  std::string param;  // "$T": Alice's tag "Work", "$H": her tag "Home", "$B": Bob's tag
  int code;
  // DeleteOrder parses this text with J, so it must be valid JSON: R"("")" is an empty string and
  // "5" is a number. SetOrder takes it as it stands, so the default "" is itself a case.
  std::string tagId = "";  // SetOrder's tag id, or DeleteOrder's as JSON text
};

// Each search restarts after the inserted text, so a replacement that contains `from` is not
// scanned again. For example, Replace("$T,$T", "$T", "ab") gives "ab,ab".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(TagTest, BadInputChangesNothing) {
  // s1 must exist and belong to Alice so that Work can carry it. That also makes s1 a valid id in
  // the cases that must fail for some other reason.
  Sheet("s1", kAlice);
  const std::string t = NewTag(kAlice, "Work", R"({"sheet_object_id": "s1"})");
  const std::string h = NewTag(kAlice, "Home");
  const std::string b = NewTag(kBob, "Bob's");
  // Every placeholder below is replaced by these ids, so an empty id would make later cases
  // meaningless.
  ASSERT_NE(t, "");
  ASSERT_NE(h, "");
  ASSERT_NE(b, "");
  Json::Value many(Json::arrayValue);
  // Every entry is the valid "s1", so only the length of 1001 can make this creation fail.
  for (int i = 0; i < 1001; ++i) many.append("s1");
  const std::string manyText = Json::toString(many);

  // Apart from the field under test, each case keeps the parameters the valid calls use, so
  // exactly one fault decides its code.
  const std::vector<Case> cases = {
      {Op::Create, R"({"title": "x"})", 1006},
      {Op::Create, R"({"requester": "abc", "title": "x"})", 1006},
      {Op::Create, R"({"requester": -1, "title": "x"})", 1006},
      {Op::Create, R"({"requester": {}, "title": "x"})", 1006},
      {Op::Create, R"({"requester": 2001, "title": 5})", 1006},
      {Op::Create, R"({"requester": 2001, "title": ""})", 1006},
      {Op::Create, R"({"requester": 2001, "title": ["x"]})", 1006},
      {Op::Create, R"({"requester": 2001})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "color": 5})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "color": {}})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": {}})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": [true]})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": [""]})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": [null]})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": [["s1"]]})", 1006},
      {Op::Create, R"({"requester": 2001, "title": "x", "sheet_object_id": )" + manyText + "}",
       1006},
      {Op::Create, R"({"requester": 2001, "title": "Work"})", 1023},
      {Op::Set, R"({"requester": 2001, "title": "x"})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": 5})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": ""})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "title": ""})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "title": 5})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "color": []})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "position": -1})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "position": "1"})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "position": 1.5})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "position": true})", 1006},
      {Op::Set, R"({"requester": 2001, "object_id": "$T", "title": "Home"})", 1023},
      {Op::Set, R"({"requester": 2001, "object_id": "s1", "title": "X"})", 1016},
      {Op::Set, R"({"requester": 2001, "object_id": "$B", "color": "red"})", 1016},
      {Op::Set, R"({"requester": 2001, "object_id": "x' OR ''='", "title": "X"})", 1016},
      {Op::Delete, R"({"requester": 2001, "object_id": "s1"})", 1016},
      {Op::Delete, R"({"requester": 2001, "object_id": "$B"})", 1016},
      {Op::Delete, R"({"requester": 2001, "object_id": "'; DROP TABLE tag; --"})", 1016},
      {Op::Delete, R"({"requester": 2001, "object_id": 5})", 1006},
      {Op::Delete, R"({"object_id": "$T"})", 1006},
      {Op::DeleteInSheet, R"({"requester": 2001, "object_id": {}})", 1006},
      {Op::DeleteInSheet, R"({"object_id": "$T"})", 1006},
      {Op::CheckTag, R"({"requester": 2001})", 1006},
      {Op::CheckTag, R"({"requester": 2001, "title": ""})", 1006},
      {Op::CheckTag, R"({"title": "x"})", 1006},
      {Op::CheckTag, R"({"requester": 2001, "title": "x", "object_id": 5})", 1006},
      {Op::SetOrder, R"({"requester": 2001})", 1006, ""},
      {Op::SetOrder, R"({"requester": 2001})", 1006, "s1"},
      {Op::SetOrder, R"({"requester": 2001})", 1006, "$B"},
      {Op::SetOrder, R"({"requester": 2001, "position": -3})", 1006, "$T"},
      {Op::SetOrder, R"({"requester": "2001x"})", 1006, "$T"},
      {Op::DeleteOrder, R"({"requester": 2001})", 1006, "5"},
      {Op::DeleteOrder, R"({"requester": 2001})", 1006, R"({"x": 1})"},
      {Op::DeleteOrder, R"({"requester": 2001})", 1006, R"("")"},
      {Op::List, R"({"requester": "x"})", 1006},
      {Op::List, R"({})", 1006},
      {Op::Total, R"({"requester": -5})", 1006},
  };
  // Both snapshots are taken once. A case that writes therefore fails its own check, and every
  // later case fails too.
  const std::vector<std::string> store = Store();
  const std::vector<std::string> catalogue = Catalogue();
  for (const Case& c : cases) {
    // Placeholders are filled before parsing, so a case fails only for the fault it was written to
    // test.
    std::string text = Replace(Replace(Replace(c.param, "$T", t), "$H", h), "$B", b);
    const std::string tagId = Replace(Replace(c.tagId, "$T", t), "$B", b);
    SCOPED_TRACE(text + " " + tagId);
    const Json::Value param = J(text);
    ResetErrors();
    Json::Value result;
    std::vector<ZOLT_SH_TAG*> tags;
    switch (c.op) {
      case Op::Create:
        EXPECT_FALSE(ZOLT_SH_TAG::Create(result, param));
        break;
      case Op::Set:
        EXPECT_FALSE(ZOLT_SH_TAG::Set(result, param));
        break;
      case Op::Delete:
        EXPECT_FALSE(ZOLT_SH_TAG::Delete(param));
        break;
      case Op::DeleteInSheet:
        EXPECT_FALSE(ZOLT_SH_TAG::DeleteInSheet(param));
        break;
      case Op::CheckTag:
        EXPECT_FALSE(ZOLT_SH_TAG::CheckTag(param));
        break;
      case Op::SetOrder:
        EXPECT_FALSE(ZOLT_SH_TAG::SetOrder(tagId, param));
        break;
      case Op::DeleteOrder:
        EXPECT_FALSE(ZOLT_SH_TAG::DeleteOrder(J(tagId), param));
        break;
      case Op::List:
        // A refused List returns -1 and must leave the vector empty, so no objects need freeing.
        EXPECT_EQ(ZOLT_SH_TAG::List(tags, param), -1);
        EXPECT_TRUE(tags.empty());
        break;
      case Op::Total:
        // A refused GetTotal returns 0, the same as an owner with no tags, so only the code check
        // below tells them apart.
        EXPECT_EQ(ZOLT_SH_TAG::GetTotal(param), 0);
        break;
    }
    EXPECT_EQ(ZOLTSHErrCodeGet(), c.code);
    EXPECT_EQ(Store(), store);
    EXPECT_EQ(Catalogue(), catalogue);
  }
  // Quoted ids in the cases must never reach the catalogue as broken statements. On failure, the
  // whole log is printed.
  EXPECT_FALSE(Logged("ERROR:  syntax")) << AllLines();
  EXPECT_EQ(SheetTags("s1"), Ids({t}));
  // Each entry reads title:total:[sheets]. The tags remain as created, in order of creation.
  EXPECT_EQ(Listed(kAlice), (std::vector<std::string>{"Work:1:[s1]", "Home:0:[]"}));
}

}  // namespace
}  // namespace zoltsh::testing
