// The operator table of the expression compiler: symbol, kind, precedence
// and the function an operator compiles to, in matching order.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

// Stored kind codes of the table.
enum class OperatorKind : int32_t {
  kEnd = -1,      // the end marker
  kBinary = 0,    // left-associative binary operator
  kPrefix = 1,    // where an operand is expected
  kPostfix = 3,   // applies to the operand just before it
  kCompiler = 5,  // "?", "||" and "&&": compiled to jumps, never called
};

inline constexpr int kOperatorSymbolSize = 4;
inline constexpr int kOperatorFunctionSize = 12;

struct OperatorDescriptor {
  OperatorKind kind;
  int32_t precedence;                    // higher binds tighter
  char symbol[kOperatorSymbolSize];      // NUL-padded
  char function[kOperatorFunctionSize];  // NUL-padded; "***" for compiler-handled records
};
static_assert(sizeof(OperatorDescriptor) == 24);

inline constexpr int kOperatorCount = 31;  // records before the end marker

// Records the compiler refers to by index.
inline constexpr int kOperatorVertcat = 0;      // ";" of a bracket or brace literal
inline constexpr int kOperatorHorzcat = 1;      // "," of a row
inline constexpr int kOperatorColon = 2;        // ":" ranges
inline constexpr int kOperatorConditional = 3;  // "?"
inline constexpr int kOperatorOrElse = 4;       // "||"
inline constexpr int kOperatorAndAlso = 5;      // "&&"
inline constexpr int kOperatorFirstPrefix = 26;

extern const std::array<OperatorDescriptor, kOperatorCount + 1> kOperators;

// The first record, in table order, whose function text equals the `length`
// bytes at `name` exactly (compiler-handled records never match); null when
// none does.
const OperatorDescriptor* FindOperatorByFunction(const char* name, int32_t length);

}  // namespace qel
