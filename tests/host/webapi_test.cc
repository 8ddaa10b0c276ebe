// The request's typed getters and the response's answer rules.
#include "webapi/webapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/json_text.h"
#include "support/temp_root.h"
#include "webapi/http_file_outputer.h"

namespace {

using ZOLT::API_PARAM_OPTIONAL;
using ZOLT::API_PARAM_REQUIRED;
using ZOLT::APIRequest;
using ZOLT::APIResponse;

// Parses the parameter JSON and builds a request for API "A" version 1, method "m", as uid 1001
// "alice". EXPECT_TRUE reports bad JSON without stopping the test.
APIRequest MakeRequest(const char* paramsJson) {
  Json::Value params;
  EXPECT_TRUE(Json::fromString(params, paramsJson));
  return APIRequest("A", 1, "m", params, 1001, "alice");
}

// One getter case: the parameter JSON, the necessity passed in, and the expected IsSet and
// IsInvalid.
struct GetterCase {
  const char* params;
  int necessity;
  bool set;
  bool invalid;
};

TEST(APIRequestTest, GetAndCheckStringMarksAbsentWrongAndRefused) {
  // A key counts as set whenever it is present, even as null or the wrong type. It is invalid when
  // it is required but absent, of the wrong type, or refused by the validator. An empty string is
  // valid, and an optional absent key is neither set nor invalid.
  const GetterCase cases[] = {
      {R"({"p":"x"})", API_PARAM_REQUIRED, true, false},
      {R"({"p":""})", API_PARAM_REQUIRED, true, false},
      {R"({})", API_PARAM_REQUIRED, false, true},
      {R"({})", API_PARAM_OPTIONAL, false, false},
      {R"({"p":5})", API_PARAM_OPTIONAL, true, true},
      {R"({"p":null})", API_PARAM_REQUIRED, true, true},
      {R"({"p":["x"]})", API_PARAM_REQUIRED, true, true},
      {R"({"p":"refuse"})", API_PARAM_REQUIRED, true, true},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.params);
    APIRequest req = MakeRequest(c.params);
    auto p =
        req.GetAndCheckString("p", c.necessity, [](const std::string& v) { return v != "refuse"; });
    EXPECT_EQ(p.IsSet(), c.set);
    EXPECT_EQ(p.IsInvalid(), c.invalid);
  }
  APIRequest req = MakeRequest(R"({"p":"value"})");
  EXPECT_EQ(req.GetAndCheckString("p", API_PARAM_REQUIRED).Get(), "value");
  auto absent = req.GetAndCheckString("q", API_PARAM_OPTIONAL);
  // SetDefault gives the value Get returns for an absent optional parameter.
  absent.SetDefault("fallback");
  EXPECT_EQ(absent.Get(), "fallback");
}

TEST(APIRequestTest, GetAndCheckIntTakesOnlyIntegersInRange) {
  // Only JSON integers that fit an int pass. 2.0, "7" and true are the wrong type, and 4294967296
  // (2^32) does not fit; 1000 is an integer refused by `v < 1000`.
  const GetterCase cases[] = {
      {R"({"p":7})", API_PARAM_REQUIRED, true, false},
      {R"({"p":-7})", API_PARAM_REQUIRED, true, false},
      {R"({"p":2.5})", API_PARAM_REQUIRED, true, true},
      {R"({"p":2.0})", API_PARAM_REQUIRED, true, true},
      {R"({"p":"7"})", API_PARAM_REQUIRED, true, true},
      {R"({"p":true})", API_PARAM_REQUIRED, true, true},
      {R"({"p":4294967296})", API_PARAM_REQUIRED, true, true},
      {R"({"p":1000})", API_PARAM_REQUIRED, true, true},  // refused by the validator
      {R"({})", API_PARAM_OPTIONAL, false, false},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.params);
    APIRequest req = MakeRequest(c.params);
    auto p = req.GetAndCheckInt("p", c.necessity, [](int v) { return v < 1000; });
    EXPECT_EQ(p.IsSet(), c.set);
    EXPECT_EQ(p.IsInvalid(), c.invalid);
  }
  EXPECT_EQ(MakeRequest(R"({"p":-7})").GetAndCheckInt("p", 0).Get(), -7);
}

TEST(APIRequestTest, GetAndCheckArraysWantArrays) {
  const GetterCase cases[] = {
      {R"({"p":[]})", API_PARAM_REQUIRED, true, false},
      {R"({"p":[1,{"a":2}]})", API_PARAM_REQUIRED, true, false},
      {R"({"p":{"a":1}})", API_PARAM_REQUIRED, true, true},
      {R"({"p":"x"})", API_PARAM_OPTIONAL, true, true},
      {R"({})", API_PARAM_REQUIRED, false, true},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.params);
    APIRequest req = MakeRequest(c.params);
    // Each case must give the same result from GetAndCheckArray and GetAndCheckUnitArray: any
    // array passes, whatever its elements, and an object or a string does not.
    for (const auto& p :
         {req.GetAndCheckArray("p", c.necessity), req.GetAndCheckUnitArray("p", c.necessity)}) {
      EXPECT_EQ(p.IsSet(), c.set);
      EXPECT_EQ(p.IsInvalid(), c.invalid);
    }
  }
  // The validator wants more than one element, so [1] is invalid even though it is an array.
  auto refused = MakeRequest(R"({"p":[1]})")
                     .GetAndCheckArray("p", API_PARAM_REQUIRED,
                                       [](const Json::Value& v) { return v.size() > 1; });
  EXPECT_TRUE(refused.IsInvalid());
}

