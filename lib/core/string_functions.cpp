// String built-ins on the 16-bit code units of char arrays. Searches run a
// prefix-table matcher, so no text and pattern make them quadratic.
#include "lib/core/string_functions.h"

#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/array_planes.h"

namespace qel {
namespace {

// The ASCII classes; units of 128 and above belong to none of them.
constexpr bool IsAsciiDigit(uint16_t u) { return u >= '0' && u <= '9'; }
// Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z', so one range test serves both cases: 'Q' (0x51)
// becomes 'q' (0x71), while '@' becomes '`' and '[' becomes '{', both just outside the range.
constexpr bool IsAsciiLetter(uint16_t u) { return u < 128 && (u | 0x20) >= 'a' && (u | 0x20) <= 'z'; }
constexpr bool IsAsciiSpace(uint16_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r'; }
// The wide samples here and below mostly have an ASCII digit, letter or blank as their low byte
// (0x0131 ends in 0x31, '1'), so narrowing a unit to 8 bits in a class test would break the build.
static_assert(!IsAsciiDigit(0x0131) && !IsAsciiDigit(0x0130) && IsAsciiDigit('7'));
static_assert(!IsAsciiLetter(0x0161) && !IsAsciiLetter(0x00C1) && IsAsciiLetter('Q'));
static_assert(!IsAsciiLetter('@') && !IsAsciiLetter('[') && !IsAsciiLetter('`'));
static_assert(!IsAsciiSpace(0x0120) && !IsAsciiSpace(0x0109));

// Units strcmpi folds: the ASCII lower-case letters to upper case.
constexpr uint16_t FoldCase(uint16_t u) { return u >= 'a' && u <= 'z' ? u - 32 : u; }

// The blanks deblank and strtrim remove.
constexpr bool IsBlank(uint16_t u) { return u == 0 || IsAsciiSpace(u); }

// strtok's delimiters when none are given.
inline constexpr uint16_t kDefaultDelimiters[] = {' ', '\t', '\r', '\n'};

// A char array's units, count and shape; false for any other value.
bool ReadCharArray(EngineContext* ctx, int32_t depth, ArrayPlanes* a, const uint16_t** units) {
  if (!ReadArrayPlanesAt(ctx, depth, a) || a->blockClass != kClassChar) return false;
  *units = reinterpret_cast<const uint16_t*>(a->re);
  return true;
}

// The prefix table of a pattern: table[i] is the length of the longest
// proper prefix of pattern[0..i] that is also its suffix.
void BuildPrefixTable(const uint16_t* pattern, int32_t m, int32_t* table) {
  // A pattern has at least one unit: this entry is written without looking at m.
  table[0] = 0;
  int32_t k = 0;
  for (int32_t i = 1; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = table[k - 1];
    // For "aabaaa" the table is 0 1 0 1 2 2. At the last unit k is 2 and 'a' differs from 'b', so
    // k falls back to table[1] = 1, where 'a' matches and k becomes 2 again.
    if (pattern[i] == pattern[k]) ++k;
    table[i] = k;
  }
}

// Feeds one unit to the matcher; true when a whole occurrence ends there.
// The state then continues for overlapping occurrences; callers reset it
// to 0 for disjoint ones.
inline bool MatchStep(const uint16_t* pattern, int32_t m, const int32_t* table, int32_t* state,
                      uint16_t unit) {
  // The state is the number of pattern units matched so far. It stays in 0..m-1 between calls,
  // which keeps pattern[k] inside the pattern.
  int32_t k = *state;
  while (k > 0 && unit != pattern[k]) k = table[k - 1];
  if (unit == pattern[k]) ++k;
  // Falling back to table[m - 1] keeps the part of this occurrence that can begin the next: "aa"
  // in "aaa" ends at index 1 and again at index 2.
  if (k == m) {
    *state = table[m - 1];
    return true;
  }
  *state = k;
  return false;
}

// Reserves the prefix table of an m-unit pattern at the far end of the free
// space and fills it. 3 when it does not fit.
[[nodiscard]] int PrepareMatcher(EngineContext* ctx, const uint16_t* pattern, int32_t m,
                                 int32_t** table) {
  Cell* scratch = nullptr;
  // A cell holds two table entries, so an odd m is rounded up: 5 entries take 3 cells. The space
  // is not pushed as a value, so a later push may overwrite the table.
  if (int rc = ReserveScratchCells(ctx, (m + 1) / 2, &scratch); rc != kOk) return rc;
  *table = reinterpret_cast<int32_t*>(scratch);
  BuildPrefixTable(pattern, m, *table);
  return kOk;
}

// Rewrites the char array on top, in place, as the 1 x count row of its
// units from `start` (0 x 0 when count is 0).
void ShrinkTopCharToRow(EngineContext* ctx, int64_t start, int32_t count) {
  ValueDescriptor* d = DescriptorAt(ctx, 0);
  Cell* data = DataAt(ctx, 0);
  // The old header's size depends on the dimension count, the second integer of the block, so it
  // must be read before the new header overwrites it.
  int32_t oldHeaderCells = ArrayHeaderCells(reinterpret_cast<const int32_t*>(data)[1]);
  const uint16_t* source = reinterpret_cast<const uint16_t*>(data + oldHeaderCells) + start;
  constexpr int32_t kRowHeaderCells = ArrayHeaderCells(2);
  uint16_t* target = reinterpret_cast<uint16_t*>(data + kRowHeaderCells);
  // Source and target lie in the same block and may overlap, which rules out memcpy.
  std::memmove(target, source, static_cast<size_t>(count) * sizeof(uint16_t));
  // Four units fill a cell: 5 units take 2 cells, and the 3 unused units are cleared below.
  int32_t unitCells = (count + 3) / 4;
  // Bytes after the last unit are zero in every row the engine makes.
  std::memset(target + count, 0, static_cast<size_t>(unitCells * 4 - count) * sizeof(uint16_t));
  const int32_t header[4] = {kUint16, 2, count > 0 ? 1 : 0, count};
  std::memcpy(data, header, sizeof(header));
  int32_t cells = kRowHeaderCells + unitCells;
  // The freed cells are given back before d->cells changes, since the difference needs the old
  // size. This works only for the top value, whose tail is the end of the used data.
  ctx->dataUsed -= d->cells - cells;
  d->cells = cells;
}

// Pushes a 1 x count char row of the units (0 x 0 when count is 0).
[[nodiscard]] int PushUnitsRow(EngineContext* ctx, const uint16_t* units, int32_t count) {
  uint16_t* out = nullptr;
  if (int rc = PushCharRow(ctx, count, &out); rc != kOk) return rc;
  if (count > 0) std::memcpy(out, units, static_cast<size_t>(count) * sizeof(uint16_t));
  return kOk;
}

// The comparison of the first `length` units, exactly or folding ASCII case.
bool SameUnits(const uint16_t* x, const uint16_t* y, int64_t length, bool foldCase) {
  // Both sides must hold at least `length` units, which callers check first. A length of 0
  // compares equal.
  for (int64_t k = 0; k < length; ++k) {
    uint16_t a = foldCase ? FoldCase(x[k]) : x[k];
    uint16_t b = foldCase ? FoldCase(y[k]) : y[k];
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool UnitsEqualText(const uint16_t* units, int64_t count, const char* text) {
  int64_t k = 0;
  for (; text[k] != '\0'; ++k) {
    // The count is tested before the unit is read. The cast keeps a byte of 128 or more from
    // turning negative and so never matching.
    if (k >= count || units[k] != static_cast<unsigned char>(text[k])) return false;
  }
  // The text has ended, so the units must end here too: "abc" against "ab" stops with k = 2 and
  // count 3, which is false.
  return k == count;
}

int32_t FindFirstCharInSet(const uint16_t* text, int32_t length, const uint16_t* set,
                           int32_t setLength, bool inSet) {
  // Units below 256 are looked up in a bit map; wider ones, rare in a set,
  // by a scan of the set.
  uint64_t low[4] = {0, 0, 0, 0};
  bool hasWide = false;
  for (int32_t k = 0; k < setLength; ++k) {
    uint16_t u = set[k];
    if (u < 256) {
      // The upper bits choose one of four words and the low six the bit in it: 'a' (97) is bit 33
      // of word 1.
      low[u >> 6] |= uint64_t{1} << (u & 63);
    } else {
      hasWide = true;
    }
  }
  for (int32_t i = 0; i < length; ++i) {
    uint16_t u = text[i];
    bool member = false;
    if (u < 256) {
      member = (low[u >> 6] >> (u & 63) & 1) != 0;
    } else if (hasWide) {
      // The scan also passes the narrow units of the set, which cannot equal a wide one.
      for (int32_t k = 0; k < setLength && !member; ++k) member = set[k] == u;
    }
    // With an empty set nothing is a member, so a search for a non-member stops at index 0 and a
    // search for a member runs to the length.
    if (member == inSet) return i;
  }
  return length;
}

int ClassifyCharacters(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  ArrayPlanes a;
  const uint16_t* units = nullptr;
  if (!ReadCharArray(ctx, 0, &a, &units)) return kWrongTypeRetry;
  uint8_t* out = nullptr;
  // The result goes on top of the argument, whose units are still read in the loop below; the
  // argument is dropped only afterwards.
  if (int rc = PushLogicalArray(ctx, a.ndims, a.dims, &out); rc != kOk) return rc;
  for (int64_t k = 0; k < a.count; ++k) {
    uint16_t u = units[k];
    bool yes = selector == 'd' ? IsAsciiDigit(u) : selector == 'l' ? IsAsciiLetter(u) : IsAsciiSpace(u);
    out[k] = yes ? 1 : 0;
  }
  DropValues(ctx, 1, 1);
  return kOk;
}

int ConvertLetterCase(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  ArrayPlanes a;
  const uint16_t* units = nullptr;
  if (!ReadCharArray(ctx, 0, &a, &units)) return kWrongTypeRetry;
  // The argument itself is rewritten, so its shape stays and nothing is pushed or dropped.
  uint16_t* text = reinterpret_cast<uint16_t*>(a.re);
  for (int64_t k = 0; k < a.count; ++k) {
    uint16_t u = text[k];
    if (selector == 'u' && u >= 'a' && u <= 'z') text[k] = u - 32;
    if (selector == 'l' && u >= 'A' && u <= 'Z') text[k] = u + 32;
  }
  return kOk;
}

int CompareStrings(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "SS[i"); rc != kOk) return rc;
  int32_t n = 0;
  if (nin == 3) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &n); rc != kOk) return rc;
  }
  ArrayPlanes a;
  ArrayPlanes b;
  const uint16_t* x = nullptr;
  const uint16_t* y = nullptr;
  // The last argument is on top of the stack, so the first text is at depth nin - 1 and the
  // optional count at depth 0.
  if (!ReadCharArray(ctx, nin - 1, &a, &x) || !ReadCharArray(ctx, nin - 2, &b, &y)) {
    return kWrongTypeRetry;
  }
  bool equal = false;
  // A count below 1 leaves nothing to compare, so any two texts are equal.
  if (nin == 3 && n < 1) {
    equal = true;
  } else if (nin == 3) {
    // When a text is shorter than n, the lengths must agree. "ab" and "abc" are equal for n = 2
    // but not for n = 3, while "ab" and "ab" are equal for n = 5. This also keeps `length` within
    // both texts.
    bool shortSide = a.count < n || b.count < n;
    int64_t length = b.count < n ? b.count : n;
    equal = !(a.count != b.count && shortSide) && SameUnits(x, y, length, selector != 0);
  } else {
    equal = a.count == b.count && SameUnits(x, y, a.count, selector != 0);
  }
  return ReplaceArguments(ctx, nin, 1, PushLogicalScalar(ctx, equal ? 1 : 0));
}

