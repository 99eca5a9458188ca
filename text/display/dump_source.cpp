// The source dumper. A writer collects code units in the caller's buffer or
// in a small chunk that goes to the descriptor whenever it fills; the value
// walk keeps each open container on the stack and copies its elements above
// it one at a time, so that nothing recurses and every element is read
// through the same accessors as a value of its own.
#include "text/display/dump_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/integer_element.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/display/exact_decimal.h"
#include "text/sandbox_descriptors.h"

namespace qel {
namespace {

// Room an element needs before it is written: its longest text (a number
// with a run suffix such as "*ones(1,2147483647)") fits in it.
inline constexpr int32_t kElementRoom = kMinDumpBufferUnits;
// Room a character of a char array needs (an escape is 4 units).
inline constexpr int32_t kCharRoom = 10;
// A row continues on a new line once its line holds more characters.
inline constexpr int32_t kMaxLineLength = 59;
// Code units collected before they go to a descriptor.
inline constexpr int32_t kChunkUnits = 512;
// A unit becomes at most 3 bytes in the engine's encoding.
inline constexpr int32_t kMaxBytesPerUnit = 3;
// Singles are written with this many decimals below kDumpPrecision.
inline constexpr int32_t kSinglePrecision = 7;
// Number texts are formatted into buffers of this size.
inline constexpr int32_t kNumberTextSize = 64;
static_assert(kNumberTextSize > kMaxExactTextLength);
// Runs of equal or zero elements, and rising runs.
inline constexpr int32_t kLongRun = 5;
inline constexpr int32_t kShortRun = 3;
inline constexpr int32_t kEqualRunRemaining = 4;
// Whole numbers below this are exact in a single and in every range step.
inline constexpr double kSingleWholeLimit = 16777216.0;  // 2^24
inline constexpr double kDoubleWholeLimit = 0.1 * 4503599627370496.0;  // 0.1 * 2^52

// The text collector.
struct DumpWriter {
  EngineContext* ctx;
  int32_t fd;  // < 0: buffer mode
  uint16_t* units;
  int32_t capacity;
  int32_t* position;
  int32_t column = 0;  // characters on the current line
  int failure = kOk;   // the first failure; later writes do nothing
  int32_t chunkUsed = 0;
  uint16_t chunk[kChunkUnits];
};

bool BufferMode(const DumpWriter& w) { return w.fd < 0; }

void Fail(DumpWriter* w, int rc) {
  if (w->failure == kOk) w->failure = rc;
}

// Descriptor mode: the collected units go out in the engine's encoding.
// With `midLine`, a high surrogate that ends the chunk stays for the next
// one, so that it is encoded with its low surrogate as one character.
void Flush(DumpWriter* w, bool midLine = false) {
  if (BufferMode(*w) || w->chunkUsed == 0) return;
  uint8_t bytes[kChunkUnits * kMaxBytesPerUnit];
  int32_t length = 0;
  const int32_t used = w->chunkUsed;
  const bool hold = midLine && used > 1 && IsHighSurrogate(w->chunk[used - 1]);
  const int32_t count = hold ? used - 1 : used;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t unit = w->chunk[i];
    if (w->ctx->charEncoder != nullptr) {
      (void)w->ctx->charEncoder(unit, bytes, &length, static_cast<int32_t>(sizeof bytes));
    } else {
      bytes[length++] = static_cast<uint8_t>(unit);
    }
  }
  w->chunk[0] = w->chunk[used - 1];
  w->chunkUsed = hold ? 1 : 0;
  if (w->failure != kOk) return;
  if (int rc = FdWrite(w->ctx, w->fd, bytes, length); rc != kOk) Fail(w, rc);
}

// True when n more units fit: a descriptor's chunk is written out first, a
// buffer that is too full fails with 3.
// After a flush the chunk may still hold a high surrogate: the largest
// request must fit beside it.
static_assert(kElementRoom < kChunkUnits && kCharRoom < kChunkUnits);
bool Room(DumpWriter* w, int32_t n) {
  if (w->failure != kOk) return false;
  if (w->capacity - *w->position >= n) return true;
  if (!BufferMode(*w)) {
    Flush(w, true);
    return w->failure == kOk;
  }
  Fail(w, kDataOverflow);
  return false;
}

void PutUnit(DumpWriter* w, uint16_t unit) {
  if (!Room(w, 1)) return;
  w->units[(*w->position)++] = unit;
  w->column = unit == '\n' ? 0 : w->column + 1;
}

void PutAscii(DumpWriter* w, const char* text, int32_t length = -1) {
  if (length < 0) length = TextLength(text);
  for (int32_t i = 0; i < length; ++i) PutUnit(w, static_cast<uint8_t>(text[i]));
}

// 8-bit text of names (UTF-8); a malformed byte stands for itself.
void PutUtf8(DumpWriter* w, const char* text, int32_t length) {
  if (length < 0) length = TextLength(text);
  int32_t at = 0;
  while (at < length) {
    const int32_t before = at;
    uint16_t unit = 0;
    if (!NextUtf8Char(text, length, &at, &unit)) unit = static_cast<uint8_t>(text[before]);
    PutUnit(w, unit);
  }
}

void PutInt(DumpWriter* w, int64_t value) {
  char text[kNumberTextSize];
  int32_t length = 0;
  FormatDecimalInt64(text, &length, value, NumberFormat{}, kNumberTextSize);
  PutAscii(w, text, length);
}

void NewLine(DumpWriter* w) {
  if (BufferMode(*w)) {
    PutUnit(w, '\n');
    return;
  }
  Flush(w);
  if (w->failure != kOk) return;
  if (int rc = FdWriteNewline(w->ctx, w->fd); rc != kOk) Fail(w, rc);
  w->column = 0;
}

// After a row or an element of a container, on a descriptor: the host may
// ask to stop.
void PollBetweenLines(DumpWriter* w) {
  if (!BufferMode(*w) && w->failure == kOk && PollAbort(w->ctx)) Fail(w, kHalted);
}

// A real number: exact from kDumpPrecision on, else style 'g'.
void PutReal(DumpWriter* w, double value, bool single, int32_t precision) {
  char text[kNumberTextSize];
  int32_t length = 0;
  // Negative zero keeps its sign (1/x tells them apart).
  if (value == 0.0 && std::signbit(value)) {
    PutAscii(w, "-0", 2);
    return;
  }
  if (precision >= kDumpPrecision) {
    if (single) {
      FormatSingleExact(text, &length, static_cast<float>(value), kNumberTextSize);
    } else {
      FormatDoubleExact(text, &length, value, kNumberTextSize);
    }
  } else {
    FormatDouble(text, &length, value, {.precision = single ? kSinglePrecision : precision},
                 kNumberTextSize);
  }
  PutAscii(w, text, length);
}

// A complex number as re+imj; an imaginary part that is not finite has no
// literal form and goes through complex(re,im).
void PutComplex(DumpWriter* w, double re, double im, bool single, int32_t precision) {
  if (!std::isfinite(im)) {
    PutAscii(w, "complex(");
    PutReal(w, re, single, precision);
    PutUnit(w, ',');
    PutReal(w, im, single, precision);
    PutUnit(w, ')');
    return;
  }
  PutReal(w, re, single, precision);
  if (im == 0.0) return;
  PutUnit(w, im < 0 ? '-' : '+');
  PutReal(w, std::fabs(im), single, precision);
  PutUnit(w, 'j');
}

// One character of a char literal.
void PutEscapedUnit(DumpWriter* w, uint16_t u) {
  static constexpr char kEscapes[] = "abtnvfr";  // units 7 to 13
  if (u >= 7 && u <= 13) {
    PutUnit(w, '\\');
    PutUnit(w, static_cast<uint8_t>(kEscapes[u - 7]));
  } else if (u == '\'' || u == '\\') {
    PutUnit(w, '\\');
    PutUnit(w, u);
  } else if (u < 32 || u == 127) {
    static constexpr char kHex[] = "0123456789abcdef";
    PutAscii(w, "\\x");
    PutUnit(w, static_cast<uint8_t>(kHex[u >> 4]));
    PutUnit(w, static_cast<uint8_t>(kHex[u & 15]));
  } else {
    PutUnit(w, u);
  }
}

// Units of one char literal in a dump: a literal holds at most 32767 units,
// so a longer row is written as several literals side by side.
inline constexpr int64_t kDumpLiteralUnits = 16384;

void PutCharLiteral(DumpWriter* w, const uint16_t* units, int64_t count) {
  int64_t i = 0;
  do {
    if (i > 0) PutUnit(w, ',');
    const int64_t end = std::min(count, i + kDumpLiteralUnits);
    PutUnit(w, '\'');
    for (; i < end && w->failure == kOk; ++i) {
      if (!Room(w, kCharRoom)) return;
      PutEscapedUnit(w, units[i]);
    }
    PutUnit(w, '\'');
  } while (i < count && w->failure == kOk);
}

// The literal of an 8-bit (UTF-8) text, such as an inline function's source.
void PutUtf8Literal(DumpWriter* w, const char* text, int32_t length) {
  PutUnit(w, '\'');
  int32_t at = 0;
  while (at < length && w->failure == kOk) {
    if (!Room(w, kCharRoom)) return;
    const int32_t before = at;
    uint16_t unit = 0;
    if (!NextUtf8Char(text, length, &at, &unit)) unit = static_cast<uint8_t>(text[before]);
    PutEscapedUnit(w, unit);
  }
  PutUnit(w, '\'');
}

const char* IntegerClassName(int32_t size, bool isUnsigned) {
  switch (size) {
    case 1:
      return isUnsigned ? "uint8" : "int8";
    case 2:
      return isUnsigned ? "uint16" : "int16";
    case 4:
      return isUnsigned ? "uint32" : "int32";
    default:
      return isUnsigned ? "uint64" : "int64";
  }
}

// Reading elements of an array request.
double RealAt(const DumpArray& a, int64_t i) {
  if (a.kind == DumpClass::kSingle) return static_cast<const float*>(a.real)[i];
  return static_cast<const double*>(a.real)[i];
}
double ImagAt(const DumpArray& a, int64_t i) {
  if (a.imaginary == nullptr) return 0.0;
  if (a.kind == DumpClass::kSingle) return static_cast<const float*>(a.imaginary)[i];
  return static_cast<const double*>(a.imaginary)[i];
}
// An integer element as its 64 bits (sign- or zero-extended).
int64_t IntegerAt(const DumpArray& a, int64_t i) {
  return IntegerElement(static_cast<const uint8_t*>(a.real), a.integerSize, a.isUnsigned, i);
}
bool IntegerIsZero(const DumpArray& a, int64_t i) { return IntegerAt(a, i) == 0; }
bool IsFloatClass(const DumpArray& a) {
  return a.kind == DumpClass::kDouble || a.kind == DumpClass::kSingle;
}
bool ElementIsZero(const DumpArray& a, int64_t i) {
  if (IsFloatClass(a)) return RealAt(a, i) == 0.0 && ImagAt(a, i) == 0.0;
  if (a.kind == DumpClass::kInteger) return IntegerIsZero(a, i);
  return false;
}

void PutIntegerValue(DumpWriter* w, const DumpArray& a, int64_t i, bool suffix) {
  char text[kNumberTextSize];
  int32_t length = 0;
  FormatDecimalInt64(text, &length, IntegerAt(a, i),
                     {.isUnsigned = a.isUnsigned && a.integerSize == 8}, kNumberTextSize);
  PutAscii(w, text, length);
  if (suffix) PutAscii(w, IntegerClassName(a.integerSize, a.isUnsigned));
}

// Whether a 64-bit element survives a trip through a double.
bool IntegerIsExactDouble(const DumpArray& a, int64_t i) {
  const int64_t v = IntegerAt(a, i);
  if (a.integerSize < 8) return true;
  if (a.isUnsigned) return static_cast<uint64_t>(v) <= (uint64_t{1} << 53);
  return v >= -(int64_t{1} << 53) && v <= (int64_t{1} << 53);
}

void PutRunCount(DumpWriter* w, const char* function, int64_t n) {
  PutAscii(w, function);
  PutInt(w, n);
  PutUnit(w, ')');
}

// Writes the element at i (row r, column c) or a run starting there;
// returns the number of elements written.
int64_t PutElementOrRun(DumpWriter* w, const DumpArray& a, int64_t i, int64_t remaining,
                        bool scalar, int32_t precision) {
  const bool single = a.kind == DumpClass::kSingle;
  const bool complex = a.imaginary != nullptr;
  if (a.kind == DumpClass::kLogical) {
    const uint8_t* bytes = static_cast<const uint8_t*>(a.real);
    const bool value = bytes[i] != 0;
    int64_t n = 1;
    while (n < remaining && (bytes[i + n] != 0) == value) ++n;
    PutAscii(w, value ? "true" : "false");
    if (n >= 2) {
      PutAscii(w, "(1,");
      PutInt(w, n);
      PutUnit(w, ')');
    }
    return n;
  }

  // Zeros.
  if (a.kind == DumpClass::kInteger || complex) {
    int64_t n = 0;
    while (n < remaining && ElementIsZero(a, i + n)) ++n;
    if (n >= kLongRun) {
      PutRunCount(w, "zeros(1,", n);
      return n;
    }
  }

  if (IsFloatClass(a) && !complex) {
    const double v = RealAt(a, i);
    if (remaining >= kEqualRunRemaining) {
      int64_t n = 1;
      while (n < remaining && RealAt(a, i + n) == v) ++n;
      if (n >= kLongRun || (n >= kShortRun && v != 1.0)) {
        if (v == 0.0) {
          PutRunCount(w, "zeros(1,", n);
        } else if (v == 1.0) {
          PutRunCount(w, "ones(1,", n);
        } else {
          PutReal(w, v, single, precision);
          PutUnit(w, '*');
          PutRunCount(w, "ones(1,", n);
        }
        return n;
      }
    }
    // Rising runs of whole numbers only: their ranges are exact, so the
    // text rebuilds the very same elements.
    const double wholeLimit = single ? kSingleWholeLimit : kDoubleWholeLimit;
    if (remaining >= kShortRun && std::fabs(v) < wholeLimit && v == std::floor(v)) {
      int64_t n = 1;
      while (n < remaining && RealAt(a, i + n) == v + static_cast<double>(n) &&
             std::fabs(v + static_cast<double>(n)) < wholeLimit) {
        ++n;
      }
      if (n >= kShortRun) {
        PutReal(w, v, single, precision);
        PutUnit(w, ':');
        PutReal(w, RealAt(a, i + n - 1), single, precision);
        return n;
      }
    }
    PutReal(w, v, single, precision);
    return 1;
  }

  if (complex) {
    PutComplex(w, RealAt(a, i), ImagAt(a, i), single, precision);
    return 1;
  }

  // Integers: runs of equal values.
  const bool suffix = scalar || a.integerSize == 8;
  const int64_t v = IntegerAt(a, i);
  int64_t n = 1;
  while (n < remaining && IntegerAt(a, i + n) == v) ++n;
  if (n >= kLongRun && IntegerIsExactDouble(a, i)) {
    if (v != 1) {
      PutIntegerValue(w, a, i, suffix);
      PutUnit(w, '*');
    }
    PutRunCount(w, "ones(1,", n);
    return n;
  }
  PutIntegerValue(w, a, i, suffix);
  return 1;
}

void PutCharArray(DumpWriter* w, const DumpArray& a, bool oneLine) {
  const uint16_t* units = static_cast<const uint16_t*>(a.real);
  if (a.rows <= 0) {
    PutAscii(w, "''");
    return;
  }
  const bool bracket = a.rows > 1 || a.cols > kDumpLiteralUnits;
  if (bracket) PutUnit(w, '[');
  for (int32_t r = 0; r < a.rows && w->failure == kOk; ++r) {
    PutCharLiteral(w, units + int64_t{r} * a.cols, a.cols);
    if (r + 1 < a.rows) {
      if (oneLine) {
        PutAscii(w, "; ");
      } else {
        NewLine(w);
      }
    }
    PollBetweenLines(w);
  }
  if (bracket) PutUnit(w, ']');
}

// The array itself, without name.
void PutArray(DumpWriter* w, const DumpArray& a, bool oneLine, int32_t precision) {
  if (a.kind == DumpClass::kChar) {
    PutCharArray(w, a, oneLine);
    return;
  }
  const int64_t count = int64_t{a.rows} * a.cols;
  const bool scalar = a.rows == 1 && a.cols == 1;
  const bool empty = count == 0;
  const char* prefix = nullptr;
  char prefixText[16] = {};
  if (!scalar) {
    if (a.kind == DumpClass::kSingle) {
      prefix = "single(";
    } else if (a.kind == DumpClass::kInteger && (a.integerSize < 8 || empty)) {
      int32_t at = 0;
      AppendText(prefixText, &at, IntegerClassName(a.integerSize, a.isUnsigned),
                 sizeof prefixText);
      AppendText(prefixText, &at, "(", sizeof prefixText);
      prefix = prefixText;
    } else if (a.kind == DumpClass::kLogical && a.rows == 0 && a.cols == 0) {
      prefix = "logical(";
    }
  }
  // A complex single scalar has no literal suffix form.
  const bool wrapScalarSingle = scalar && a.kind == DumpClass::kSingle && a.imaginary != nullptr;
  if (wrapScalarSingle) PutAscii(w, "single(");
  if (prefix != nullptr) PutAscii(w, prefix);
  if (!scalar) PutUnit(w, '[');
  // An empty array has no rows to write, whatever its shape.
  const int32_t rows = empty ? 0 : a.rows;
  for (int32_t r = 0; r < rows && w->failure == kOk; ++r) {
    int64_t c = 0;
    while (c < a.cols && w->failure == kOk) {
      if (!Room(w, kElementRoom)) return;
      c += PutElementOrRun(w, a, int64_t{r} * a.cols + c, a.cols - c, scalar, precision);
      if (c < a.cols) {
        PutUnit(w, ',');
        if (!oneLine && w->column > kMaxLineLength) {
          PutAscii(w, "...");
          NewLine(w);
        }
      }
    }
    if (r + 1 < rows) {
      if (oneLine) {
        PutAscii(w, "; ");
      } else {
        NewLine(w);
      }
    }
    PollBetweenLines(w);
  }
  if (!scalar) PutUnit(w, ']');
  if (prefix != nullptr) PutUnit(w, ')');
  if (wrapScalarSingle) {
    PutUnit(w, ')');
  } else if (scalar && a.kind == DumpClass::kSingle) {
    PutAscii(w, "single");
  }
}

void PutNameAssignment(DumpWriter* w, const DumpOptions& options) {
  if (options.name == nullptr) return;
  PutUtf8(w, options.name, options.nameLength);
  PutAscii(w, " = ");
}

void PutNameEnd(DumpWriter* w, const DumpOptions& options) {
  if (options.name == nullptr) return;
  PutUnit(w, ';');
  NewLine(w);
}

// Sets up a writer for a target; false when there is nothing to write to.
bool OpenWriter(EngineContext* ctx, const DumpTarget& target, DumpWriter* w) {
  w->ctx = ctx;
  if (target.buffer != nullptr) {
    w->fd = -1;
    w->units = target.buffer;
    w->capacity = target.capacity;
    w->position = target.position;
    return true;
  }
  if (target.fd < 0) return false;
  w->fd = target.fd;
  w->units = w->chunk;
  w->capacity = kChunkUnits;
  w->position = &w->chunkUsed;
  return true;
}

// The shape of the value on top as a DumpArray; false for values that are
// not numeric, char or logical arrays. N-d arrays come as one row with
// their dimensions.
bool ReadArrayValue(EngineContext* ctx, DumpArray* a, int32_t* ndims, int32_t* dims) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  *a = DumpArray{nullptr, nullptr, 0, 0, DumpClass::kDouble, 0, false};
  if (IsPlainMatrix(d.flags)) {
    double* re = nullptr;
    double* im = nullptr;
    if (GetRealMatrix(ctx, 0, &a->rows, &a->cols, &re, &im) != kOk) return false;
    a->real = re;
    a->imaginary = im;
    *ndims = 2;
    dims[0] = a->rows;
    dims[1] = a->cols;
    return true;
  }
  if (!IsTypedBlock(d.flags) || d.extra < kClassNumeric || d.extra > kClassLogical) return false;
  int32_t count = 0;
  if (d.extra == kClassNumeric) {
    double* re = nullptr;
    double* im = nullptr;
    float* sre = nullptr;
    float* sim = nullptr;
    if (GetDoubleArray(ctx, 0, ndims, dims, &count, &re, &im) == kOk) {
      a->real = re;
      a->imaginary = im;
    } else if (GetSingleArray(ctx, 0, ndims, dims, &count, &sre, &sim) == kOk) {
      a->kind = DumpClass::kSingle;
      a->real = sre;
      a->imaginary = sim;
    } else {
      void* data = nullptr;
      if (GetIntBlock(ctx, 0, ndims, dims, &count, &a->integerSize, &a->isUnsigned, &data) !=
          kOk) {
        return false;
      }
      a->kind = DumpClass::kInteger;
      a->real = data;
    }
  } else {
    void* data = nullptr;
    if (GetIntBlock(ctx, 0, ndims, dims, &count, nullptr, nullptr, &data) != kOk) return false;
    a->kind = d.extra == kClassChar ? DumpClass::kChar : DumpClass::kLogical;
    a->real = data;
  }
  if (*ndims <= 2) {
    a->rows = dims[0];
    a->cols = *ndims >= 2 ? dims[1] : 1;
  } else {
    a->rows = count > 0 ? 1 : 0;
    a->cols = count;
  }
  return true;
}

