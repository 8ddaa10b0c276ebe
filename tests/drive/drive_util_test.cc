// The store's free functions: SQL list text, namespace settings, existence and paths.
#include <fstream>
#include <iterator>
#include "drive/drive_fault.h"
#include "drive_fixture.h"

namespace zoltsh::testing {
namespace {

using DriveUtilTest = DriveTest;

// Single quotes are doubled. Backslash, semicolon and newline pass through as they are. Numbers,
// up to the largest 64-bit unsigned, become quoted text. Booleans, null, objects and strings
// holding a NUL byte are dropped. An empty array or anything that is not an array yields "(NULL)".
TEST(DriveEscapeTest, StringArraysBecomeQuotedLists) {
  struct Case {
    const char* array;
    const char* sql;
  } cases[] = {
      {R"(["a", "b"])", "('a','b')"},
      {R"(["it's", "x''y"])", "('it''s','x''''y')"},
      {R"(["back\\slash", "semi;colon", "new\nline"])", "('back\\slash','semi;colon','new\nline')"},
      {R"([1, 18446744073709551615, -2, true, null, {}, "s"])",
       "('1','18446744073709551615','-2','s')"},
      {R"(["nul\u0000byte", "ok"])", "('ok')"},
      {"[]", "(NULL)"},
      {"{}", "(NULL)"},
      {R"("a")", "(NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    EXPECT_EQ(ZOLTDriveObjectEscapeStringArray(J(c.array)), c.sql);
  }
}

// Only whole numbers from 0 to 4294967295 are kept, whether given as numbers or as digit strings.
// "007" becomes 7. Text, negatives, fractions, booleans and empty strings are dropped.
TEST(DriveEscapeTest, UIntArraysBecomeNumberLists) {
  struct Case {
    const char* array;
    const char* sql;
  } cases[] = {
      {"[1, 2, 4294967295]", "(1,2,4294967295)"},
      {R"(["100", "x", "1; DROP TABLE sheet", -1, 2.5, true, "", "007"])", "(100,7)"},
      {"[]", "(NULL)"},
      {"null", "(NULL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array);
    EXPECT_EQ(ZOLTDriveObjectEscapeUIntArray(J(c.array)), c.sql);
  }
}

TEST_F(DriveUtilTest, SettingsAreStoredAndReplaced) {
  Json::Value got;
  // Before any settings are stored, reading them is a not-found error.
  EXPECT_FALSE(ZOLTDriveSettingsIndexGet(kNs, got));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_NOT_FOUND);
  const Json::Value first = J(R"({"text": {"key": {"index": false}, "prefix": {"sh_": false}}})");
  ASSERT_TRUE(ZOLTDriveSettingsIndexSet(kNs, first));
  ASSERT_TRUE(ZOLTDriveSettingsIndexGet(kNs, got));
  EXPECT_EQ(got, first);
  {
    // A replacement that fails half-way keeps the previous settings.
    ZOLTDriveFaultHook previous = ZOLTDriveSetFaultHook([](const char*) { return false; });
    EXPECT_FALSE(ZOLTDriveSettingsIndexSet(kNs, J("{}")));
    EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_IO);
    ZOLTDriveSetFaultHook(previous);
  }
  ASSERT_TRUE(ZOLTDriveSettingsIndexGet(kNs, got));
  EXPECT_EQ(got, first);
  // An empty namespace is rejected before anything is stored.
  EXPECT_FALSE(ZOLTDriveSettingsIndexSet("", first));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_BAD_REQUEST);
}

TEST_F(DriveUtilTest, TextPathsHoldTheCurrentValueAsJsonText) {
  EXPECT_FALSE(ZOLTDriveIDIsExist(kNs, "doc"));
  std::string path = "unchanged";
  // Neither a missing object nor a missing field changes the output path.
  EXPECT_FALSE(ZOLTDriveGetTextPath(kNs, "doc", "index", path));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_NOT_FOUND);
  EXPECT_EQ(path, "unchanged");

  Make("doc", 7, R"({"index": {"order": ["sh_1"], "n": 1.5}, "enc": "U2FsdGVkX1+abc="})");
  EXPECT_TRUE(ZOLTDriveIDIsExist(kNs, "doc"));
  // Existence is checked per namespace: the same id elsewhere is not found.
  EXPECT_FALSE(ZOLTDriveIDIsExist("Other", "doc"));
  ASSERT_TRUE(ZOLTDriveGetTextPath(kNs, "doc", "index", path));
  Json::Value index;
  ASSERT_TRUE(Json::fromFile(index, path));
  EXPECT_EQ(index, J(R"({"order": ["sh_1"], "n": 1.5})"));
  // A string value is stored as a JSON string: its text is the base64 between two quotes.
  ASSERT_TRUE(ZOLTDriveGetTextPath(kNs, "doc", "enc", path));
  std::ifstream in(path);
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw, "\"U2FsdGVkX1+abc=\"");
  EXPECT_FALSE(ZOLTDriveGetTextPath(kNs, "doc", "missing", path));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_NOT_FOUND);
}

// A copy of an earlier version re-encrypts that version's images, so their files are named by
// version too.
TEST_F(DriveUtilTest, MetaBinaryPathsOfAVersion) {
  // Each image's content differs, so the file reached for a version shows which write it came
  // from.
  const std::string one = root_.path("one.bin"), two = root_.path("two.bin");
  std::ofstream(one) << "one";
  std::ofstream(two) << "two";
  Make("doc", 7, "{}", "{}",
       R"({"metabinary_files": [{"format": "raw", "name": "img", "path": ")" + one + R"("}]})");
  // Version 1 holds "one" as img, version 2 replaces it with "two", and version 3 below removes
  // it.
  ASSERT_TRUE(Write("doc", R"({"metabinary_files": [{"format": "raw", "name": "img", "path": ")" +
                               two + R"("}]})"));
  ASSERT_TRUE(Write("doc", R"({"remove_metabinary": ["img"]})"));

  // A version must name an existing version exactly. Empty, "x", "../1" and "01" all miss. So does
  // "4", past the latest, and "3", which exists but no longer has the image.
  struct Case {
    const char* version;
    const char* content;  // null: no file
    int code;
  } cases[] = {
      {"1", "one", 0},
      {"2", "two", 0},
      {"3", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
      {"", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
      {"4", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
      {"x", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
      {"../1", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
      {"01", nullptr, ZOLT_DRIVE_ERR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::string path = "untouched";
    const bool found = ZOLTDriveGetMetaBinaryPath(kNs, "doc", c.version, "img", path);
    ASSERT_EQ(found, c.content != nullptr);
    if (found) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    } else {
      // On failure the out-parameter keeps what it held.
      EXPECT_EQ(path, "untouched");
      EXPECT_EQ(ZOLTDriveErrCodeGet(), c.code);
    }
  }
  std::string path;
  EXPECT_FALSE(ZOLTDriveGetMetaBinaryPath(kNs, "nope", "1", "img", path));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace zoltsh::testing