int FindSubstring(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "SS"); rc != kOk) return rc;
  ArrayPlanes textArray;
  ArrayPlanes patternArray;
  const uint16_t* text = nullptr;
  const uint16_t* pattern = nullptr;
  if (!ReadCharArray(ctx, 1, &textArray, &text) || !ReadCharArray(ctx, 0, &patternArray, &pattern)) {
    return kWrongTypeRetry;
  }
  int32_t n = static_cast<int32_t>(textArray.count);
  int32_t m = static_cast<int32_t>(patternArray.count);
  int32_t found = 0;
  int32_t* table = nullptr;
  // An empty pattern, or one longer than the text, is never found and gives a row of no columns.
  // The first pass only counts, to size the result.
  if (n > 0 && m > 0 && m <= n) {
    if (int rc = PrepareMatcher(ctx, pattern, m, &table); rc != kOk) return rc;
    int32_t state = 0;
    for (int32_t i = 0; i < n; ++i) found += MatchStep(pattern, m, table, &state, text[i]) ? 1 : 0;
  }
  double* out = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, found, &out, nullptr); rc != kOk) return rc;
  if (found > 0) {
    // The row may have reached the table: it is made again.
    if (int rc = PrepareMatcher(ctx, pattern, m, &table); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    int32_t state = 0;
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
      // i is the 0-based index of the occurrence's last unit, so its 1-based start is i - m + 2:
      // "aa" in "aaa" ends at 1 and 2 and gives 1 and 2.
      if (MatchStep(pattern, m, table, &state, text[i])) out[k++] = i - m + 2.0;
    }
  }
  DropValues(ctx, 1, 2);
  return kOk;
}

