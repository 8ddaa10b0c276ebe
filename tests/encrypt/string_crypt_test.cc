// The platform's reversible string encryption and base64 helpers.
#include "crypt/zolt_crypt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "encrypt_fixture.h"

namespace {

using zoltsh::testing::EncryptTest;
using zoltsh::testing::TempRoot;

// Pairs raw bytes with their standard base64 text, and each pair is checked in both directions.
struct B64Case {
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, plus bytes that use the last two alphabet characters.
const std::vector<B64Case> kStdCases = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {std::string("\0\0", 2), "AAA="},
};

// Each vector must encode to exactly its text and decode back to its bytes. `back` starts as
// "junk", so the final comparison also shows that decoding replaces the output rather than
// appending to it.
TEST(Base64Test, EncodesAndDecodesKnownVectors) {
  for (const B64Case& c : kStdCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZOLTBase64Encode(c.bytes.data(), c.bytes.size()), c.text);
    std::string back = "junk";
    ASSERT_TRUE(ZOLTBase64Decode(c.text, back));
    EXPECT_EQ(back, c.bytes);
  }
}

// The url form writes '-' and '_' where the standard form writes '+' and '/', and it drops the '='
// padding. Its decoder refuses padding, the standard alphabet, a lone trailing digit ("Z"), unused
// bits set ("Zh") and any whitespace, even the line breaks that the standard decoder takes.
TEST(Base64Test, UrlFormUsesItsAlphabetWithoutPadding) {
  EXPECT_EQ(ZOLTBase64UrlEncode("\xfb\xff\xbf", 3), "-_-_");
  EXPECT_EQ(ZOLTBase64UrlEncode("f", 1), "Zg");
  std::string back;
  ASSERT_TRUE(ZOLTBase64UrlDecode("-_-_", back));
  EXPECT_EQ(back, "\xfb\xff\xbf");
  for (const char* bad : {"Zg==", "+/+/", "Z", "Zh", "Zm9v\n", "Zm 9v"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ZOLTBase64UrlDecode(bad, back));
  }
}

// Line breaks may fall anywhere among the digits, even between the two padding characters:
// "Zm9vYg=\n=\n" still decodes to "foob".
TEST(Base64Test, AcceptsLineBreaksBetweenDigits) {
  std::string back;
  ASSERT_TRUE(ZOLTBase64Decode("Zm9v\nYmFy\r\n", back));
  EXPECT_EQ(back, "foobar");
  ASSERT_TRUE(ZOLTBase64Decode("Zm9vYg=\n=\n", back));
  EXPECT_EQ(back, "foob");
}

// Every text here must fail and leave `back` as "kept", so a failed decode writes no partial
// output.
TEST(Base64Test, RefusesWhatIsNotStandardBase64) {
  const char* bad[] = {
      "Zg",         // padding missing
      "Zg=",        // padding short
      "Zg===",      // padding too long
      "Z===",       // a lone digit
      "Zh==",       // unused bits set
      "Zm9=",       // unused bits set
      "Zg==Zg==",   // data after padding
      "Zm9v Zg==",  // a space
      "Zm9\tv",     // a tab
      "Zm-_",       // url alphabet
      "Zm9v\x80",   // a byte outside ASCII
      "=",          // padding alone
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string back = "kept";
    EXPECT_FALSE(ZOLTBase64Decode(text, back));
    EXPECT_EQ(back, "kept");
  }
  // Built with an explicit length of 9 so the NUL stays inside the text; a decoder that stopped at
  // the NUL would see the valid "Zm9v" and accept it.
  std::string withNul("Zm9v\0Zg==", 9);
  std::string back;
  EXPECT_FALSE(ZOLTBase64Decode(withNul, back));
}

// Byte i is (i * 7) & 0xff, and 7 shares no factor with 256, so the first 256 bytes take every
// value from 0 to 255. The 300 prefix lengths cover all three remainders mod 3, so every padding
// form is exercised in both alphabets.
TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes.push_back(static_cast<char>((i * 7) & 0xff));
    std::string back;
    ASSERT_TRUE(ZOLTBase64Decode(ZOLTBase64Encode(bytes.data(), bytes.size()), back)) << i;
    ASSERT_EQ(back, bytes);
    ASSERT_TRUE(ZOLTBase64UrlDecode(ZOLTBase64UrlEncode(bytes.data(), bytes.size()), back)) << i;
    ASSERT_EQ(back, bytes);
  }
}

class StringCryptTest : public EncryptTest {
 protected:
  // The buffer is sized by ZOLTStringEncryptBufSize and starts zeroed. The result is the text up
  // to its first NUL, and a failed encryption is recorded as a test failure.
  std::string Encrypt(const std::string& plain) {
    std::vector<char> buf(ZOLTStringEncryptBufSize(plain.size()));
    EXPECT_TRUE(ZOLTStringEncrypt(plain.c_str(), buf.data(), buf.size()));
    return buf.data();
  }
  // Gives the plaintext room for as many bytes as the cipher text has, plus a terminator; a
  // failure leaves `plain` untouched.
  bool Decrypt(const std::string& cipher, std::string& plain) {
    std::vector<char> buf(cipher.size() + 1);
    if (!ZOLTStringDecrypt(cipher.c_str(), buf.data(), buf.size())) return false;
    plain = buf.data();
    return true;
  }
};