void PutDimensions(DumpWriter* w, int32_t ndims, const int32_t* dims) {
  PutUnit(w, '[');
  for (int32_t k = 0; k < ndims; ++k) {
    if (k > 0) PutUnit(w, ',');
    PutInt(w, dims[k]);
  }
  PutUnit(w, ']');
}

// The containers of the walk.
enum class LevelKind : uint8_t { kList, kCell, kStruct, kStructArray, kObject, kInline };

struct Level {
  LevelKind kind;
  int32_t count;     // elements to write
  int32_t written;   // elements written
  int64_t nextCell;  // data-stack cell of the next element record (or the captured value)
  int32_t classSymbol;
};

// The absolute cell index of an address on the data stack.
int64_t CellIndexOf(const EngineContext* ctx, const void* address) {
  return reinterpret_cast<const Cell*>(address) - ctx->dataBase;
}

const ListElementHeader* RecordAtCell(const EngineContext* ctx, int64_t cell) {
  return reinterpret_cast<const ListElementHeader*>(ctx->dataBase + cell);
}

// Struct arrays: an int32 row above the container lists the data-stack cell
// of each element record in the order of the struct2cell view, cell (k, i,
// j, ...) being field k of element (i, j, ...).
[[nodiscard]] int PushStructArrayOrder(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                       int32_t count, int32_t fields,
                                       const ListElementHeader* first) {
  const int64_t total = int64_t{count} * fields;
  const int32_t rowDims[2] = {1, static_cast<int32_t>(total * 2)};
  void* data = nullptr;
  if (total > INT32_MAX / 2) return kObjTooLarge;
  if (int rc = PushIntegerArray(ctx, 2, rowDims, 4, false, &data); rc != kOk) return rc;
  int32_t* order = static_cast<int32_t*>(data);
  int32_t* byRecord = order + total;
  const ListElementHeader* record = first;
  for (int64_t r = 0; r < total; ++r) {
    byRecord[r] = static_cast<int32_t>(CellIndexOf(ctx, record));
    record = reinterpret_cast<const ListElementHeader*>(
        reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells + record->cells);
  }
  // Cell view dims [fields, d1, d2, ...]: rows are fields, columns d1, and
  // pages run over d2, d3, ... with d2 fastest.
  const int64_t d1 = ndims >= 1 ? dims[0] : 1;
  const int64_t d2 = ndims >= 2 ? dims[1] : 1;
  for (int64_t t = 0; t < total; ++t) {
    const int64_t i = t % d1;
    const int64_t k = (t / d1) % fields;
    const int64_t page = t / (d1 * fields);
    const int64_t j = d2 > 0 ? page % d2 : 0;
    const int64_t structPage = d2 > 0 ? page / d2 : 0;
    // Element (i, j, page of the struct array) in its own storage order.
    const int64_t e = (structPage * d1 + i) * d2 + j;
    order[t] = byRecord[e * fields + k];
  }
  return kOk;
}