int MatchStringPrefix(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "S?[S"); rc != kOk) return rc;
  bool exact = false;
  if (nin == 3) {
    ArrayPlanes option;
    const uint16_t* units = nullptr;
    if (!ReadCharArray(ctx, 0, &option, &units)) return kWrongTypeRetry;
    if (option.count > 0) {
      // Only the first unit of the option is looked at, and it must be a lower-case 'e'. An empty
      // option leaves prefix matching on.
      if (units[0] != 'e') return kUnknownOpt;
      exact = true;
    }
  }
  int32_t patternDepth = nin - 1;
  int32_t stringsDepth = nin - 2;
  ArrayPlanes patternArray;
  const uint16_t* pattern = nullptr;
  if (!ReadCharArray(ctx, patternDepth, &patternArray, &pattern)) return kWrongTypeRetry;
  int64_t p = patternArray.count;
  double match = 0;

  const ValueDescriptor* strings = DescriptorAt(ctx, stringsDepth);
  if (IsListKind(strings->flags) && strings->extra == kListPlain) {
    int32_t count = 0;
    ListElementHeader* record = nullptr;
    if (int rc = GetListElements(ctx, stringsDepth, &count, &record); rc != kOk) return rc;
    for (int32_t i = 0; i < count; ++i, record = SkipListRecords(record, 1)) {
      ArrayPlanes element;
      // Elements are checked only up to the first match, so one that is no text after it raises no
      // error.
      if (!ReadRecordPlanes(record, &element) || element.blockClass != kClassChar) return kWrongType;
      // The length test comes first because SameUnits reads p units of the element.
      bool fits = exact ? element.count == p : element.count >= p;
      if (fits && SameUnits(reinterpret_cast<const uint16_t*>(element.re), pattern, p, false)) {
        match = i + 1;
        break;
      }
    }
  } else {
    ArrayPlanes matrix;
    const uint16_t* units = nullptr;
    if (!ReadCharArray(ctx, stringsDepth, &matrix, &units)) return kWrongTypeRetry;
    int64_t cols = matrix.dims[1];
    // Rows are stored one after another: 6 units with 3 columns make 2 rows, the second starting
    // at unit 3. Without columns there are no rows, so even an empty pattern gives 0.
    int64_t rows = cols > 0 ? matrix.count / cols : 0;
    if (exact ? p == cols : p <= cols) {
      for (int64_t r = 0; r < rows; ++r) {
        if (SameUnits(units + r * cols, pattern, p, false)) {
          match = static_cast<double>(r + 1);
          break;
        }
      }
    }
  }
  return ReplaceArguments(ctx, nin, 1, PushRealScalar(ctx, match));
}

