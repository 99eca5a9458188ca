// The operator table. Matching walks it in order, so a longer symbol stands
// before any symbol that begins it ("<=" before "<", "||" before "|").
#include "engine/compiler/operator_table.h"

namespace qel {
namespace {

constexpr OperatorKind kBinary = OperatorKind::kBinary;
constexpr OperatorKind kPrefix = OperatorKind::kPrefix;
constexpr OperatorKind kPostfix = OperatorKind::kPostfix;
constexpr OperatorKind kCompiler = OperatorKind::kCompiler;

}  // namespace

// {kind, precedence, symbol, function}
constexpr std::array<OperatorDescriptor, kOperatorCount + 1> kOperators = {{
    {kBinary, 8, ";", "vertcat"},   // rows of a bracket or brace literal
    {kBinary, 10, ",", "horzcat"},  // elements of a row
    {kBinary, 12, ":", "colon"},    // ranges, by their own rules
    {kCompiler, 12, "?", "***"},    // c ? x : y
    {kCompiler, 13, "||", "***"},   // short-circuit or
    {kCompiler, 14, "&&", "***"},   // short-circuit and
    {kBinary, 15, "|", "or"},
    {kBinary, 17, "&", "and"},
    {kBinary, 19, "<=", "le"},
    {kBinary, 19, "<", "lt"},
    {kBinary, 19, ">=", "ge"},
    {kBinary, 19, ">", "gt"},
    {kBinary, 19, "===", "same"},
    {kBinary, 19, "==", "eq"},
    {kBinary, 19, "~==", "unsame"},
    {kBinary, 19, "~=", "ne"},
    {kBinary, 20, "+", "plus"},
    {kBinary, 20, "-", "minus"},
    {kBinary, 21, "*", "mtimes"},
    {kBinary, 21, "/", "mrdivide"},
    {kBinary, 21, "\\", "mldivide"},
    {kBinary, 21, ".*", "times"},
    {kBinary, 21, "./", "rdivide"},
    {kBinary, 21, ".\\", "ldivide"},
    {kBinary, 23, "^", "mpower"},  // left-associative like the others
    {kBinary, 23, ".^", "power"},
    {kPrefix, 18, "~", "not"},     // looser than the comparisons: ~a==b is ~(a==b)
    {kPrefix, 22, "-", "uminus"},  // between "*" and "^": -a^2 is -(a^2)
    {kPrefix, 22, "+", "uplus"},
    {kPostfix, 24, "'", "ctranspose"},
    {kPostfix, 24, ".'", "transpose"},
    {OperatorKind::kEnd, 0, "", ""},
}};

namespace {

constexpr bool SameText(const char* a, const char* b) {
  int i = 0;
  while (a[i] != '\0' && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

constexpr bool BeginsWith(const char* text, const char* head) {
  int i = 0;
  while (head[i] != '\0' && head[i] == text[i]) ++i;
  return head[i] == '\0';
}

// First match wins in the walk over non-prefix records, so no record may be
// shadowed by an earlier one whose symbol begins its own.
constexpr bool NoSymbolShadowed() {
  for (int j = 0; j < kOperatorCount; ++j) {
    if (kOperators[j].kind == kPrefix) continue;
    for (int i = 0; i < j; ++i) {
      if (kOperators[i].kind == kPrefix) continue;
      if (BeginsWith(kOperators[j].symbol, kOperators[i].symbol)) return false;
    }
  }
  return true;
}

constexpr bool WellFormed() {
  for (int i = 0; i < kOperatorCount; ++i) {
    const OperatorDescriptor& r = kOperators[i];
    if (r.symbol[0] == '\0' || r.function[0] == '\0') return false;
    if ((r.kind == kCompiler) != SameText(r.function, "***")) return false;
    if (r.kind == OperatorKind::kEnd) return false;
  }
  const OperatorDescriptor& end = kOperators[kOperatorCount];
  return end.kind == OperatorKind::kEnd && end.symbol[0] == '\0';
}

static_assert(NoSymbolShadowed());
static_assert(WellFormed());
static_assert(SameText(kOperators[kOperatorVertcat].function, "vertcat") &&
              SameText(kOperators[kOperatorHorzcat].function, "horzcat") &&
              SameText(kOperators[kOperatorColon].function, "colon") &&
              SameText(kOperators[kOperatorConditional].symbol, "?") &&
              SameText(kOperators[kOperatorOrElse].symbol, "||") &&
              SameText(kOperators[kOperatorAndAlso].symbol, "&&") &&
              kOperators[kOperatorFirstPrefix].kind == kPrefix &&
              kOperators[kOperatorFirstPrefix - 1].kind == kBinary);

}  // namespace

const OperatorDescriptor* FindOperatorByFunction(const char* name, int32_t length) {
  if (name == nullptr || length <= 0 || length >= kOperatorFunctionSize) return nullptr;
  for (int i = 0; i < kOperatorCount; ++i) {
    const OperatorDescriptor& r = kOperators[i];
    if (r.kind == kCompiler) continue;
    int k = 0;
    while (k < length && r.function[k] == name[k] && name[k] != '\0') ++k;
    if (k == length && r.function[k] == '\0') return &r;
  }
  return nullptr;
}

}  // namespace qel