// The field names of the structure array at a depth, from its first element.
void PutStructArrayFieldNames(DumpWriter* w, EngineContext* ctx, int32_t depth) {
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  PutUnit(w, '{');
  if (GetListKindDimsArg(ctx, depth, kListModeAny, nullptr, nullptr, &count, &fields, &first) ==
          kOk &&
      count > 0) {
    const ListElementHeader* record = first;
    for (int32_t k = 0; k < fields; ++k) {
      const char* name = nullptr;
      int32_t length = 0;
      if (k > 0) PutUnit(w, ',');
      // Names are escaped like character data: a quote in a field name
      // must not end the literal.
      if (GetSymbolText(ctx, record->key, &name, &length) != kOk) length = 0;
      PutUtf8Literal(w, name, length);
      record = reinterpret_cast<const ListElementHeader*>(
          reinterpret_cast<const Cell*>(record) + kListRecordHeaderCells + record->cells);
    }
  }
  PutUnit(w, '}');
}

// Closes the innermost container and removes it (and its order row).
void CloseLevel(DumpWriter* w, EngineContext* ctx, const Level& level) {
  switch (level.kind) {
    case LevelKind::kList:
      PutUnit(w, '}');
      break;
    case LevelKind::kCell: {
      int32_t ndims = 0;
      int32_t dims[kMaxDims] = {};
      PutAscii(w, "},");
      if (GetListKindDimsArg(ctx, 0, kListModeAny, &ndims, dims, nullptr, nullptr, nullptr) ==
          kOk) {
        PutDimensions(w, ndims, dims);
      }
      PutUnit(w, ')');
      break;
    }
    case LevelKind::kStruct:
      PutUnit(w, ')');
      break;
    case LevelKind::kObject: {
      const char* name = nullptr;
      int32_t length = 0;
      PutAscii(w, "), ");
      if (GetSymbolText(ctx, level.classSymbol, &name, &length) != kOk) length = 0;
      PutUtf8Literal(w, name, length);
      PutUnit(w, ')');
      break;
    }
    case LevelKind::kStructArray: {
      // The order row lies above the container.
      DropValues(ctx, 0, 1);
      int32_t ndims = 0;
      int32_t dims[kMaxDims + 1] = {};
      int32_t fields = 0;
      PutAscii(w, "},");
      if (GetListKindDimsArg(ctx, 0, kListModeAny, &ndims, dims + 1, nullptr, &fields, nullptr) ==
          kOk) {
        dims[0] = fields;
        PutDimensions(w, ndims + 1, dims);
      }
      PutAscii(w, "),");
      PutStructArrayFieldNames(w, ctx, 0);
      PutUnit(w, ')');
      break;
    }
    case LevelKind::kInline:
      PutUnit(w, ')');
      break;
  }
  DropValues(ctx, 0, 1);
}

