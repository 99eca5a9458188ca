// MD5 as RFC 1321 and SHA-1 as FIPS 180-1 describe them, over 64-byte
// blocks, and the built-ins md5 and sha1.
#include "text/digests.h"

#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/sandbox_descriptors.h"

namespace qel {
namespace {

// Computes MD5 and SHA-1 incrementally and serves both built-ins through DigestFunction. A context
// must go through its Init, then any number of Updates, then Finish once; the byte and hex writers
// only serialize the state, so called earlier they would show an intermediate value. Both
// algorithms share UpdateBlocks and FinishBlocks, which take the block function as a parameter.
// DigestFunction picks the algorithm from the selector, feeds a Digest from the argument's own
// bytes or from descriptor reads, and puts the hex text in the argument's place.
inline constexpr char kHexDigits[] = "0123456789abcdef";
// Reads of a descriptor that deliver no byte without reaching its end; past
// this many in a row the descriptor is taken as failing.
inline constexpr int32_t kMaxEmptyReads = 16;
// The smallest read buffer worth reading into.
inline constexpr int32_t kMinDigestBuffer = 8;

// n must lie in 1..31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The callers here pass 1 to 30.
uint32_t RotateLeft(uint32_t x, int32_t n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word byte by byte makes the result independent of host byte order and lets p be
// unaligned. The bytes 01 02 03 04 give 0x04030201 here and 0x01020304 in LoadBig.
uint32_t LoadLittle(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// MD5 round constants: floor(abs(sin(i + 1)) * 2^32), and the shifts.
inline constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
// The row is the round (i / 16), the column the step within a group of four (i % 4).
inline constexpr int32_t kMd5Shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Reads exactly 64 bytes from block, which may point into the caller's input as well as into the
// context's buffer.
void Md5Block(uint32_t state[4], const uint8_t* block) {
  uint32_t m[16];
  for (int32_t i = 0; i < 16; ++i) m[i] = LoadLittle(block + 4 * i);
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (int32_t i = 0; i < 64; ++i) {
    uint32_t f = 0;
    int32_t g = 0;
    const int32_t round = i / 16;
    // f mixes b, c and d; g picks the message word. The multipliers 5, 3 and 7 are odd, so each
    // round uses all 16 words once: in round 1, i = 16 gives 81 % 16 = 1 and i = 17 gives 86 % 16
    // = 6.
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    // Must be computed before the four variables shift, as it needs the old a and the f made from
    // the old b, c and d. The sums wrap modulo 2^32 as the algorithm requires.
    const uint32_t rotated = RotateLeft(a + f + kMd5Sines[i] + m[g], kMd5Shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Sha1Block(uint32_t state[5], const uint8_t* block) {
  uint32_t w[80];
  for (int32_t i = 0; i < 16; ++i) w[i] = LoadBig(block + 4 * i);
  // Stretches 16 message words to 80, each from earlier entries only, so the order must ascend:
  // w[16] comes from w[13], w[8], w[2] and w[0].
  for (int32_t i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  uint32_t e = state[4];
  for (int32_t i = 0; i < 80; ++i) {
    uint32_t f = 0;
    uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Uses the old a and e, so it precedes the shift below; there too, c must take the rotated b
    // before b is overwritten.
    const uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// The shared update: fills the block buffer, processes whole blocks.
template <typename Context, typename Process>
void UpdateBlocks(Context* ctx, const uint8_t* bytes, int32_t length, Process process) {
  // Makes empty input harmless, which Md5UpdateSkippingBlanks relies on, and keeps a negative
  // length from becoming a huge size_t in memcpy.
  if (length <= 0) return;
  ctx->length += static_cast<uint64_t>(length);
  int32_t at = 0;
  // Tops up a partly filled block first. With used = 60 and length = 100, 4 bytes complete the
  // block, the loop below processes 64 straight from the input, and the last 32 are buffered.
  if (ctx->used > 0) {
    const int32_t take = length < kDigestBlockSize - ctx->used ? length : kDigestBlockSize - ctx->used;
    std::memcpy(ctx->block + ctx->used, bytes, static_cast<size_t>(take));
    ctx->used += take;
    at = take;
    // Still not full, so all input is consumed; going on would reset used and lose the buffered
    // bytes.
    if (ctx->used < kDigestBlockSize) return;
    process(ctx->state, ctx->block);
    ctx->used = 0;
  }
  for (; length - at >= kDigestBlockSize; at += kDigestBlockSize) process(ctx->state, bytes + at);
  // Fewer than 64 bytes remain, so used stays below kDigestBlockSize between calls; FinishBlocks
  // needs that free byte for its 0x80.
  std::memcpy(ctx->block, bytes + at, static_cast<size_t>(length - at));
  ctx->used = length - at;
}

// The final padding: the bit 1, zeros, and the message length in bits in
// the last 8 bytes (little-endian for MD5, big-endian for SHA-1).
template <typename Context, typename Process>
void FinishBlocks(Context* ctx, bool bigEndian, Process process) {
  const uint64_t bits = ctx->length * 8;
  ctx->block[ctx->used++] = 0x80;
  // No room left for the 8 length bytes, so an extra block is needed. A 55-byte tail gives used =
  // 56 and fits in one block; a 56-byte tail gives 57 and takes two.
  if (ctx->used > kDigestBlockSize - 8) {
    std::memset(ctx->block + ctx->used, 0, static_cast<size_t>(kDigestBlockSize - ctx->used));
    process(ctx->state, ctx->block);
    ctx->used = 0;
  }
  std::memset(ctx->block + ctx->used, 0, static_cast<size_t>(kDigestBlockSize - 8 - ctx->used));
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t shift = bigEndian ? 8 * (7 - i) : 8 * i;
    ctx->block[kDigestBlockSize - 8 + i] = static_cast<uint8_t>(bits >> shift);
  }
  process(ctx->state, ctx->block);
  ctx->used = 0;
}

// digits counts hex digits, not bytes, so a prefix of the digest can be written. The high half of
// each byte comes first: 0xd4 becomes "d4".
void WriteHex(const uint8_t* bytes, int32_t digits, char* hex) {
  for (int32_t i = 0; i < digits; ++i) {
    const uint8_t b = bytes[i / 2];
    hex[i] = kHexDigits[i % 2 == 0 ? b >> 4 : b & 15];
  }
}

// The digest of whatever the argument on top stands for.
struct Digest {
  // Must be set before Init, because every method chooses its context by it.
  bool sha1;
  Md5Context md5;
  Sha1Context sha;
  void Init() {
    if (sha1) {
      Sha1Init(&sha);
    } else {
      Md5Init(&md5);
    }
  }
  void Update(const uint8_t* bytes, int32_t length) {
    if (sha1) {
      Sha1Update(&sha, bytes, length);
    } else {
      Md5Update(&md5, bytes, length);
    }
  }
};

// Reads fd to its end into the digest, through the free data space.
[[nodiscard]] int DigestDescriptor(EngineContext* ctx, int32_t fd, Digest* digest) {
  (void)FdIoControl(ctx, fd, kIoAnnounceRaw, 0, nullptr, nullptr);
  int32_t room = 0;
  Cell* free = nullptr;
  GetFreeDataSpace(ctx, &room, &free);
  if (room < kMinDigestBuffer) return kStackOverflow;
  // The free space is borrowed without a push, so each read is digested before the next one
  // overwrites it.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(free);
  int32_t emptyReads = 0;
  for (;;) {
    int32_t got = 0;
    const int rc = FdRead(ctx, fd, buffer, room, false, &got);
    if (rc == kEof) return kOk;
    // kYield is no error here: any bytes that came with it are digested, and without bytes it
    // counts as an empty read. The sixteenth empty read in a row gives kIoErr; any delivered byte
    // restarts the count.
    if (rc != kOk && rc != kYield) return rc;
    if (got > 0) {
      digest->Update(buffer, got);
      emptyReads = 0;
    } else if (++emptyReads >= kMaxEmptyReads) {
      // A descriptor that delivers nothing and never ends would hold the
      // digest forever.
      return kIoErr;
    }
    if (PollAbort(ctx)) return kHalted;
  }
}

}  // namespace

void Md5Init(Md5Context* md5) {
  md5->state[0] = 0x67452301;
  md5->state[1] = 0xefcdab89;
  md5->state[2] = 0x98badcfe;
  md5->state[3] = 0x10325476;
  md5->used = 0;
  md5->length = 0;
}

void Md5Update(Md5Context* md5, const uint8_t* bytes, int32_t length) {
  UpdateBlocks(md5, bytes, length, Md5Block);
}

void Md5UpdateSkippingBlanks(Md5Context* md5, const uint8_t* bytes, int32_t length) {
  int32_t start = 0;
  // Runs one step past the last byte so that the final run is added too; the i < length test keeps
  // that step from reading bytes[length]. For "a b" the updates are "a" and "b", the same digest
  // as "ab". Adjacent blanks produce empty updates.
  for (int32_t i = 0; i <= length; ++i) {
    const bool blank = i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' ||
                                      bytes[i] == '\n');
    if (i == length || blank) {
      Md5Update(md5, bytes + start, i - start);
      start = i + 1;
    }
  }
}

void Md5Finish(Md5Context* md5) { FinishBlocks(md5, false, Md5Block); }

void Md5Bytes(const Md5Context& md5, uint8_t bytes[kMd5DigestSize]) {
  for (int32_t i = 0; i < 4; ++i) {
    // Lowest byte first: a state word 0x67452301 is written as 01 23 45 67.
    for (int32_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(md5.state[i] >> (8 * k));
  }
}

void Md5Hex(const Md5Context& md5, char hex[32]) {
  uint8_t bytes[kMd5DigestSize];
  Md5Bytes(md5, bytes);
  WriteHex(bytes, 32, hex);
}

void Md5Hex8(const Md5Context& md5, char hex[8]) {
  uint8_t bytes[kMd5DigestSize];
  Md5Bytes(md5, bytes);
  WriteHex(bytes, 8, hex);
}

void Md5Hex12(const Md5Context& md5, char hex[12]) {
  uint8_t bytes[kMd5DigestSize];
  Md5Bytes(md5, bytes);
  WriteHex(bytes, 12, hex);
}

void Sha1Init(Sha1Context* sha1) {
  sha1->state[0] = 0x67452301;
  sha1->state[1] = 0xefcdab89;
  sha1->state[2] = 0x98badcfe;
  sha1->state[3] = 0x10325476;
  sha1->state[4] = 0xc3d2e1f0;
  sha1->used = 0;
  sha1->length = 0;
}

void Sha1Update(Sha1Context* sha1, const uint8_t* bytes, int32_t length) {
  UpdateBlocks(sha1, bytes, length, Sha1Block);
}

void Sha1Finish(Sha1Context* sha1) { FinishBlocks(sha1, true, Sha1Block); }

void Sha1Bytes(const Sha1Context& sha1, uint8_t bytes[kSha1DigestSize]) {
  for (int32_t i = 0; i < 5; ++i) {
    for (int32_t k = 0; k < 4; ++k) {
      // Highest byte first, unlike MD5: k = 0 shifts by 24.
      bytes[4 * i + k] = static_cast<uint8_t>(sha1.state[i] >> (8 * (3 - k)));
    }
  }
}

void Sha1Hex(const Sha1Context& sha1, char hex[40]) {
  uint8_t bytes[kSha1DigestSize];
  Sha1Bytes(sha1, bytes);
  WriteHex(bytes, 40, hex);
}

int DigestFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t selector) {
  if (nargin != 1) return kTooFewArgin;
  Digest digest{};
  digest.sha1 = selector == 's';
  digest.Init();
  int32_t count = 0;
  int32_t size = 0;
  void* data = nullptr;
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &size, nullptr, &data) == kOk) {
    // Tested before the element size, since char units are wider than a byte and would otherwise
    // be refused below. count becomes the length of the narrowed text.
    if (IsCharArg(ctx, 0)) {
      // The low bytes of the units, narrowed in place (the argument is
      // dropped after).
      char* bytes = nullptr;
      if (int rc = GetStringArg(ctx, 0, &bytes, &count); rc != kOk) return rc;
      data = bytes;
    } else if (size != 1) {
      // Wider integers would be digested by some of their bytes only.
      return kWrongTypeRetry;
    }
    digest.Update(static_cast<const uint8_t*>(data), count);
  } else {
    double value = 0.0;
    // Only the return code matters: it separates a wrong class, reported as kWrongTypeRetry, from
    // other errors. The descriptor number itself is fetched by GetIntScalarArg.
    int rc = GetRealScalarArg(ctx, 0, &value);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != kOk) return rc;
    int32_t fd = 0;
    if (rc = GetIntScalarArg(ctx, 0, false, &fd); rc != kOk) return rc;
    // Has to come before DigestDescriptor, so that nothing is read from a descriptor the sandbox
    // refuses.
    if (rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
    if (rc = DigestDescriptor(ctx, fd, &digest); rc != kOk) return rc;
  }
  // Sized for SHA-1; MD5 fills only the first 32. No NUL is written, so digits must carry the
  // length.
  char hex[40];
  int32_t digits = 0;
  if (digest.sha1) {
    Sha1Finish(&digest.sha);
    Sha1Hex(digest.sha, hex);
    digits = 40;
  } else {
    Md5Finish(&digest.md5);
    Md5Hex(digest.md5, hex);
    digits = 32;
  }
  // The text is pushed while the argument is still on the stack, and the push's return code is
  // handed to ReplaceArguments.
  return ReplaceArguments(ctx, 1, 1, PushByteString(ctx, digits, hex));
}

}  // namespace qel
