// Test support of the attachment suite: a private appliance root with its temporary storage, a
// spreadsheet object in the Drive store, the socket.io test peer for the document password, and
// images made by the test itself with the image converter and the exiv2 tool.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/sio_utils.h"
#include "core/zolt_exec.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "sio/sio_peer.h"
#include "sio/sio_settings.h"
#include "support/log_capture.h"
#include "support/temp_root.h"

namespace zoltsh::testing {

inline Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program (absolute path) and gives its standard output; the exit status through `status`.
inline std::string RunAndRead(std::vector<std::string> argv, const std::string& outFile,
                              int* status = nullptr) {
  int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = ::dup(STDOUT_FILENO);
  std::fflush(stdout);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  int st = -1;
  ZOLTExecWait(argv, &st);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  if (status != nullptr) *status = st;
  return ReadAll(outFile);
}

// Captures what is written to standard output between construction and Take.
class StdoutCapture {
 public:
  explicit StdoutCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { Restore(); }
  std::string Take() {
    Restore();
    return ReadAll(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A PNG of width x height one-bit grey pixels, written without the image converter (whose
// resource policy refuses to make one this large).
inline void WriteHugePng(const std::string& path, unsigned width, unsigned height) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      s.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 9);
  std::string row((width + 7) / 8 + 1, '\0');
  std::string idat;
  std::vector<unsigned char> buffer(1 << 16);
  for (unsigned y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

class ImageTest : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "tok-img";
  static constexpr const char* kId = "doc";

  void SetUp() override {
    ASSERT_EQ(::mkdir(root_.path("tmp").c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(root_.path("in").c_str(), 0700), 0);
  }

  // The temporary storage's files.
  std::vector<std::string> TmpFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_.path("tmp"))) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Makes an image with the converter: convert <args...> <root>/in/<name>; gives its path.
  std::string Make(const std::string& name, std::vector<std::string> args) {
    const std::string path = root_.path("in/" + name);
    args.insert(args.begin(), "/usr/bin/convert");
    args.push_back(path);
    int status = -1;
    ZOLTExecWait(args, &status);
    EXPECT_EQ(status, 0) << name;
    return path;
  }
  void SetOrientation(const std::string& path, int orientation) {
    int status = -1;
    ZOLTExecWait({"/usr/bin/exiv2", "-M",
                  "set Exif.Image.Orientation Short " + std::to_string(orientation), "mo", path},
                 &status);
    ASSERT_EQ(status, 0);
  }
  // "<width>x<height> <format> <pages>" of a file as the converter's identify sees it.
  std::string Identify(const std::string& path) {
    std::string text = RunAndRead({"/usr/bin/identify", "-format", "%wx%h %m\n", path},
                                  root_.path("identify.out"));
    size_t pages = 0;
    for (char c : text) pages += c == '\n';
    return text.substr(0, text.find('\n')) + " " + std::to_string(pages);
  }
  std::string Md5(const std::string& path) {
    std::string text = RunAndRead({"/usr/bin/md5sum", path}, root_.path("md5.out"));
    return text.substr(0, 32);
  }

  // Creates the spreadsheet object (protected with `password` when not empty, its system
  // password in sysPass_).
  void CreateDoc(const std::string& password = "");
  // The object as stored: {"text": {"attachment"}, "metabinary_info", "metatext"}.
  Json::Value Stored() {
    Json::Value get = J(R"({"ns": "Tabvale", "requester": 0})");
    get["id"] = kId;
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_TRUE(obj.Get(get)) << ZOLTDriveErrMsgGet();
    Json::Value out;
    obj.toJson(Json::Value(), out);
    return out;
  }
  std::string StoredPath(const std::string& name) {
    std::string path;
    EXPECT_TRUE(ZOLTDriveGetMetaBinaryPath("Tabvale", kId, name, path)) << name;
    return path;
  }

  // The socket.io peer answers "fetch_upass" with `reply` (no element when null).
  void StartPeer(const Json::Value& reply) {
    peer_ = std::make_unique<SioPeer>(kToken);
    ASSERT_GT(peer_->port(), 0) << "the socket.io test peer did not start (node, npm ci?)";
    std::filesystem::create_directories(root_.path("var/run"));
    std::ofstream(root_.path("var/run/spreadsheet_token"), std::ios::binary) << kToken;
    SioSettings settings;
    settings.port = static_cast<unsigned short>(peer_->port());
    settings.connectWait = std::chrono::seconds(10);
    settings.reconnectDelay = std::chrono::milliseconds(100);
    settings.waitLimit = std::chrono::seconds(3);
    SioSetSettings(settings);
    Json::Value rule = J(R"({"mode": "ack", "payload": []})");
    if (!reply.isNull()) rule["payload"].append(reply);
    ASSERT_TRUE(peer_->Rule("fetch_upass", rule));
  }
  void TearDown() override {
    if (peer_) SioResetSettings();
  }

  TempRoot root_;
  LogCapture log_;
  std::unique_ptr<SioPeer> peer_;
  std::string sysPass_;
};

}  // namespace zoltsh::testing