// Opens a container level for the list-kind value on top (which stays).
[[nodiscard]] int OpenListLevel(DumpWriter* w, EngineContext* ctx, Level* level) {
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  const int32_t kind = d.extra;
  if (kind == kListSequence) return kWrongType;
  const bool object = kind < kListPlain || kind > kListSequence;
  int32_t count = 0;
  int32_t fields = 0;
  ListElementHeader* first = nullptr;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  if (object) {
    if (int rc = GetListElements(ctx, 0, &count, &first); rc != kOk) return rc;
    *level = Level{LevelKind::kObject, count, 0, CellIndexOf(ctx, first), kind};
    PutAscii(w, "class(struct(");
    return kOk;
  }
  if (int rc = GetListKindDimsArg(ctx, 0, kListModeAny, &ndims, dims, &count, &fields, &first);
      rc != kOk) {
    return rc;
  }
  switch (kind) {
    case kListPlain:
      *level = Level{LevelKind::kList, count, 0, CellIndexOf(ctx, first), 0};
      PutUnit(w, '{');
      return kOk;
    case kListStruct:
      *level = Level{LevelKind::kStruct, fields, 0, CellIndexOf(ctx, first), 0};
      PutAscii(w, "struct(");
      return kOk;
    case kListCell:
      *level = Level{LevelKind::kCell, count, 0, CellIndexOf(ctx, first), 0};
      PutAscii(w, "reshape({");
      return kOk;
    default: {
      const int32_t perElement = fields > 0 ? fields : 0;
      const int64_t total = int64_t{count} * perElement;
      if (int rc = PushStructArrayOrder(ctx, ndims, dims, count, perElement, first); rc != kOk) {
        return rc;
      }
      *level = Level{LevelKind::kStructArray, static_cast<int32_t>(total), 0, 0, 0};
      PutAscii(w, "cell2struct(reshape({");
      return kOk;
    }
  }
}

