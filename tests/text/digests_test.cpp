// MD5 and SHA-1: the published test vectors, incremental updates, and the
// built-ins on texts, bytes and descriptors.
#include "text/digests.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"

namespace qel {
namespace {

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Hashes text in slices of piece bytes, so one helper covers both whole and incremental input.
// With the default SIZE_MAX the first slice takes the whole text and the loop ends. An empty text
// makes no update call, so its digest comes from init and finish alone. piece must not be 0, or
// the offset would not advance.
std::string Md5Of(const std::string& text, size_t piece = SIZE_MAX) {
  Md5Context md5;
  Md5Init(&md5);
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    Md5Update(&md5, reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int32_t>(n));
  }
  Md5Finish(&md5);
  // Exactly 32 digits with no room for a terminator, which is why the string is built with an
  // explicit length.
  char hex[32];
  Md5Hex(md5, hex);
  return std::string(hex, 32);
}

// Same slicing scheme as Md5Of. The 20-byte digest gives 40 hex digits, again without a
// terminator.
std::string Sha1Of(const std::string& text, size_t piece = SIZE_MAX) {
  Sha1Context sha;
  Sha1Init(&sha);
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t n = std::min(piece, text.size() - at);
    Sha1Update(&sha, reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int32_t>(n));
  }
  Sha1Finish(&sha);
  char hex[40];
  Sha1Hex(sha, hex);
  return std::string(hex, 40);
}

TEST(Digests, Md5TestSuite) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeated("1234567890", 8),
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Of(c.text), c.digest) << c.text;
    // MD5 works on 64-byte blocks and 7 does not divide 64. After nine slices 63 bytes are in, so
    // in the 80-byte text the tenth slice straddles the block boundary and must be split between
    // two blocks.
    EXPECT_EQ(Md5Of(c.text, 7), c.digest) << c.text;
  }
}

TEST(Digests, Sha1TestVectors) {
  EXPECT_EQ(Sha1Of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // This text is 56 bytes long. The padding byte and the 8-byte length no longer fit in the same
  // 64-byte block, so finishing has to process a second one.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Sha1Of(two), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Of(two, 13), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // 4096 is a whole number of blocks. The input makes 244 full slices and a last one of 576 bytes,
  // and the bit count of 8000000 needs more than two bytes.
  EXPECT_EQ(Sha1Of(std::string(1000000, 'a'), 4096), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Digests, PartialFormsAndBlanks) {
  Md5Context md5;
  Md5Init(&md5);
  // The length 8 counts the blanks too. Space, tab, carriage return and newline must all be
  // dropped, leaving abc.
  Md5UpdateSkippingBlanks(&md5, reinterpret_cast<const uint8_t*>(" a\tb\r\nc "), 8);
  Md5Finish(&md5);
  char hex[32];
  Md5Hex(md5, hex);
  EXPECT_EQ(std::string(hex, 32), Md5Of("abc"));
  char eight[8];
  // The short forms read the same finished context and give the leading 8 and 12 digits of the
  // full digest.
  Md5Hex8(md5, eight);
  EXPECT_EQ(std::string(eight, 8), "90015098");
  char twelve[12];
  Md5Hex12(md5, twelve);
  EXPECT_EQ(std::string(twelve, 12), "900150983cd2");
}

class DigestBuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = engine.ctx();
    provider.Add(&stream);
    ASSERT_EQ(provider.Register(ctx), kOk);
  }
  // Declared first, so it is destroyed last, after the stream and the provider registered with its
  // context.
  test::TestEngine engine;
  EngineContext* ctx = nullptr;
  test::ScriptedStream stream;
  test::ScriptedProvider provider;
};

TEST_F(DigestBuiltinTest, TextsBytesAndDescriptors) {
  test::PushText(ctx, "abc");
  // The digest ends up on top of the stack, where CharText reads it at depth 0. It is dropped
  // before the next argument is pushed.
  ASSERT_EQ(DigestFunction(ctx, 1, 1, 'm'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "900150983cd24fb0d6963f7d28e17f72");
  DropValues(ctx, 0, 1);
  test::PushBytes(ctx, {'a', 'b', 'c'});
  ASSERT_EQ(DigestFunction(ctx, 1, 1, 's'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "a9993e364706816aba3e25717850c26c9cd0d89d");
  DropValues(ctx, 0, 1);
  stream.data = "abc";
  // With chunks of at most 2, the three bytes need more than one read, yet the stream must be
  // announced just once.
  stream.maxChunk = 2;
  test::PushNumber(ctx, stream.fd);
  ASSERT_EQ(DigestFunction(ctx, 1, 1, 'm'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(stream.position, 3u);
  EXPECT_EQ(stream.announcements, 1);
}

TEST_F(DigestBuiltinTest, ArgumentErrors) {
  // A plain number is taken as a descriptor, so it must be whole. After each failure the test
  // drops the argument itself.
  test::PushNumber(ctx, 2.5);
  EXPECT_EQ(DigestFunction(ctx, 1, 1, 'm'), kNonIntArg);
  DropValues(ctx, 0, 1);
  test::PushRow(ctx, {1, 2});
  EXPECT_EQ(DigestFunction(ctx, 1, 1, 'm'), kNonScalarArg);
  DropValues(ctx, 0, 1);
  test::PushNumber(ctx, 4000);
  EXPECT_EQ(DigestFunction(ctx, 1, 1, 'm'), kBadFileID);
  DropValues(ctx, 0, 1);
  // Elements wider than a byte were digested by their first bytes only.
  const int32_t dims[2] = {1, 3};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 4, true, &data), kOk);
  EXPECT_EQ(DigestFunction(ctx, 1, 1, 's'), kWrongTypeRetry);
}

// A provider that delivers nothing and never reports the end held md5 in an
// endless loop.
TEST_F(DigestBuiltinTest, DigestOfADescriptorThatDeliversNothingEnds) {
  stream.endless = true;
  test::PushNumber(ctx, stream.fd);
  EXPECT_EQ(DigestFunction(ctx, 1, 1, 'm'), kIoErr);
}

TEST_F(DigestBuiltinTest, ReadsThatYieldAreRetriedUntilTheEnd) {
  stream.data = "abc";
  // A yield must neither count as the end of the input nor add or lose bytes, so the digest is
  // still that of abc.
  stream.yieldBefore = {0, 1, 2};
  test::PushNumber(ctx, stream.fd);
  ASSERT_EQ(DigestFunction(ctx, 1, 1, 'm'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace qel
