// The engine's pseudo-random generators (a congruential word combined with a
// xorshift word, one state for uniform and one for normal draws) and the core
// built-ins rand, randn and randi that draw from them or read and set them.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "lib/core/math_constants.h"

namespace qel {

// The congruential step (the quick generator of Numerical Recipes) and the
// shifts of the 32-bit xorshift generator.
inline constexpr uint32_t kLcgMultiplier = 1664525u;
inline constexpr uint32_t kLcgIncrement = 1013904223u;
inline constexpr int kXorshiftLeft1 = 13;
inline constexpr int kXorshiftRight = 17;
inline constexpr int kXorshiftLeft2 = 5;
// 2 pi as the normal transform uses it.
// Words a seed leaves in the xorshift part: one per state, so that the two
// states seeded alike still give different sequences.
inline constexpr uint32_t kUniformSeedXorshift = 1u;
inline constexpr uint32_t kNormalSeedXorshift = 2u;

// Advances one state and returns (lcg xor xorshift) / 2^32, in [0, 1).
double DrawUniformRandom(RandomState* state);

// One standard normal value from two uniform draws of the state, u1 then u2:
// sqrt(-2 ln u1) sin(2 pi u2). A u1 of exactly 0 is drawn again, since its
// logarithm is infinite.
double DrawNormalRandom(RandomState* state);

// One sample for the distribution functions: 'n' a normal value from the
// normal state, any other selector a uniform value from the uniform state.
double DrawRandomSample(EngineContext* ctx, int32_t selector);

// 'r' sets the uniform state to {seed, 1}; any other selector sets the normal
// state to {seed, 2}.
void SeedRandomState(EngineContext* ctx, int32_t selector, uint32_t seed);

// rand ('r') and randn ('n'): with size arguments as zeros takes them (no
// class name; kWrongTypeRetry for any argument that is not a plain double
// matrix), an array filled in storage order; with a char array first, the
// state form: alone it gives the state [lcg; xorshift], with a vector of one
// or two words it sets the state and gives [] (kWrongType for a vector that is
// not a plain double matrix, kBadSize for another element count, kTooManyArgin
// for more arguments). kObjTooLarge for sizes past the limits; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int CreateRandomArray(EngineContext* ctx, int32_t selector, int32_t nin,
                                    int32_t nout);

// randi(limits, sizes..., class name): integers floor(imax u) + 1, or
// floor((imax - imin + 1) u) + imin for limits [imin imax], from uniform
// draws, converted to the named class. kWrongTypeRetry when the limits are not
// a real plain double matrix, kUnknownOpt for a class name that names none,
// kBadSize for limits of another count, kNonIntArg for a limit that is not an
// integer; the size codes of rand. Nothing is drawn when a call fails.
[[nodiscard]] int CreateRandomIntegers(EngineContext* ctx, int32_t selector, int32_t nin,
                                       int32_t nout);

inline constexpr CoreHandlerRow kRandomNumberHandlerRows[] = {
    {kOpRand, CreateRandomArray, 'r'},
    {kOpRandn, CreateRandomArray, 'n'},
    {kOpRandi, CreateRandomIntegers, 0},
};

}  // namespace qel