// Pushes a copy of the next element of the innermost level (the container,
// and for a structure array its order row, are on top).
[[nodiscard]] int PushNextElement(EngineContext* ctx, Level* level) {
  int64_t cell = level->nextCell;
  if (level->kind == LevelKind::kStructArray) {
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
        rc != kOk) {
      return rc;
    }
    cell = static_cast<const int32_t*>(data)[level->written];
  }
  const ListElementHeader* record = RecordAtCell(ctx, cell);
  const int32_t cells = record->cells;
  if (int rc = PushSavedValue(ctx, ctx->dataBase + cell); rc != kOk) return rc;
  level->nextCell = cell + kListRecordHeaderCells + cells;
  ++level->written;
  return kOk;
}

// A library class's value on top: its "+wdump" or "+dump" hook writes it
// and pops it. 45 without a hook.
[[nodiscard]] int PutLibraryValue(DumpWriter* w, EngineContext* ctx, int32_t classId) {
  const LibraryFunctionRecord* record =
      FindLibraryFunctionRecord(ctx, kWideDumpHookName, nullptr, classId, nullptr);
  const bool wide = record != nullptr && record->function != nullptr;
  if (!wide) record = FindLibraryFunctionRecord(ctx, kByteDumpHookName, nullptr, classId, nullptr);
  if (record == nullptr || record->function == nullptr) return kWrongType;
  const uintptr_t userData = RecordSelector(ctx, record);
  auto call = [&](uint8_t* buffer, int32_t capacity, int32_t* written) {
    ctx->currentLibraryClassId = classId;
    const int32_t valueTop = ctx->descTop;
    int rc = kOk;
    if (wide) {
      const auto hook = reinterpret_cast<WideDumpHook>(reinterpret_cast<void (*)()>(record->function));
      rc = hook(ctx, reinterpret_cast<uint16_t*>(buffer), capacity, written, userData);
    } else {
      const auto hook = reinterpret_cast<ByteDumpHook>(reinterpret_cast<void (*)()>(record->function));
      rc = hook(ctx, reinterpret_cast<char*>(buffer), capacity, written, userData);
    }
    // A hook that left its value is tidied up after.
    if (rc == kOk && ctx->descTop == valueTop) DropValues(ctx, 0, 1);
    if (*written < 0) *written = 0;
    if (*written > capacity) *written = capacity;
    return rc;
  };

  int32_t written = 0;
  if (BufferMode(*w)) {
    uint16_t* start = w->units + *w->position;
    const int32_t room = w->capacity - *w->position;
    if (int rc = call(reinterpret_cast<uint8_t*>(start), room, &written); rc != kOk) return rc;
    if (!wide) {
      // Byte i lies below unit i: widening from the last byte down is safe.
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(start);
      for (int32_t i = written - 1; i >= 0; --i) start[i] = bytes[i];
    }
    for (int32_t i = 0; i < written; ++i) {
      w->column = start[i] == '\n' ? 0 : w->column + 1;
    }
    *w->position += written;
    return kOk;
  }
  // On a descriptor the hook writes into a scratch block below its value.
  Flush(w);
  int32_t freeBytes = 0;
  GetFreeDataSpace(ctx, &freeBytes, nullptr);
  uint8_t* scratch = nullptr;
  if (int rc = PushByteBlock(ctx, kClassScratch, freeBytes / 4, &scratch); rc != kOk) return rc;
  RollValues(ctx, 2, 1);
  scratch = reinterpret_cast<uint8_t*>(DataAt(ctx, 1));
  const int32_t capacity = wide ? freeBytes / 8 : freeBytes / 4;
  if (int rc = call(scratch, capacity, &written); rc != kOk) return rc;
  for (int32_t i = 0; i < written; ++i) {
    PutUnit(w, wide ? reinterpret_cast<const uint16_t*>(scratch)[i] : scratch[i]);
  }
  DropValues(ctx, 0, 1);
  return kOk;
}

