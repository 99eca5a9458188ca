// Base64: encoding with line feeds, decoding group by group, short final
// groups, and the built-ins' argument classes.
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "tests/support/test_engine.h"
#include "tests/text/scripted_stream.h"

namespace qel {
namespace {

// Runs known bytes and texts through the encoder, the decoder, the single-group decoder and the
// built-in, and compares exact results. The two helpers give the converters ample output room,
// check that they report success and cut the result to the reported length, so the tables read as
// plain string equalities. The built-in test works on an engine's stack instead: a successful call
// leaves its result on top, where the next call takes it as its argument.
std::string Encode(const std::string& bytes) {
  std::vector<char> out(bytes.size() * 2 + 16);
  int32_t length = 0;
  EXPECT_TRUE(EncodeBase64Text(reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<int32_t>(bytes.size()), out.data(),
                               static_cast<int32_t>(out.size()), &length));
  return std::string(out.data(), static_cast<size_t>(length));
}

std::string Decode(const std::string& text) {
  // The text in a buffer of exactly its length: nothing past it may be read.
  std::vector<char> input(text.begin(), text.end());
  // Decoding yields at most three bytes for four characters, so this room cannot be what makes a
  // decode fail.
  std::vector<uint8_t> out(text.size() + 3);
  int32_t length = 0;
  EXPECT_TRUE(DecodeBase64Text(input.data(), static_cast<int32_t>(input.size()), out.data(),
                               static_cast<int32_t>(out.size()), &length));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

TEST(Base64, EncodeTable) {
  EXPECT_EQ(Encode("Man"), "TWFu");
  EXPECT_EQ(Encode("Ma"), "TWE=");
  EXPECT_EQ(Encode("M"), "TQ==");
  EXPECT_EQ(Encode(""), "");
  // The explicit length is needed because the first byte is a NUL. The bits of 00 FF 80 split into
  // the values 0, 15, 62 and 0, which are A, P, + and A.
  EXPECT_EQ(Encode(std::string("\0\xff\x80", 3)), "AP+A");
  const std::string encoded = Encode(std::string(46, 'a'));
  // 45 bytes make 15 groups, 60 characters. Byte 46 adds the line feed and one padded group: 60 +
  // 1 + 4 = 65. With exactly 45 bytes nothing follows the full line, so no line feed is written.
  ASSERT_EQ(encoded.size(), 65u);
  EXPECT_EQ(encoded[60], '\n');
  EXPECT_EQ(Encode(std::string(45, 'a')).find('\n'), std::string::npos);
}

TEST(Base64, DecodeTable) {
  EXPECT_EQ(Decode("TWFu"), "Man");
  EXPECT_EQ(Decode("TW Fu"), "Man");
  // Padding ends the decoding: the complete group after it is ignored.
  EXPECT_EQ(Decode("TQ==TWFu"), "M");
  EXPECT_EQ(Decode(" \n"), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The encoded form of 256 bytes holds line feeds, so the round trip also shows that the decoder
  // skips them.
  EXPECT_EQ(Decode(Encode(all)), all);
  EXPECT_EQ(Decode(Encode(std::string(1000, 'z'))), std::string(1000, 'z'));
}

// A text that ends inside a group counts the missing characters as '='.
TEST(Base64, AShortFinalGroupReadsNothingPastTheEnd) {
  EXPECT_EQ(Decode("TWE"), "Ma");
  EXPECT_EQ(Decode("TW"), "M");
  EXPECT_EQ(Decode("TWFuTW"), "ManM");
  const std::string text = "TW";
  int32_t position = 0;
  uint8_t out[3] = {};
  int32_t produced = -1;
  DecodeBase64Group(text.data(), 2, &position, out, &produced);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(out[0], 'M');
  EXPECT_EQ(position, 2);
  // The position already stands at the end, so the call produces zero bytes; a loop over groups
  // can stop on that.
  DecodeBase64Group(text.data(), 2, &position, out, &produced);
  EXPECT_EQ(produced, 0);
}

TEST(Base64, CapacityTooSmallIsReported) {
  char out[7];
  int32_t length = 0;
  // Six bytes need eight characters and seven are offered; below, one group needs three bytes and
  // two are offered.
  EXPECT_FALSE(EncodeBase64Text(reinterpret_cast<const uint8_t*>("abcdef"), 6, out, 7, &length));
  uint8_t bytes[2];
  EXPECT_FALSE(DecodeBase64Text("TWFu", 4, bytes, 2, &length));
}

// Elements wider than a byte were taken by their first bytes only.
TEST(Base64, WideIntegerArraysAreRefused) {
  test::TestEngine engine;
  EngineContext* ctx = engine.ctx();
  const int32_t dims[2] = {1, 2};
  void* data = nullptr;
  ASSERT_EQ(PushIntegerArray(ctx, 2, dims, 2, false, &data), kOk);
  EXPECT_EQ(Base64Function(ctx, 1, 1, 'e'), kWrongTypeRetry);
  // A refused argument stays on the stack, so the test drops it before pushing the next one.
  DropValues(ctx, 0, 1);
  test::PushRow(ctx, {1, 2});
  EXPECT_EQ(Base64Function(ctx, 1, 1, 'd'), kWrongTypeRetry);
  DropValues(ctx, 0, 1);
  test::PushBytes(ctx, {'M', 'a', 'n'});
  ASSERT_EQ(Base64Function(ctx, 1, 1, 'e'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "TWFu");
  ASSERT_EQ(Base64Function(ctx, 1, 1, 'd'), kOk);
  EXPECT_EQ(test::CharText(ctx, 0), "Man");
}

}  // namespace
}  // namespace qel
