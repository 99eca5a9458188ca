// The base64 codec and its built-ins. The output is written into the free
// data space after the argument and becomes a char row there.
#include "text/base64.h"

#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

inline constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) == 65);

// Room an encoded group needs: its four characters and a line feed.
inline constexpr int32_t kGroupRoom = 5;

// Characters between '0' and 'z' (even those outside the alphabet) and
// '+', '/', '=' take part in groups; all others are skipped.
bool IsGroupCharacter(char c) { return (c >= '0' && c <= 'z') || c == '+' || c == '/' || c == '='; }

int32_t SixBits(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return 63;  // '/', '=' and the other group characters
}

void SkipToGroupCharacter(const char* text, int32_t length, int32_t* position) {
  while (*position < length && !IsGroupCharacter(text[*position])) ++*position;
}

}  // namespace

bool EncodeBase64Text(const uint8_t* bytes, int32_t length, char* output, int32_t capacity,
                      int32_t* outputLength) {
  int32_t out = 0;
  for (int32_t i = 0; i < length; i += 3) {
    if (int64_t{out} + kGroupRoom > capacity) {
      *outputLength = out;
      return false;
    }
    if (out % (kBase64LineLength + 1) == kBase64LineLength) output[out++] = '\n';
    const int32_t n = length - i < 3 ? length - i : 3;
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (n > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (n > 2 ? uint32_t{bytes[i + 2]} : 0);
    output[out++] = kAlphabet[(group >> 18) & 63];
    output[out++] = kAlphabet[(group >> 12) & 63];
    output[out++] = n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    output[out++] = n > 2 ? kAlphabet[group & 63] : '=';
  }
  *outputLength = out;
  return true;
}

void DecodeBase64Group(const char* text, int32_t length, int32_t* position, uint8_t output[3],
                       int32_t* produced) {
  char group[4];
  int32_t read = 0;
  SkipToGroupCharacter(text, length, position);
  for (char& c : group) {
    if (*position >= length) {
      c = '=';
      continue;
    }
    c = text[(*position)++];
    ++read;
    SkipToGroupCharacter(text, length, position);
  }
  if (read == 0) {
    *produced = 0;
    return;
  }
  const uint32_t bits = (static_cast<uint32_t>(SixBits(group[0])) << 18) |
                        (static_cast<uint32_t>(SixBits(group[1])) << 12) |
                        (static_cast<uint32_t>(SixBits(group[2])) << 6) |
                        static_cast<uint32_t>(SixBits(group[3]));
  output[0] = static_cast<uint8_t>(bits >> 16);
  output[1] = static_cast<uint8_t>(bits >> 8);
  output[2] = static_cast<uint8_t>(bits);
  *produced = group[2] == '=' ? 1 : (group[3] == '=' ? 2 : 3);
}

bool DecodeBase64Text(const char* text, int32_t length, uint8_t* output, int32_t capacity,
                      int32_t* outputLength) {
  int32_t out = 0;
  int32_t position = 0;
  SkipToGroupCharacter(text, length, &position);
  while (position < length) {
    if (int64_t{out} + 3 > capacity) {
      *outputLength = out;
      return false;
    }
    int32_t produced = 0;
    DecodeBase64Group(text, length, &position, output + out, &produced);
    out += produced;
    if (produced < 3) break;
    SkipToGroupCharacter(text, length, &position);
  }
  *outputLength = out;
  return true;
}

int Base64Function(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kTooFewArgin;
  int32_t count = 0;
  int32_t size = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) != kOk) {
    return kWrongTypeRetry;
  }
  const bool isChar = IsCharArg(ctx, 0);
  // Wider integers would be taken by some of their bytes only.
  if (!isChar && size != 1) return kWrongTypeRetry;
  if (isChar) {
    // The low bytes, narrowed in place.
    char* bytes = nullptr;
    if (int rc = GetStringArg(ctx, 0, &bytes, &count); rc != kOk) return rc;
    data = bytes;
  }
  const uint8_t* input = static_cast<const uint8_t*>(data);
  // The output buffer takes all the free space after the argument.
  int32_t capacity = kTextBufferAllFree;
  char* output = nullptr;
  if (int rc = PushByteTextBuffer(ctx, &capacity, &output); rc != kOk) return rc;
  int32_t length = 0;
  const bool fits =
      selector == 'e'
          ? EncodeBase64Text(input, count, output, capacity, &length)
          : DecodeBase64Text(reinterpret_cast<const char*>(input), count,
                             reinterpret_cast<uint8_t*>(output), capacity, &length);
  if (!fits) {
    DropValues(ctx, 0, 1);
    return kDataOverflow;
  }
  FinishByteTextBuffer(ctx, length);
  DropValues(ctx, 1, 1);
  return kOk;
}

}  // namespace qel
