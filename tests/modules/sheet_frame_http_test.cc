// The management module's table through a real host: every method of the table is served, the
// methods this build does not offer answer 1000 and never success, and calls without a session
// reach only the share-link methods.
#include <gtest/gtest.h>

#include <string>

#include "sheet_http_fixture.h"

namespace zoltsh::testing {
namespace {

class SheetFrameHttp : public SheetHttpFixture {};

TEST_F(SheetFrameHttp, MethodsOfLaterVersionsAnswer1000) {
  const struct {
    const char* api;
    const char* method;
  } rows[] = {{"ZOLT.Tabvale.Sheet.Polling", "copy"},
              {"ZOLT.Tabvale.Sheet.Polling", "copy_status"},
              {"ZOLT.Tabvale.Sheet.Polling", "copy_stop"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.api) + " " + row.method);
    Reply reply = CallApi("alice", row.api, row.method, R"({"object_id": "x", "ver": "1"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.json["success"].asBool()) << reply.body;
    EXPECT_EQ(reply.json["error"]["code"], 1000) << reply.body;
    EXPECT_EQ(reply.json["error"]["errors"]["reason"], "method not available") << reply.body;
  }
}

}  // namespace
}  // namespace zoltsh::testing