int ReplaceSubstring(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (int rc = CheckArgTypes(ctx, nin, "SSS"); rc != kOk) return rc;
  ArrayPlanes textArray;
  ArrayPlanes patternArray;
  ArrayPlanes replacementArray;
  const uint16_t* text = nullptr;
  const uint16_t* pattern = nullptr;
  const uint16_t* replacement = nullptr;
  if (!ReadCharArray(ctx, 2, &textArray, &text) || !ReadCharArray(ctx, 1, &patternArray, &pattern) ||
      !ReadCharArray(ctx, 0, &replacementArray, &replacement)) {
    return kWrongTypeRetry;
  }
  int32_t n = static_cast<int32_t>(textArray.count);
  int32_t m = static_cast<int32_t>(patternArray.count);
  int32_t r = static_cast<int32_t>(replacementArray.count);
  // Dropping the pattern and replacement leaves the text itself as the result, in its own shape
  // rather than as a new row.
  if (n == 0 || m == 0) {
    DropValues(ctx, 0, 2);
    return kOk;
  }
  // First the number of disjoint occurrences, which sizes the result.
  int64_t found = 0;
  int32_t* table = nullptr;
  if (m <= n) {
    if (int rc = PrepareMatcher(ctx, pattern, m, &table); rc != kOk) return rc;
    int32_t state = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (MatchStep(pattern, m, table, &state, text[i])) {
        ++found;
        // Starting afresh keeps occurrences disjoint: "aa" is found twice in "aaaa", not three
        // times. The second pass must reset in the same way, or it would write more than the
        // length computed here allows.
        state = 0;
      }
    }
  }
  // Each occurrence changes the length by r - m: 10 units with 2 occurrences of 3 units, each
  // replaced by 1, give 6. The sum is taken in 64 bits so that the limit can be tested before
  // narrowing.
  int64_t length = n + found * (static_cast<int64_t>(r) - m);
  if (length > INT32_MAX) return kDataOverflow;
  uint16_t* out = nullptr;
  if (int rc = PushCharRow(ctx, static_cast<int32_t>(length), &out); rc != kOk) return rc;
  int32_t written = 0;  // text units consumed
  int64_t at = 0;       // result units produced
  if (found > 0) {
    // The result row may have overwritten the first table, so it is built again.
    if (int rc = PrepareMatcher(ctx, pattern, m, &table); rc != kOk) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    int32_t state = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!MatchStep(pattern, m, table, &state, text[i])) continue;
      state = 0;
      int32_t start = i - m + 1;
      // Copies the text between the previous occurrence and this one. Replacing "ab" by "Z" in
      // "xaby" copies "x", then "Z", and sets written to 3, which leaves "y" for the tail copy.
      std::memcpy(out + at, text + written, static_cast<size_t>(start - written) * sizeof(uint16_t));
      at += start - written;
      if (r > 0) std::memcpy(out + at, replacement, static_cast<size_t>(r) * sizeof(uint16_t));
      at += r;
      written = i + 1;
    }
  }
  // When nothing was found, written is still 0 and this copies the whole text.
  if (n > written) {
    std::memcpy(out + at, text + written, static_cast<size_t>(n - written) * sizeof(uint16_t));
  }
  DropValues(ctx, 1, 3);
  return kOk;
}