// Writes the value on top. A leaf is written and popped; a container opens
// a level and stays (*opened is set).
[[nodiscard]] int PutValueOrOpen(DumpWriter* w, EngineContext* ctx, int32_t precision,
                                 bool oneLine, Level* level, bool* opened) {
  *opened = false;
  if (!Room(w, kElementRoom)) return w->failure;
  const ValueDescriptor d = *DescriptorAt(ctx, 0);
  if (IsListKind(d.flags)) {
    if (int rc = OpenListLevel(w, ctx, level); rc != kOk) return rc;
    *opened = true;
    return kOk;
  }
  if (IsTypedBlock(d.flags) && d.extra == kClassInline) {
    const char* text = nullptr;
    int32_t length = 0;
    Cell* captured = nullptr;
    if (int rc = GetInlineFunctionParts(ctx, 0, nullptr, &text, &length, &captured); rc != kOk) {
      return rc;
    }
    PutAscii(w, "inline(");
    PutUtf8Literal(w, text, length);
    if (captured == nullptr) {
      PutUnit(w, ')');
      DropValues(ctx, 0, 1);
      return kOk;
    }
    PutUnit(w, ',');
    *level = Level{LevelKind::kInline, 1, 0, CellIndexOf(ctx, captured), 0};
    *opened = true;
    return kOk;
  }
  if (IsTypedBlock(d.flags) && d.extra == kClassFunctionRef) {
    // A 16-bit name length, a 16-bit library index, then the name.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(DataAt(ctx, 0));
    const int64_t size = int64_t{d.cells} * 8;
    uint16_t length = 0;
    if (size >= 4) std::memcpy(&length, bytes, 2);
    const int64_t shown = length < size - 4 ? length : (size >= 4 ? size - 4 : 0);
    const char* name = reinterpret_cast<const char*>(bytes + 4);
    bool plain = shown > 0;
    for (int64_t i = 0; i < shown && plain; ++i) {
      const char c = name[i];
      plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':' || c == '.';
    }
    if (plain) {
      PutUnit(w, '@');
      PutUtf8(w, name, static_cast<int32_t>(shown));
    } else {
      // A name that is no plain identifier is written as data, never as code.
      PutAscii(w, "str2fun(");
      PutUtf8Literal(w, name, static_cast<int32_t>(shown));
      PutUnit(w, ')');
    }
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (IsTypedBlock(d.flags) && d.extra >= kClassFirstLibrary) {
    return PutLibraryValue(w, ctx, d.extra);
  }
  DumpArray a{};
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  if (!ReadArrayValue(ctx, &a, &ndims, dims)) return kWrongType;
  if (ndims > 2) {
    PutAscii(w, "reshape(");
    PutArray(w, a, oneLine, precision);
    PutUnit(w, ',');
    PutDimensions(w, ndims, dims);
    PutUnit(w, ')');
  } else {
    PutArray(w, a, oneLine, precision);
  }
  DropValues(ctx, 0, 1);
  return kOk;
}

// One range of element records still to look at in the nesting check.
struct NestingRange {
  int64_t next;  // data-stack cells
  int64_t end;
  bool copied;   // an inline function copied to the top owns the range
};

// Before anything is written: containers (and inline functions with
// captured values) nested more than kMaxDumpNesting deep fail with 189.
[[nodiscard]] int CheckNesting(EngineContext* ctx) {
  NestingRange ranges[kMaxDumpNesting];
  int32_t depth = 0;
  int rc = kOk;
  // Opens the range of the value whose descriptor is d and whose data begin
  // at `cell`; an inline function's captured value is its one element.
  auto open = [&](const ValueDescriptor& d, int64_t cell, bool onTop) -> int {
    if (IsListKind(d.flags)) {
      if (depth == kMaxDumpNesting) return kTooManyNestedPar;
      ranges[depth++] = NestingRange{cell, cell + d.cells, false};
      return kOk;
    }
    if (!IsTypedBlock(d.flags) || d.extra != kClassInline) return kOk;
    // The parts of an inline function are read from a copy on top.
    if (!onTop) {
      if (int pushed = PushSavedValue(ctx, ctx->dataBase + cell - kListRecordHeaderCells);
          pushed != kOk) {
        return pushed;
      }
    }
    Cell* captured = nullptr;
    if (GetInlineFunctionParts(ctx, 0, nullptr, nullptr, nullptr, &captured) != kOk ||
        captured == nullptr) {
      if (!onTop) DropValues(ctx, 0, 1);
      return kOk;
    }
    if (depth == kMaxDumpNesting) {
      if (!onTop) DropValues(ctx, 0, 1);
      return kTooManyNestedPar;
    }
    const int64_t at = CellIndexOf(ctx, captured);
    const ListElementHeader* header = RecordAtCell(ctx, at);
    ranges[depth++] = NestingRange{at, at + kListRecordHeaderCells + header->cells, !onTop};
    return kOk;
  };
  rc = open(*DescriptorAt(ctx, 0), DataIndexAt(ctx, 0), true);
  while (rc == kOk && depth > 0) {
    NestingRange& range = ranges[depth - 1];
    if (range.next >= range.end) {
      if (range.copied) DropValues(ctx, 0, 1);
      --depth;
      continue;
    }
    const ListElementHeader* record = RecordAtCell(ctx, range.next);
    const ValueDescriptor d{record->flags, record->cells, record->extra};
    const int64_t data = range.next + kListRecordHeaderCells;
    range.next = data + (record->cells > 0 ? record->cells : 0);
    rc = open(d, data, false);
  }
  // On failure the copies still on top are removed.
  while (depth > 0) {
    if (ranges[depth - 1].copied) DropValues(ctx, 0, 1);
    --depth;
  }
  return rc;
}

// The walk over the value on top.
[[nodiscard]] int WalkValue(DumpWriter* w, EngineContext* ctx, const DumpOptions& options) {
  Level levels[kMaxDumpNesting];
  int32_t depth = 0;
  bool pending = true;
  for (;;) {
    if (pending) {
      Level level{};
      bool opened = false;
      if (int rc = PutValueOrOpen(w, ctx, options.precision, options.oneLine, &level, &opened);
          rc != kOk) {
        return rc;
      }
      if (w->failure != kOk) return w->failure;
      if (opened) {
        if (depth == kMaxDumpNesting) return kTooManyNestedPar;
        levels[depth++] = level;
      }
      pending = false;
    }
    while (depth > 0 && !pending) {
      Level& level = levels[depth - 1];
      if (level.written >= level.count) {
        CloseLevel(w, ctx, level);
        --depth;
        continue;
      }
      if (level.written > 0) {
        if (options.oneLine) {
          PutAscii(w, ", ");
        } else {
          PutAscii(w, ", ...");
          NewLine(w);
        }
        PollBetweenLines(w);
      }
      if (level.kind == LevelKind::kStruct || level.kind == LevelKind::kObject) {
        const char* name = nullptr;
        int32_t length = 0;
        if (GetSymbolText(ctx, RecordAtCell(ctx, level.nextCell)->key, &name, &length) != kOk) {
          length = 0;
        }
        PutUtf8Literal(w, name, length);
        PutUnit(w, ',');
      }
      if (w->failure != kOk) return w->failure;
      if (int rc = PushNextElement(ctx, &level); rc != kOk) return rc;
      pending = true;
    }
    if (!pending) return w->failure;
  }
}

}  // namespace