TEST(APIRequestTest, ParamsByReferenceAndDefault) {
  APIRequest req = MakeRequest(R"({"a":1,"n":null})");
  Json::Value def("default");
  EXPECT_TRUE(req.HasParam("a"));
  // A member with a null value still counts as present.
  EXPECT_TRUE(req.HasParam("n"));
  EXPECT_FALSE(req.HasParam("b"));
  EXPECT_EQ(req.GetParamRef("a", def).asInt(), 1);
  // For a missing key the reference is the default object itself (same address), not a copy.
  EXPECT_EQ(&req.GetParamRef("b", def), &def);
  EXPECT_EQ(req.GetParam("b", def), def);
  EXPECT_TRUE(req.GetParamRef("n", def).isNull());
  // When the parameters are not an object, no key is present and the default is returned.
  APIRequest noObject("A", 1, "m", Json::Value(5), 0, "");
  EXPECT_FALSE(noObject.HasParam("a"));
  EXPECT_EQ(&noObject.GetParamRef("a", def), &def);
}

// Whichever of SetError and SetSuccess was called last decides the answer. SetError(120) without a
// detail leaves the detail null, not the earlier "d".
TEST(APIResponseTest, LastOfSuccessAndErrorWins) {
  APIResponse res;
  EXPECT_EQ(res.GetError(), 0);
  EXPECT_FALSE(res.HasSuccess());
  res.SetError(117, Json::Value("d"));
  res.SetSuccess(Json::Value(1));
  EXPECT_EQ(res.GetError(), 0);
  EXPECT_TRUE(res.HasSuccess());
  res.SetError(120);
  EXPECT_EQ(res.GetError(), 120);
  EXPECT_FALSE(res.HasSuccess());
  EXPECT_TRUE(res.GetErrorDetail().isNull());
}

TEST(APIDownloadTest, OutputKeepsTheFileOpenAndRefusesWhatItCannotRead) {
  zoltsh::testing::TempRoot root;
  std::string path = root.path("f.json");
  std::ofstream(path) << "{\"a\":1}";
  APIResponse res;
  ZOLT::APIDownload download(&res);
  // A missing file and a directory both fail, and neither leaves a download on the response.
  EXPECT_FALSE(download.Output(root.path("missing")));
  EXPECT_FALSE(download.Output(root.dir()));  // a directory is no body
  EXPECT_FALSE(res.HasDownload());
  download.SetMimeType("application/json");
  download.SetHeader("X-Id", "7");
  ASSERT_TRUE(download.Output(path));
  // The file is removed after Output succeeds; pread still gets its 7 bytes, because the download
  // holds an open descriptor.
  std::filesystem::remove(path);
  ASSERT_TRUE(res.HasDownload());
  char buffer[16] = {};
  EXPECT_EQ(::pread(*res.GetDownload().fd, buffer, sizeof(buffer), 0), 7);
  EXPECT_STREQ(buffer, "{\"a\":1}");
  EXPECT_EQ(res.GetDownload().mimeType, "application/json");
  ASSERT_EQ(res.GetDownload().headers.size(), 1u);
}

}  // namespace

// The type comes from the last extension, in any letter case. "x.png.txt" is text/plain; an
// extension only in a directory name, an empty extension or an unknown one gives
// application/octet-stream.
TEST(HTTPFileOutputerTest, MimeTypeByTheLastExtensionOfTheName) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"0123.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"x.png", "image/png"},
      {"x.gif", "image/gif"},
      {"x.bmp", "image/bmp"},
      {"x.tiff", "image/tiff"},
      {"x.png.txt", "text/plain"},
      {"noext", "application/octet-stream"},
      {"dir.png/file", "application/octet-stream"},
      {"x.", "application/octet-stream"},
      {"x.exe", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HTTPFileOutputer::GetMimeType(c.path), c.type);
  }
}

TEST(HTTPFileOutputerTest, OutputWritesHeadersAndBytesOrNothing) {
  zoltsh::testing::TempRoot root;
  const std::string path = root.path("f.bin");
  // The body contains a NUL and an empty line, to show it is copied byte for byte after a header
  // block that gives Content-Length 8.
  std::string bytes("a\0b\r\n\r\nc", 8);
  std::ofstream(path, std::ios::binary) << bytes;
  char* data = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&data, &size);
  ASSERT_TRUE(HTTPFileOutputer::Output(out, path, "image/png"));
  // The failed call writes nothing, so the memory stream holds only the first output.
  EXPECT_FALSE(HTTPFileOutputer::Output(out, root.path("missing"), "image/png"));
  // open_memstream sets `data` and `size` only after a flush or close, so fclose must come before
  // they are read.
  std::fclose(out);
  EXPECT_EQ(std::string(data, size),
            "Content-Type: image/png\r\nContent-Length: 8\r\n\r\n" + bytes);
  std::free(data);
}
