// The extra-auth line (encryption round trip, tamper detection, key file) and the CGI decoder.
#include "webapi/cgi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::TempRoot;

// Each plain line must survive encryption and decryption unchanged: the empty line, query-like
// lines, the bytes NUL, 0xff and 0x80, and a 10000-byte line. A TempRoot is alive throughout
// because the key belongs to a root, as KeyIsRootOnlyAndPerRoot shows.
TEST(CgiLineTest, RoundTripsAnyPlainLine) {
  TempRoot root;
  const std::string plains[] = {"", "password=abc", "a=1&password=p%20w&b",
                                std::string("\0\xff\x80", 3), std::string(10000, 'x')};
  for (const std::string& plain : plains) {
    // Only the first 20 characters go into the trace, so the 10000-character case does not flood a
    // failure message.
    SCOPED_TRACE(plain.substr(0, 20));
    std::string line = ZOLTCgiEncryptParamLine(plain);
    // rfind with position 0 can only match at the start, so this checks for the "zx1." prefix and
    // nothing else.
    ASSERT_EQ(line.rfind("zx1.", 0), 0u);
    // Allowed characters are the prefix plus the URL-safe base64 alphabet (letters, digits, '-'
    // and '_'); find_first_not_of gives npos only when every character is among them.
    EXPECT_EQ(line.find_first_not_of(
                  "zx1.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << "the line must travel in an HTTP header unchanged";
    EXPECT_EQ(ZOLTCgiDecryptParamLine(line), plain);
  }
  // Encrypting the same plain line twice must give different lines.
  EXPECT_NE(ZOLTCgiEncryptParamLine("password=x"), ZOLTCgiEncryptParamLine("password=x"))
      << "each line needs a fresh nonce";
}

// Every single-character change must make decryption give the empty string, so an empty result is
// the only rejection signal.
TEST(CgiLineTest, AnyChangedCharacterYieldsNothing) {
  TempRoot root;
  std::string line = ZOLTCgiEncryptParamLine("password=secret");
  for (size_t i = 0; i < line.size(); ++i) {
    std::string tampered = line;
    // Each position becomes 'A', or 'B' when it already was 'A', so every character really
    // changes.
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ZOLTCgiDecryptParamLine(tampered), "") << "position " << i;
  }
  // Inputs that never came from a good encryption: empty, unencrypted, prefix only, characters
  // outside the alphabet, truncated, prefix removed, another version prefix, and extra characters
  // appended.
  const std::string broken[] = {"",
                                "password=secret",
                                "zx1.",
                                "zx1.!!!!",
                                line.substr(0, 20),
                                line.substr(4),
                                "zx2." + line.substr(4),
                                line + "AA"};
  for (const std::string& text : broken) EXPECT_EQ(ZOLTCgiDecryptParamLine(text), "") << text;
}

// The line is made inside the inner block's root; once that root is gone, a fresh root cannot
// decrypt it.
TEST(CgiLineTest, KeyIsRootOnlyAndPerRoot) {
  std::string line;
  {
    TempRoot root;
    line = ZOLTCgiEncryptParamLine("password=x");
    struct stat st {};
    ASSERT_EQ(::stat(ZOLTCgiKeyPath().c_str(), &st), 0);
    // The key file is readable and writable by its owner only and holds exactly 32 bytes; its
    // directory is owner-only too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // The directory is the key path up to its last '/'.
    std::string dir = ZOLTCgiKeyPath().substr(0, ZOLTCgiKeyPath().rfind('/'));
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  TempRoot other;
  EXPECT_EQ(ZOLTCgiDecryptParamLine(line), "") << "another root has another key";
}

// Malformed escapes such as "%4", "%zz1", a lone '%' or a trailing '%' stay as they are; "%2B"
// gives '+' while a literal '+' gives a space, and "%00" gives a real NUL.
TEST(CgiDecodeTest, DecodesPercentAndPlus) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},   {"a+b", "a b"},
      {"%41%62", "Ab"}, {"%e4%B8%AD", "\xe4\xb8\xad"},
      {"%4", "%4"},     {"%zz1", "%zz1"},
      {"%", "%"},       {"100%", "100%"},
      {"%2B+", "+ "},   {"%00x", std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    std::string value = c.in;
    ZOLTCgiDecodeParam(value);
    EXPECT_EQ(value, c.out) << c.in;
  }
  std::string any = "p@ss word&=%+/\xc3\xa9";
  std::string encoded = ZOLTCgiEncodeParam(any);
  // The earliest of '&', '=', '+', '%' and space in the encoded text must be a '%', so none of the
  // others appears raw before the first escape.
  EXPECT_EQ(encoded.find_first_of("&=+% "), encoded.find('%')) << encoded;
  ZOLTCgiDecodeParam(encoded);
  EXPECT_EQ(encoded, any);
}

}  // namespace

// Only a set, non-empty REMOTE_ADDR of at most 64 characters is taken; 65 characters fail and
// leave the output untouched.
TEST(CgiRemoteAddrTest, IsTheRequestsAddressWhenSetAndBounded) {
  struct Case {
    const char* name;
    const char* value;  // null: unset
    bool ok;
    const char* expect;
  } cases[] = {
      {"unset", nullptr, false, "kept"},
      {"empty", "", false, "kept"},
      {"v4", "192.0.2.7", true, "192.0.2.7"},
      {"v6", "2001:db8::1", true, "2001:db8::1"},
      {"64 characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true,
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"65 characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false,
       "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable is first set through ScopedEnv and then removed for the null case, so "unset"
    // and "empty" are tested apart.
    zoltsh::testing::ScopedEnv env("REMOTE_ADDR", c.value != nullptr ? c.value : "");
    if (c.value == nullptr) ::unsetenv("REMOTE_ADDR");
    // The output starts as "kept" so the test can see that a failing call leaves it unchanged.
    std::string addr = "kept";
    EXPECT_EQ(ZOLTCgiGetRemoteAddr(addr), c.ok);
    EXPECT_EQ(addr, c.expect);
  }
}