// For each length from 0 to 100 the plaintext grows by one printable character, ' ' + (n * 37) %
// 95, so n = 0 adds ' ' and n = 1 adds 'E'. The cipher text plus its terminator must fit the bound
// for that length.
TEST_F(StringCryptTest, RoundTripsWithinTheBoundForEveryLength) {
  std::string plain;
  for (size_t n = 0; n <= 100; ++n) {
    SCOPED_TRACE(n);
    const std::string cipher = Encrypt(plain);
    // At most the bound less the terminator, all printable.
    EXPECT_LE(cipher.size() + 1, ZOLTStringEncryptBufSize(n));
    // The char is cast to unsigned char before isprint, because a negative char value is undefined
    // input for it.
    for (char c : cipher) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << cipher;
    std::string back;
    ASSERT_TRUE(Decrypt(cipher, back));
    EXPECT_EQ(back, plain);
    plain.push_back(static_cast<char>(' ' + (n * 37) % 95));
  }
}

// A 32-character system password has a bound of 54: at most 53 characters plus the terminator.
// This is the same 53 limit that the stored-form test checks.
TEST_F(StringCryptTest, SystemPasswordFitsInFiftyThreeCharacters) {
  const std::string sysPass(32, '~');
  EXPECT_EQ(ZOLTStringEncryptBufSize(32), 54u);
  std::vector<char> buf(54);
  ASSERT_TRUE(ZOLTStringEncrypt(sysPass.c_str(), buf.data(), buf.size()));
  EXPECT_LE(std::strlen(buf.data()), 53u);
}

// Encrypting the same text twice gives two different results, so equal plaintexts cannot be
// spotted by comparing cipher texts.
TEST_F(StringCryptTest, EveryEncryptionUsesAFreshNonce) {
  const std::string a = Encrypt("same text");
  const std::string b = Encrypt("same text");
  EXPECT_NE(a, b);
}

// The first Encrypt makes the key. lstat does not follow a link, so the mode checked is that of
// the key file itself: regular, 0600, 32 bytes, under the test root. A second Encrypt must leave
// the key's bytes unchanged.
TEST_F(StringCryptTest, KeyFileIsRootOnlyAndMadeOnce) {
  Encrypt("x");
  struct stat st {};
  ASSERT_EQ(::lstat(ZOLTCryptKeyPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(ZOLTCryptKeyPath().rfind(root_.dir(), 0), 0u) << "key outside the appliance root";
  const std::string key = ReadFile(ZOLTCryptKeyPath());
  Encrypt("y");
  EXPECT_EQ(ReadFile(ZOLTCryptKeyPath()), key);
}

TEST_F(StringCryptTest, AnotherAppliancesKeyDoesNotGiveThePlaintext) {
  const std::string cipher = Encrypt("the secret");
  TempRoot other;
  std::string back;
  // Decryption under the other root may fail outright; if it succeeds, it must not give back the
  // original text.
  if (Decrypt(cipher, back)) {
    EXPECT_NE(back, "the secret");
  }
}

TEST_F(StringCryptTest, RefusesForeignTextAndSmallBuffers) {
  // A text whose base64 part happens to start with the version character is itself a well-formed
  // text once the version is dropped (the scheme carries no tag): take one that does not.
  std::string cipher = Encrypt("abcdef");
  while (cipher[1] == '1') cipher = Encrypt("abcdef");
  std::string back;
  // The refused texts are: empty, the version alone, the version with a payload too short to
  // decrypt, a different version character, the version dropped, a trailing '=' and a character
  // outside base64.
  for (const std::string& bad :
       {std::string(""), std::string("1"), std::string("1AAAA"), "2" + cipher.substr(1),
        cipher.substr(1), cipher + "=", cipher + "!"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Decrypt(bad, back));
  }
  // Four bytes is too small for either direction, and a null input is refused as well.
  char small[4];
  EXPECT_FALSE(ZOLTStringDecrypt(cipher.c_str(), small, sizeof(small)));
  EXPECT_FALSE(ZOLTStringEncrypt("abcdef", small, sizeof(small)));
  EXPECT_FALSE(ZOLTStringEncrypt(nullptr, small, sizeof(small)));
  EXPECT_FALSE(ZOLTStringDecrypt(nullptr, small, sizeof(small)));
}

// A key file that others could read, or a link planted at its name, is never used.
TEST_F(StringCryptTest, AKeyFileOthersCanReachIsRefused) {
  // The directories are built with crypt at 0700, so only the key file's own 0644 mode is wrong;
  // the refusal is logged.
  ASSERT_EQ(::mkdir(root_.path("etc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(root_.path("etc/zolt").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(root_.path("etc/zolt/crypt").c_str(), 0700), 0);
  WriteFile(ZOLTCryptKeyPath(), std::string(32, 'k'));
  ASSERT_EQ(::chmod(ZOLTCryptKeyPath().c_str(), 0644), 0);
  char buf[64];
  EXPECT_FALSE(ZOLTStringEncrypt("x", buf, sizeof(buf)));
  EXPECT_TRUE(Logged("wrong type, mode or size")) << AllLines();

  // A 0600, 32-byte file reached through a symlink would pass the type, mode and size checks if
  // the link were followed, yet it is refused too.
  ASSERT_EQ(::unlink(ZOLTCryptKeyPath().c_str()), 0);
  WriteFile(root_.path("elsewhere.key"), std::string(32, 'k'));
  ASSERT_EQ(::chmod(root_.path("elsewhere.key").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(root_.path("elsewhere.key").c_str(), ZOLTCryptKeyPath().c_str()), 0);
  EXPECT_FALSE(ZOLTStringEncrypt("x", buf, sizeof(buf)));
}

}  // namespace
