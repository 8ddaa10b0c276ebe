// The management module's table through a real host: every method of the table is served by a
// handler of its own; none answers "method not available".
#include <gtest/gtest.h>

#include <string>

#include "sheet_http_fixture.h"

namespace zoltsh::testing {
namespace {

class SheetFrameHttp : public SheetHttpFixture {};

TEST_F(SheetFrameHttp, EveryMethodOfTheTableIsServed) {
  const struct {
    const char* api;
    const char* method;
  } rows[] = {{"ZOLT.Tabvale.Sheet", "list"},
              {"ZOLT.Tabvale.Sheet", "get"},
              {"ZOLT.Tabvale.Sheet", "set"},
              {"ZOLT.Tabvale.Sheet", "delete"},
              {"ZOLT.Tabvale.Sheet", "clean"},
              {"ZOLT.Tabvale.Sheet", "create"},
              {"ZOLT.Tabvale.Sheet", "restore"},
              {"ZOLT.Tabvale.Sheet", "copy"},
              {"ZOLT.Tabvale.Sheet", "idle"},
              {"ZOLT.Tabvale.Sheet.Version", "list"},
              {"ZOLT.Tabvale.Sheet.Version", "get"},
              {"ZOLT.Tabvale.Sheet.Version", "restore"},
              {"ZOLT.Tabvale.Sheet.Polling", "copy"},
              {"ZOLT.Tabvale.Sheet.Polling", "copy_status"},
              {"ZOLT.Tabvale.Sheet.Polling", "copy_stop"},
              {"ZOLT.Tabvale.Sheet.Encrypt", "check"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.api) + " " + row.method);
    // Parameters that name nothing: each method answers its own refusal.
    Reply reply = CallApi("alice", row.api, row.method, R"({"object_id": "x", "ver": "1"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.json.isMember("success")) << reply.body;
    EXPECT_NE(reply.json["error"]["errors"]["reason"], "method not available") << reply.body;
    EXPECT_NE(reply.json["error"]["code"], 102) << "no such method: " << reply.body;
  }
}

}  // namespace
}  // namespace zoltsh::testing
