// Message digests MD5 and SHA-1 as incremental records with update and
// finish operations, and the built-ins md5 and sha1, which digest a text, a
// byte array or everything that can be read from a descriptor and give the
// digest in lowercase hexadecimal.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"

namespace qel {

inline constexpr int32_t kDigestBlockSize = 64;
inline constexpr int32_t kMd5DigestSize = 16;
inline constexpr int32_t kSha1DigestSize = 20;

struct Md5Context {
  uint32_t state[4];
  uint8_t block[kDigestBlockSize];
  int32_t used;     // bytes in the block buffer
  uint64_t length;  // message bytes so far
};

struct Sha1Context {
  uint32_t state[5];
  uint8_t block[kDigestBlockSize];
  int32_t used;
  uint64_t length;
};

void Md5Init(Md5Context* md5);
void Md5Update(Md5Context* md5, const uint8_t* bytes, int32_t length);
// Adds the bytes except spaces, tabs, CR and LF.
void Md5UpdateSkippingBlanks(Md5Context* md5, const uint8_t* bytes, int32_t length);
// Pads and processes the last block(s); the state is then the digest.
void Md5Finish(Md5Context* md5);
// The digest as 32 lowercase hexadecimal digits (no NUL), or its first 8 or
// 12 digits, or its 16 bytes.
void Md5Hex(const Md5Context& md5, char hex[32]);
void Md5Hex8(const Md5Context& md5, char hex[8]);
void Md5Hex12(const Md5Context& md5, char hex[12]);
void Md5Bytes(const Md5Context& md5, uint8_t bytes[kMd5DigestSize]);

void Sha1Init(Sha1Context* sha1);
void Sha1Update(Sha1Context* sha1, const uint8_t* bytes, int32_t length);
void Sha1Finish(Sha1Context* sha1);
void Sha1Hex(const Sha1Context& sha1, char hex[40]);
void Sha1Bytes(const Sha1Context& sha1, uint8_t bytes[kSha1DigestSize]);

// md5(x) (selector 'm') and sha1(x) (selector 's'): x a char array (its code
// units' low bytes), an int8, uint8 or logical array, or a descriptor (an
// integer-valued real scalar) read to its end. kWrongTypeRetry for other
// classes (integers wider than bytes included), kNonIntArg and kNonScalarArg
// for numbers that are no descriptor, kIoErr when the descriptor keeps
// delivering nothing without reaching its end, kHalted, or the descriptor's
// read error.
[[nodiscard]] int DigestFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t selector);

// Library functions of the "!QEL" section.
inline constexpr LibraryFunctionRecord kDigestLibraryRecords[] = {
    FunctionRecordOf("md5", DigestFunction, 1, 1, 0, 1, 'm'),
    FunctionRecordOf("sha1", DigestFunction, 1, 1, 0, 1, 's'),
};

}  // namespace qel