int TrimBlanks(EngineContext* ctx, int32_t selector, int32_t, int32_t) {
  ArrayPlanes a;
  const uint16_t* units = nullptr;
  if (!ReadCharArray(ctx, 0, &a, &units)) return kWrongTypeRetry;
  int64_t start = 0;
  int64_t end = a.count;
  while (end > start && IsBlank(units[end - 1])) --end;
  // The end is trimmed first and bounds this scan, so a text of blanks only gives an empty range.
  if (selector != 0) {
    while (start < end && IsBlank(units[start])) ++start;
  }
  // This runs even when nothing was trimmed, so a char matrix comes back as one row of its units.
  ShrinkTopCharToRow(ctx, start, static_cast<int32_t>(end - start));
  return kOk;
}

int SplitFirstToken(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (int rc = CheckArgTypes(ctx, nin, "S[S"); rc != kOk) return rc;
  ArrayPlanes textArray;
  const uint16_t* text = nullptr;
  if (!ReadCharArray(ctx, nin - 1, &textArray, &text)) return kWrongTypeRetry;
  const uint16_t* set = kDefaultDelimiters;
  int32_t setLength = 4;
  if (nin == 2) {
    ArrayPlanes delimiters;
    if (!ReadCharArray(ctx, 0, &delimiters, &set)) return kWrongTypeRetry;
    setLength = static_cast<int32_t>(delimiters.count);
  }
  int32_t n = static_cast<int32_t>(textArray.count);
  int32_t start = FindFirstCharInSet(text, n, set, setLength, false);
  // Leading delimiters are skipped: for "  ab cd" start is 2 and end is 4, so the token is "ab"
  // and the remainder " cd", with its delimiter.
  int32_t end = start == n ? n : start + FindFirstCharInSet(text + start, n - start, set, setLength, true);
  // A text of delimiters only has an empty token and is all remainder.
  int32_t rest = start == n ? 0 : end;
  int32_t outputs = nout >= 2 ? 2 : 1;
  if (outputs == 2) {
    // The remainder is pushed before the token because the first output must end on top.
    if (int rc = PushUnitsRow(ctx, text + rest, n - rest); rc != kOk) return rc;
  }
  if (int rc = PushUnitsRow(ctx, text + start, end - start); rc != kOk) {
    // Takes the remainder off again if it was pushed, so that a failure leaves just the arguments.
    DropValues(ctx, 0, outputs - 1);
    return rc;
  }
  DropValues(ctx, outputs, nin);
  return kOk;
}

}  // namespace qel