int DumpArrayAsSource(EngineContext* ctx, const DumpTarget& target, const DumpOptions& options,
                      const DumpArray& array) {
  DumpWriter w{};
  if (!OpenWriter(ctx, target, &w)) return kOk;
  if (BufferMode(w) && w.capacity < kMinDumpBufferUnits) return kDataOverflow;
  if (!BufferMode(w)) (void)FdSetBuffering(ctx, w.fd, kBufferingHold);
  PutNameAssignment(&w, options);
  PutArray(&w, array, options.oneLine, options.precision);
  PutNameEnd(&w, options);
  Flush(&w);
  if (!BufferMode(w)) (void)FdSetBuffering(ctx, w.fd, kBufferingRelease);
  return w.failure;
}

int DumpValueAsSource(EngineContext* ctx, const DumpTarget& target, const DumpOptions& options) {
  DumpWriter w{};
  if (!OpenWriter(ctx, target, &w)) return kBadFileID;
  if (BufferMode(w)) {
    *w.position = 0;
    if (w.capacity < kMinDumpBufferUnits) return kDataOverflow;
  }
  if (int rc = CheckNesting(ctx); rc != kOk) return rc;
  if (!BufferMode(w)) (void)FdSetBuffering(ctx, w.fd, kBufferingHold);
  PutNameAssignment(&w, options);
  int rc = WalkValue(&w, ctx, options);
  if (rc == kOk) PutNameEnd(&w, options);
  Flush(&w);
  if (rc == kOk) rc = w.failure;
  if (!BufferMode(w)) (void)FdSetBuffering(ctx, w.fd, kBufferingRelease);
  return rc;
}

int DumpvarFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  if (nargin < 1 || nargin > 3) return kTooFewArgin;
  if (nargin == 3 && nargout >= 1) return kTooManyArgout;
  // The room of the undefined result, taken before the text is written: a
  // call that stops for growth after writing would write it again.
  if (int rc = nargout < 0 ? RoomForPush(ctx, 0) : kOk; rc != kOk) return rc;
  int32_t fd = kStdoutFd;
  if (nargin == 3) {
    int rc = GetIntScalarArg(ctx, 2, false, &fd);
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != kOk) return rc;
    if (fd < 0) return kBadFileID;
    if (rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  }
  char* name = nullptr;
  int32_t nameLength = -1;
  if (nargin >= 2) {
    if (!IsCharArg(ctx, 1)) return kWrongTypeRetry;
    if (int rc = GetNameStringArg(ctx, 1, &name, &nameLength); rc != kOk) return rc;
  }
  const DumpOptions options{name, nameLength, false, kDumpPrecision};
  if (nargout >= 1) {
    // The text buffer goes above the arguments, and the walk takes a copy of
    // the value above it: a text too long for the buffer leaves the
    // arguments as they came, so the run after the growth dumps the value
    // again rather than what the buffer held. One unit per 8 free bytes
    // leaves the rest for the copy and the walk's own.
    const int32_t mark = DescriptorStackTop(ctx);
    int32_t freeBytes = 0;
    GetFreeDataSpace(ctx, &freeBytes, nullptr);
    int32_t capacity = freeBytes / 8;
    uint16_t* buffer = nullptr;
    if (int rc = PushWideTextBuffer(ctx, &capacity, &buffer); rc != kOk) return rc;
    if (int rc = CopyValuesToTop(ctx, 1, 1); rc != kOk) {
      DropValuesSince(ctx, mark);
      return rc;
    }
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, 1, nullptr, nullptr, &capacity, nullptr, nullptr, &data);
        rc != kOk) {
      DropValuesSince(ctx, mark);
      return rc;
    }
    int32_t position = 0;
    const DumpTarget target{static_cast<uint16_t*>(data), capacity, &position, -1};
    if (int rc = DumpValueAsSource(ctx, target, options); rc != kOk) {
      DropValuesSince(ctx, mark);
      return rc;
    }
    (void)FinishWideTextBuffer(ctx, position);
    DropValues(ctx, 1, nargin);
    return kOk;
  }
  const DumpTarget target{nullptr, 0, nullptr, fd};
  if (int rc = DumpValueAsSource(ctx, target, options); rc != kOk) return rc;
  DropValues(ctx, 0, nargin - 1);
  return nargout < 0 ? PushUndefinedValue(ctx) : kOk;
}

}  // namespace qel
