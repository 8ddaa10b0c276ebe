// Storing and serving the pictures of a spreadsheet, with real images made by the converter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attachment/image_controller.h"
#include "attachment/image_info.h"
#include "common/file.h"
#include "common/zoltsh_error.h"
#include "encrypt/zoltsh_encrypt.h"
#include "image_fixture.h"

namespace zoltsh::testing {

using zoltsh::attachment::ImageController;
using zoltsh::attachment::ImageInfo;
using zoltsh::utils::TmpFileManager;

// Creates spreadsheet kId, owned by requester 0, with an empty index. With a password given, a
// random system password is kept in sysPass_ and stored encrypted under that password, and later
// tests decrypt stored files with sysPass_. An ASSERT failure here ends only this helper.
void ImageTest::CreateDoc(const std::string& password) {
  Json::Value r = J(R"({"ns": "Tabvale", "requester": 0, "text": {"index": {}},
                        "metatext": {}})");
  r["id"] = kId;
  if (!password.empty()) {
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass_));
    r["metatext"]["encrypt"] = true;
    ASSERT_TRUE(
        ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass_, password, r["metatext"]["password"]));
  }
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Create(r)) << ZOLTDriveErrMsgGet();
}

namespace {

// Splits an HTTP answer into its header lines and its body.
struct Answer {
  std::vector<std::string> headers;
  std::string body;
};
// Example: "A: 1\r\nB: 2\r\n\r\nxyz" gives the headers [A: 1, B: 2] and the body xyz. A text
// without a blank line gives an empty Answer.
Answer Split(const std::string& text) {
  Answer a;
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  size_t start = 0;
  // Each CRLF found from `start` lies at or before `end`, since `end` itself begins with one, so
  // the loop stops at the blank line.
  while (start < end) {
    size_t eol = text.find("\r\n", start);
    a.headers.push_back(text.substr(start, eol - start));
    start = eol + 2;
  }
  a.body = text.substr(end + 4);
  return a;
}

// Neighbouring sizes pin where is_need_resize flips. For example, png 3000x200 is false but
// 3000x300 is true, and bmp 102x1025 is false but 103x1025 is true. The gif case expects no resize
// even at 3000x2000.
TEST(ImageInfoTest, ThumbnailRule) {
  struct Case {
    const char* ext;
    int width, height;
    bool resize;
  } cases[] = {
      {"jpg", 3000, 2000, true},  {"jpg", 1024, 1024, false}, {"png", 1025, 10, false},
      {"png", 3000, 200, false},  {"png", 3000, 300, true},   {"png", 200, 3000, false},
      {"png", 300, 3000, true},   {"bmp", 103, 1025, true},   {"bmp", 102, 1025, false},
      {"gif", 3000, 2000, false}, {"tiff", 1025, 1025, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    auto info = std::make_shared<ImageInfo>();
    info->ext = c.ext;
    info->width = c.width;
    info->height = c.height;
    EXPECT_EQ(zoltsh::attachment::is_need_resize(info), c.resize);
  }
}

// Checks the shape of a fresh id: 36 characters, '-' at index 8, '4' at index 14, one of 8, 9, a
// or b at index 19, and a different value on the next call. It also checks that empty ids and ids
// with slashes or ".." are refused.
TEST(ImageIdTest, NewIdsAreVersionFourUuidsAndBadIdsAreRefused) {
  const std::string id = zoltsh::attachment::NewImageId();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(zoltsh::attachment::NewImageId(), id);
  for (const char* bad : {"", "a/b", "..", "x..y", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(zoltsh::attachment::IsAcceptableImageId(bad));
  }
  EXPECT_TRUE(zoltsh::attachment::IsAcceptableImageId(id));
}

// A 3000x2000 JPEG is marked with orientation 6. It must be stored upright as 2000x3000, while the
// result still reports 3000x2000 with rotated true. The thumbnail keeps the upright shape at a
// height of 1024: 2000 * 1024 / 3000 = 682.67, rounded to 683.
TEST_F(ImageTest, TurnedJpegIsStoredUprightWithItsThumbnail) {
  CreateDoc();
  const std::string jpeg = Make("big.jpg", {"-size", "3000x2000", "gradient:red-blue"});
  SetOrientation(jpeg, 6);
  const std::string uploadMd5 = Md5(jpeg);
  Json::Value results;
  {
    TmpFileManager tfm;
    ImageController controller(0, kId);
    results = controller.Create({jpeg}, tfm);
  }
  EXPECT_TRUE(TmpFiles().empty());
  // The uploaded file must come out byte for byte unchanged.
  EXPECT_EQ(Md5(jpeg), uploadMd5) << "the upload itself was written";
  ASSERT_EQ(results.size(), 1u) << Json::toString(results);
  const Json::Value& r = results[0];
  EXPECT_EQ(r["width"], 3000);
  EXPECT_EQ(r["height"], 2000);
  EXPECT_EQ(r["rotated"], true);
  EXPECT_EQ(r["ext"], "jpg");
  EXPECT_EQ(r["thumb_width"], 683);
  EXPECT_EQ(r["thumb_height"], 1024);
  const std::string stored = StoredPath(r["name"].asString());
  EXPECT_EQ(Identify(stored), "2000x3000 JPEG 1");
  // A stored file's name is the MD5 of its stored bytes.
  EXPECT_EQ(Md5(stored), r["name"].asString());
  EXPECT_EQ(ReadAll(stored).size(), r["size"].asUInt64());
  const std::string thumb = StoredPath(r["thumb"].asString());
  EXPECT_EQ(Identify(thumb), "683x1024 JPEG 1");
  EXPECT_EQ(ReadAll(thumb).size(), r["thumb_size"].asUInt64());
  // The spreadsheet's attachment entry, keyed by the id, must equal the result without its id.
  Json::Value entry = r;
  entry.removeMember("id");
  EXPECT_EQ(Json::toString(Stored()["text"]["attachment"][r["id"].asString()]),
            Json::toString(entry));
}

// TIFF is stored as PNG, and a two-frame TIFF keeps its first 300x200 frame. Of these cases, only
// the 1500x1200 BMP and the 1500x1500 PNG get a thumbnail, with a width of 1024.
TEST_F(ImageTest, EachAcceptedTypeIsStoredAsItShouldBe) {
  CreateDoc();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ext;
    const char* stored;  // what identify says of the stored file
    bool thumb;
  } cases[] = {
      {"one.tiff", {"-size", "300x200", "xc:green"}, "png", "300x200 PNG 1", false},
      {"two.tiff",
       {"-size", "300x200", "xc:green", "-size", "50x40", "xc:red"},
       "png",
       "300x200 PNG 1",
       false},
      {"pic.bmp", {"-size", "1500x1200", "gradient:"}, "bmp", "1500x1200 BMP 1", true},
      {"pic.gif", {"-size", "1500x1200", "xc:blue"}, "gif", "1500x1200 GIF 1", false},
      {"wide.png", {"-size", "3000x200", "xc:white"}, "png", "3000x200 PNG 1", false},
      {"square.png", {"-size", "1500x1500", "gradient:"}, "png", "1500x1500 PNG 1", true},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(Make(c.name, c.args));
  TmpFileManager tfm;
  ImageController controller(0, kId);
  Json::Value results = controller.Create(paths, tfm);
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json::Value& r = results[static_cast<int>(i)];
    EXPECT_EQ(r["ext"], c.ext);
    EXPECT_EQ(r.isMember("thumb"), c.thumb) << Json::toString(r);
    const std::string stored = StoredPath(r["name"].asString());
    EXPECT_EQ(Identify(stored), c.stored);
    EXPECT_EQ(Md5(stored), r["name"].asString());
    if (c.thumb) {
      EXPECT_EQ(Identify(StoredPath(r["thumb"].asString())).substr(0, 5), "1024x");
    }
  }
  // tfm is released before checking that no temporary file is left behind.
  tfm.Release();
  EXPECT_TRUE(TmpFiles().empty());
}

// Each input pairs a path with a requested id, and an empty id means none was asked for. A text
// file and a bare 200-byte JPEG header get 1036, a 20000x20000 PNG gets 1036, and the id "a/../b"
// gets 1006. The other files are stored, so one bad file does not stop the rest.
TEST_F(ImageTest, BadFilesAreRefusedOneByOneAndTheOthersStored) {
  CreateDoc();
  const std::string good = Make("good.png", {"-size", "40x30", "xc:red"});
  const std::string text = root_.path("in/notes.txt");
  std::ofstream(text) << "just some words, not a picture\n";
  const std::string full = Make("full.jpg", {"-size", "3000x2000", "plasma:"});
  const std::string header = root_.path("in/header.jpg");
  // Only the first 200 bytes of a real JPEG are written.
  std::ofstream(header, std::ios::binary) << ReadAll(full).substr(0, 200);
  const std::string cut = root_.path("in/cut.jpg");
  {
    std::string bytes = ReadAll(full);
    // The first third of the JPEG is written.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  }
  const std::string huge = root_.path("in/huge.png");
  WriteHugePng(huge, 20000, 20000);
  const std::string forged = Make("forged.png", {"-size", "60x40", "xc:blue"});
  SetOrientation(forged, 77);  // not an orientation at all

  TmpFileManager tfm;
  ImageController controller(0, kId);
  Json::Value results = controller.Create({{text, ""},
                                           {header, ""},
                                           {cut, ""},
                                           {huge, ""},
                                           {good, "a/../b"},
                                           {forged, ""},
                                           {good, "kept"}},
                                          tfm);
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[0], J(R"({"error": 1036})"));
  EXPECT_EQ(results[1], J(R"({"error": 1036})"));
  // A JPEG cut short still has its header: it is stored as uploaded, with a whole thumbnail.
  ASSERT_FALSE(results[2].isMember("error")) << Json::toString(results[2]);
  EXPECT_EQ(results[2]["name"], Md5(cut));
  // A 3000x2000 source scaled to a width of 1024 gives a height of 2000 * 1024 / 3000, which
  // rounds to 683.
  EXPECT_EQ(Identify(StoredPath(results[2]["thumb"].asString())), "1024x683 JPEG 1");
  EXPECT_EQ(results[3], J(R"({"error": 1036})")) << "beyond the converter's limits";
  EXPECT_EQ(results[4], J(R"({"error": 1006})"));
  // A forged orientation: either refused or stored upright and readable, never half-stored.
  const Json::Value attachments = Stored()["text"]["attachment"];
  if (!results[5].isMember("error")) {
    EXPECT_EQ(Identify(StoredPath(results[5]["name"].asString())).substr(0, 5), "60x40");
  }
  EXPECT_EQ(results[6]["id"], "kept");
  // The stored attachments are the cut JPEG and "kept", plus the forged picture when it was
  // accepted.
  EXPECT_EQ(attachments.size(), results[5].isMember("error") ? 2u : 3u);
  EXPECT_EQ(attachments["kept"]["name"], Md5(good));
  tfm.Release();
  EXPECT_TRUE(TmpFiles().empty());
}

// Identical content gets one stored name under separate ids, in the same call and in a later one.
// So three attachments share two stored files.
TEST_F(ImageTest, IdenticalFilesAreStoredOnceUnderTwoIds) {
  CreateDoc();
  const std::string jpeg = Make("pic.jpg", {"-size", "1200x900", "gradient:"});
  const std::string copy = root_.path("in/copy.jpg");
  std::filesystem::copy_file(jpeg, copy);
  TmpFileManager tfm;
  Json::Value first = ImageController(0, kId).Create({jpeg, copy}, tfm);
  Json::Value again = ImageController(0, kId).Create({jpeg}, tfm);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]["name"], first[1]["name"]);
  EXPECT_EQ(again[0]["name"], first[0]["name"]);
  EXPECT_NE(first[0]["id"], first[1]["id"]);
  Json::Value stored = Stored();
  EXPECT_EQ(stored["text"]["attachment"].size(), 3u);
  EXPECT_EQ(stored["metabinary_info"].size(), 2u) << "the picture and its thumbnail";
}

