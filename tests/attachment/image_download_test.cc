// The answer a browser gets for a picture: a real host runs a small module that serves it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "attachment/image_controller.h"
#include "common/file.h"
#include "encrypt/zoltsh_encrypt.h"
#include "image_fixture.h"
#include "support/host_process.h"
#include "support/run_program.h"

namespace zoltsh::testing {
namespace {

using zoltsh::attachment::ImageController;
using zoltsh::utils::TmpFileManager;

// Matches the uid 1001 that SetUp gives alice and the owner in Start's object, so a controller
// built with kAlice works on her own document.
constexpr unsigned kAlice = 1001;

class ImageDownloadTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    // Alice's password "secret" is the one HostLogin uses in Start to get her session.
    ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "alice", "--uid", "1001",
                          "--password", "secret"})
                  .status,
              0);
  }
  // A protected spreadsheet of alice's with pictures, and the host serving them.
  void Start() {
    // The object's password field is still empty here; it is filled in by the encryption step
    // below.
    Json::Value r = J(R"({"ns": "Tabvale", "requester": 0, "owner": 1001, "text": {"index": {}},
                          "metatext": {"encrypt": true}})");
    r["id"] = kId;
    // A fresh random system password is made for each run and then wrapped with "doc pw" into the
    // object's metatext password.
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass_));
    ASSERT_TRUE(
        ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass_, "doc pw", r["metatext"]["password"]));
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.Create(r)) << ZOLTDriveErrMsgGet();
    // The peer answers "fetch_upass" with "doc pw", the same password that wraps sysPass_, so the
    // document can be unlocked when the picture is served.
    StartPeer(Json::Value("doc pw"));
    ::setenv("ZOLTSH_SIO_PORT", std::to_string(peer_->port()).c_str(), 1);
    // ZOLTSH_SIO_PORT is set only while the host is made and is removed right after, so it does
    // not stay set for later tests of this process.
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), 1,
                                          std::vector<std::string>{IMAGE_MODULE});
    ::unsetenv("ZOLTSH_SIO_PORT");
    ASSERT_GT(host_->port(), 0);
    sid_ = HostLogin(host_->port(), "alice", "secret");
    // A 64-character session id is expected from a successful login.
    ASSERT_EQ(sid_.size(), 64u);
  }
  Reply Get(const std::string& imageId) {
    Json::Value params(Json::objectValue);
    params["object_id"] = kId;
    params["image_id"] = imageId;
    // The call runs under alice's session, so GetLoginUID in the module gives her uid to the
    // controller.
    return HostCall(host_->port(), "Test.Image", "download", params, sid_);
  }

  std::unique_ptr<HostProcess> host_;
  std::string sid_;
};

TEST_F(ImageDownloadTest, AnswerHeaderByHeader) {
  Start();
  const std::string png = Make("pic.png", {"-size", "300x200", "gradient:"});
  Json::Value results;
  {
    // The temporary-file manager is destroyed before the download, so the answer cannot depend on
    // files the upload left in temporary storage.
    TmpFileManager tfm;
    results = ImageController(kAlice, kId).Create({png}, tfm);
  }
  ASSERT_FALSE(results[0].isMember("error")) << Json::toString(results);
  Reply reply = Get(results[0]["id"].asString());
  EXPECT_EQ(reply.status, 200);
  // The body is compared byte for byte with the file; only its size is printed on failure, because
  // the body is binary.
  EXPECT_TRUE(reply.body == ReadAll(png)) << reply.body.size();
  ASSERT_EQ(reply.headers.count("Content-Type"), 1u);
  EXPECT_EQ(reply.headers.find("Content-Type")->second, "image/png");
  ASSERT_EQ(reply.headers.count("Content-Length"), 1u);
  EXPECT_EQ(reply.headers.find("Content-Length")->second, std::to_string(ReadAll(png).size()));
  ASSERT_EQ(reply.headers.count("Expires"), 1u);
  const std::string expires = reply.headers.find("Expires")->second;
  struct tm when {};
  ASSERT_NE(::strptime(expires.c_str(), "%a, %d %b %Y %T GMT", &when), nullptr) << expires;
  // timegm reads the parsed time as UTC. If the answer expires one day after it was sent and the
  // check runs 5 s later, ahead is 86395, which lies in the window (86280, 86401]: 120 s of slack
  // for the run and 1 s for rounding.
  const double ahead = std::difftime(::timegm(&when), std::time(nullptr));
  EXPECT_GT(ahead, 86400 - 120);
  EXPECT_LE(ahead, 86400 + 1);
}

TEST_F(ImageDownloadTest, FailuresAreErrorAnswersNotCutImages) {
  Start();
  const std::string png = Make("p.png", {"-size", "20x10", "xc:red"});
  const std::string bad = root_.path("in/bad.enc");
  {
    zoltsh::utils::FileHandle f(bad, "wb");
    // The file is encrypted with a password other than the document's, so the stored picture
    // cannot be read back.
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptFileToStream(png, "another password", f.get()));
  }
  Json::Value set = J(R"({"ns": "Tabvale", "requester": 0, "metabinary_files": []})");
  set["id"] = kId;
  // The attachment "x" is written straight into the store and points through its md5 name at the
  // file that cannot be decrypted.
  set["text"]["attachment"]["x"] = J(R"({"ext": "png", "size": 10})");
  set["text"]["attachment"]["x"]["name"] = Md5(png);
  Json::Value file = J(R"({"format": "raw"})");
  file["name"] = Md5(png);
  file["path"] = bad;
  set["metabinary_files"].append(file);
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(set)) << ZOLTDriveErrMsgGet();
  struct Case {
    const char* id;
    int code;
  } cases[] = {{"x", 1000}, {"missing", 1006}, {"../x", 1006}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Reply reply = Get(c.id);
    // Every failure still gets status 200; the error is in the JSON body, never a partly sent
    // image.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json["success"], false) << reply.body;
    EXPECT_EQ(reply.json["error"]["code"], c.code) << reply.body;
  }
}

}  // namespace
}  // namespace zoltsh::testing