// For the 2048x1024 picture, Download serves its thumbnail, and for the 20x10 picture it serves
// the file itself. Unknown or path-like ids throw ImageNotFound with code 1006 and write nothing
// to stdout.
TEST_F(ImageTest, DownloadServesTheThumbnailAndRefusesUnknownIds) {
  CreateDoc();
  const std::string big = Make("big.png", {"-size", "2048x1024", "gradient:"});
  const std::string small = Make("small.png", {"-size", "20x10", "xc:red"});
  Json::Value results;
  {
    TmpFileManager tfm;
    results = ImageController(0, kId).Create({big, small}, tfm);
  }
  struct Case {
    int index;
    std::string served;
  } cases[] = {{0, results[0]["thumb"].asString()}, {1, results[1]["name"].asString()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ImageController controller(0, kId);
    StdoutCapture capture(root_.path("answer"));
    controller.Download(results[c.index]["id"].asString());
    Answer a = Split(capture.Take());
    EXPECT_EQ(a.body, ReadAll(StoredPath(c.served)));
    ASSERT_FALSE(a.headers.empty());
    EXPECT_EQ(a.headers[0], "Content-Type: image/png");
  }
  for (const char* id : {"missing", "../doc", "a/b", ".."}) {
    SCOPED_TRACE(id);
    ImageController controller(0, kId);
    StdoutCapture capture(root_.path("answer"));
    try {
      controller.Download(id);
      ADD_FAILURE() << "served";
    } catch (const ImageNotFound& e) {
      EXPECT_EQ(e.code, 1006);
    }
    EXPECT_EQ(capture.Take(), "");
  }
}

// With StartPeer given the document's password, each stored file is a "Salted__" container.
// Decrypting it with sysPass_ through openssl gives bytes whose MD5 is the stored name. Download
// sends exactly three headers and the decrypted thumbnail bytes.
TEST_F(ImageTest, ProtectedSpreadsheetStoresContainersAndServesThePlainBytes) {
  CreateDoc("doc pw");
  StartPeer(Json::Value("doc pw"));
  const std::string big = Make("big.jpg", {"-size", "3000x2000", "gradient:"});
  Json::Value results;
  {
    TmpFileManager tfm;
    ImageController controller(0, kId);
    ASSERT_TRUE(controller.IsEncrypted());
    results = controller.Create({big}, tfm);
  }
  EXPECT_TRUE(TmpFiles().empty());
  const Json::Value& r = results[0];
  ASSERT_TRUE(r.isMember("thumb")) << Json::toString(results);
  for (const char* key : {"name", "thumb"}) {
    SCOPED_TRACE(key);
    const std::string stored = StoredPath(r[key].asString());
    EXPECT_EQ(ReadAll(stored).substr(0, 8), "Salted__");
    int status = -1;
    const std::string plain = root_.path(std::string("plain.") + key);
    ZOLTExecWait({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-md", "md5", "-pass",
                  "pass:" + sysPass_, "-in", stored, "-out", plain},
                 &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Md5(plain), r[key].asString());
  }

  ImageController controller(0, kId);
  StdoutCapture capture(root_.path("answer"));
  controller.Download(r["id"].asString());
  Answer a = Split(capture.Take());
  ASSERT_EQ(a.headers.size(), 3u);
  EXPECT_EQ(a.headers[0], "Content-Type: image/jpeg");
  EXPECT_EQ(a.headers[1].substr(0, 8), "Expires:");
  EXPECT_EQ(a.headers[1].substr(a.headers[1].size() - 4), " GMT");
  // Content-Length matches thumb_size, and the body matches the decrypted thumbnail.
  EXPECT_EQ(a.headers[2], "Content-Length: " + std::to_string(r["thumb_size"].asUInt64()));
  EXPECT_EQ(a.body, ReadAll(root_.path("plain.thumb")));
}

// For no reply, an empty reply or a wrong password, the constructor must throw NoPassError with
// code 1033.
TEST_F(ImageTest, ProtectedSpreadsheetWithoutItsPasswordIsRefused) {
  CreateDoc("doc pw");
  struct Case {
    const char* label;
    Json::Value reply;
  } cases[] = {
      {"no reply", Json::Value()}, {"empty", Json::Value("")}, {"wrong", Json::Value("other")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartPeer(c.reply);
    try {
      ImageController controller(0, kId);
      ADD_FAILURE() << "opened";
    } catch (const NoPassError& e) {
      EXPECT_EQ(e.code, 1033);
    }
  }
}

// Entry "x" names a file encrypted under a password other than sysPass_, and entry "gone" names a
// file that was never stored. Download must throw 1000 for the first and 1006 for the second, and
// write nothing to stdout in either case.
TEST_F(ImageTest, AFailedDecryptionSendsNothing) {
  CreateDoc("doc pw");
  StartPeer(Json::Value("doc pw"));
  // A stored file that is a container under another password.
  const std::string plain = Make("p.png", {"-size", "20x10", "xc:red"});
  const std::string bad = root_.path("in/bad.enc");
  {
    zoltsh::utils::FileHandle f(bad, "wb");
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptFileToStream(plain, "not the system password", f.get()));
  }
  const std::string name = Md5(plain);
  Json::Value set = J(R"({"ns": "Tabvale", "requester": 0, "metabinary_files": []})");
  set["id"] = kId;
  set["text"]["attachment"]["x"] = J(R"({"ext": "png", "size": 10})");
  set["text"]["attachment"]["x"]["name"] = name;
  set["text"]["attachment"]["gone"] = J(R"({"ext": "png", "size": 10})");
  set["text"]["attachment"]["gone"]["name"] = std::string(32, 'a');
  Json::Value file = J(R"({"format": "raw"})");
  file["name"] = name;
  file["path"] = bad;
  set["metabinary_files"].append(file);
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(set)) << ZOLTDriveErrMsgGet();

  struct Case {
    const char* id;
    int code;
  } cases[] = {{"x", 1000}, {"gone", 1006}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ImageController controller(0, kId);
    StdoutCapture capture(root_.path("answer"));
    try {
      controller.Download(c.id);
      ADD_FAILURE() << "served";
    } catch (const ZoltError& e) {
      EXPECT_EQ(e.code, c.code);
    }
    EXPECT_EQ(capture.Take(), "");
  }
}

}  // namespace
}  // namespace zoltsh::testing
