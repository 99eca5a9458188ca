// The stream built-ins over the descriptor layer. Reads that cannot finish
// yet leave a token with their progress above their buffer and ask to be
// run again; binary data are laid out least significant byte first unless a
// precision asks for the other order.
#include "text/stream_builtins.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/table_checks.h"
#include "engine/value/text_encoding.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "text/descriptors.h"
#include "text/sandbox_descriptors.h"

namespace qel {
namespace {

static_assert(std::endian::native == std::endian::little,
              "elements are laid out least significant byte first as they lie in memory");

// The twelve element kinds; each appears in three forms in the table.
struct PrecisionBase {
  const char* name;
  int32_t size;
  bool isUnsigned;
  bool isChar;
  bool isFloat;
};
inline constexpr PrecisionBase kPrecisionBases[] = {
    {"int8", 1, false, false, false},   {"int16", 2, false, false, false},
    {"int32", 4, false, false, false},  {"int64", 8, false, false, false},
    {"uint8", 1, true, false, false},   {"uint16", 2, true, false, false},
    {"uint32", 4, true, false, false},  {"uint64", 8, true, false, false},
    {"char", 1, false, true, false},    {"uchar", 1, true, true, false},
    {"single", 4, false, false, true},  {"double", 8, false, false, true},
};
inline constexpr int32_t kPrecisionBaseCount = 12;
static_assert(sizeof(kPrecisionBases) / sizeof(kPrecisionBases[0]) == kPrecisionBaseCount);

// Each base name plain, with ";l" (least significant byte first, as plain)
// and with ";b" (most significant byte first).
inline constexpr int32_t kPrecisionFormCount = 3;
inline constexpr int32_t kPrecisionCount = kPrecisionBaseCount * kPrecisionFormCount;
inline constexpr int32_t kMaxPrecisionName = 11;  // the name field holds 11 characters and NUL
// The text of a precision argument, '*' included.
inline constexpr int32_t kMaxPrecisionArgument = 11;

consteval std::array<PrecisionSpec, kPrecisionCount> BuildPrecisionTable() {
  std::array<PrecisionSpec, kPrecisionCount> table{};
  const char* suffixes[kPrecisionFormCount] = {"", ";l", ";b"};
  int32_t k = 0;
  for (int32_t form = 0; form < kPrecisionFormCount; ++form) {
    for (const PrecisionBase& base : kPrecisionBases) {
      PrecisionSpec& row = table[k++];
      int32_t at = 0;
      for (const char* c = base.name; *c != '\0'; ++c) row.name[at++] = *c;
      for (const char* c = suffixes[form]; *c != '\0'; ++c) row.name[at++] = *c;
      if (at > kMaxPrecisionName) throw "precision name too long";
      row.size = base.size;
      row.isUnsigned = base.isUnsigned;
      row.swap = form == 2 && base.size > 1;
      row.isChar = base.isChar;
      row.isFloat = base.isFloat;
    }
  }
  return table;
}
inline constexpr std::array<PrecisionSpec, kPrecisionCount> kPrecisionTable = BuildPrecisionTable();

static_assert(KeysUnique(kPrecisionTable, [](const PrecisionSpec& r) { return r.name; }),
              "one row per precision name");
static_assert(kPrecisionTable[kPrecisionCount - 1].swap, "\"double;b\" swaps");

// Without a precision argument the elements are unsigned bytes.
inline constexpr Precision kDefaultPrecision{1, true, false, false, false, false};

// Limits of the element count and byte count of a binary transfer: byte
// counts travel as 32-bit lengths.
inline constexpr int64_t kMaxTransferBytes = INT32_MAX;
// The largest element a read's result takes (a double).
inline constexpr int64_t kResultElementBytes = 8;

// The first character of an fseek origin and its request.
struct SeekOrigin {
  char letter;
  int32_t request;
};
inline constexpr SeekOrigin kSeekOrigins[] = {
    {'b', kIoSeekStart},    // "bof"
    {'c', kIoSeekCurrent},  // "cof"
    {'e', kIoSeekEnd},      // "eof"
};

int32_t TruncateToInt32OrMax(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The size argument of fread and sread.
struct SizeRequest {
  bool all = true;     // all the data
  int32_t rows = 0;    // when not all
  int32_t cols = 1;
  bool colsGiven = false;
};

// Reads the plain double matrix at `depth` as a size. 45, 21.
[[nodiscard]] int ReadSizeArg(EngineContext* ctx, int32_t depth, SizeRequest* size) {
  int32_t rows = 0;
  int32_t cols = 0;
  double* re = nullptr;
  if (int rc = GetRealMatrix(ctx, depth, &rows, &cols, &re, nullptr); rc != kOk) {
    return kWrongType;
  }
  const int64_t count = int64_t{rows} * cols;
  if (count > 2) return kBadSize;
  *size = SizeRequest{};
  if (count == 0) return kOk;
  const double r = re[0];
  // A negative or NaN row count, or one that is not finite, asks for all.
  if (std::isfinite(r) && r >= 0.0) {
    size->all = false;
    size->rows = TruncateToInt32OrMax(r);
  }
  if (count == 2) {
    const double c = re[1];
    if (std::isfinite(c) && c >= 0.0) {
      size->cols = TruncateToInt32OrMax(c);
      size->colsGiven = true;
    }
  }
  return kOk;
}

// Pushes a rows x cols array of the precision's own type and returns its
// first element (null when it has none).
[[nodiscard]] int PushElementArray(EngineContext* ctx, const Precision& p, int32_t rows,
                                   int32_t cols, uint8_t** data) {
  const int32_t dims[2] = {rows, cols};
  *data = nullptr;
  if (p.isFloat && p.size == 8) {
    double* re = nullptr;
    if (int rc = PushNdDoubleArray(ctx, 2, dims, &re, nullptr); rc != kOk) return rc;
    *data = reinterpret_cast<uint8_t*>(re);
    return kOk;
  }
  if (p.isFloat) {
    float* re = nullptr;
    if (int rc = PushNdSingleArray(ctx, 2, dims, &re, nullptr); rc != kOk) return rc;
    *data = reinterpret_cast<uint8_t*>(re);
    return kOk;
  }
  void* elements = nullptr;
  if (int rc = PushIntegerArray(ctx, 2, dims, p.size, p.isUnsigned, &elements); rc != kOk) {
    return rc;
  }
  *data = static_cast<uint8_t*>(elements);
  return kOk;
}

// Reverses the bytes of each of `count` elements of `size` bytes.
void SwapElementBytes(uint8_t* data, int64_t count, int32_t size) {
  if (size <= 1 || data == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* e = data + i * size;
    for (int32_t a = 0, b = size - 1; a < b; ++a, --b) {
      const uint8_t t = e[a];
      e[a] = e[b];
      e[b] = t;
    }
  }
}

// The end of a binary read: the result on top holds rows x cols elements of
// the precision's type. Swaps their bytes, gives them their final type and
// adds the count output.
[[nodiscard]] int FinishBinaryRead(EngineContext* ctx, const Precision& p, bool colsGiven,
                                   int32_t rows, int32_t cols, int32_t nout) {
  const int64_t count = int64_t{rows} * cols;
  if (p.swap && count > 0) {
    uint8_t* data = nullptr;
    if (p.isFloat) {
      double* re = nullptr;
      float* sre = nullptr;
      if (p.size == 8 && GetDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, nullptr) == kOk) {
        data = reinterpret_cast<uint8_t*>(re);
      } else if (GetSingleArray(ctx, 0, nullptr, nullptr, nullptr, &sre, nullptr) == kOk) {
        data = reinterpret_cast<uint8_t*>(sre);
      }
    } else {
      void* elements = nullptr;
      if (GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &elements) == kOk) {
        data = static_cast<uint8_t*>(elements);
      }
    }
    SwapElementBytes(data, count, p.size);
  }
  if (p.keepType && p.isChar) {
    // Bytes become code units 0-255; without a column count a row.
    void* elements = nullptr;
    if (count > 0) {
      if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &elements);
          rc != kOk) {
        return rc;
      }
    }
    const int32_t dims[2] = {colsGiven ? rows : 1, colsGiven ? cols : static_cast<int32_t>(count)};
    uint16_t* units = nullptr;
    if (int rc = PushCharArray(ctx, 2, dims, &units); rc != kOk) return rc;
    const uint8_t* bytes = static_cast<const uint8_t*>(elements);
    for (int64_t i = 0; i < count; ++i) units[i] = bytes[i];
    DropValues(ctx, 1, 1);
  } else if (!p.keepType && !(p.isFloat && p.size == 8)) {
    if (int rc = ConvertArgToFloatClass(ctx, 0, false, nullptr); rc != kOk) return rc;
  }
  if (nout == 0) {
    DropValues(ctx, 0, 1);
    return kOk;
  }
  if (nout >= 2) {
    if (int rc = PushRealScalar(ctx, static_cast<double>(count)); rc != kOk) return rc;
    RollValues(ctx, 2, 1);
  }
  return kOk;
}

// Pushes the empty result of a read that asks for no elements.
[[nodiscard]] int PushEmptyReadResult(EngineContext* ctx, int32_t nout) {
  if (nout >= 2) {
    if (int rc = PushRealScalar(ctx, 0.0); rc != kOk) return rc;
  }
  if (nout == 0) return kOk;
  return PushEmptyMatrix(ctx);
}

// ReadBinaryFromFd's work, from the descriptor's position: reads into a new
// result array, which then replaces the arguments. *taken counts the bytes
// the descriptor gave and kept (the last of them when the read fails).
[[nodiscard]] int ReadBinaryFromFdAt(EngineContext* ctx, int32_t fd, const Precision& p,
                                     const SizeRequest& size, int32_t nin, int32_t nout,
                                     int32_t* taken) {
  const int32_t cols = size.cols;
  const int64_t elementBytes = int64_t{p.size} * cols;
  uint8_t* data = nullptr;
  if (int rc = PushElementArray(ctx, p, size.all ? 1 : size.rows, cols, &data); rc != kOk) {
    return rc;
  }
  int64_t want = size.all ? 0 : int64_t{size.rows} * elementBytes;
  if (size.all) {
    // All the data: every free byte from the result's data on.
    const uint8_t* end = reinterpret_cast<const uint8_t*>(ctx->dataBase + ctx->dataCapacity);
    want = end - data;
  }
  if (want > kMaxTransferBytes) {
    if (!size.all) {
      DropValues(ctx, 0, 1);
      return kObjTooLarge;
    }
    want = kMaxTransferBytes;
  }
  (void)FdIoControl(ctx, fd, kIoAnnounceRaw, 0, nullptr, nullptr);
  int32_t got = 0;
  int rc = FdRead(ctx, fd, data, static_cast<int32_t>(want), false, &got);
  *taken = got;
  const bool atEnd = rc == kEof;
  // The end of the file after some bytes ends the read; at its start the
  // read fails, whatever was asked for.
  if (rc == kYield || (rc == kEof && got > 0)) rc = kOk;
  if (rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  if (size.all && got >= want) {
    DropValues(ctx, 0, 1);
    // Room for twice the bytes read and their result, so that one growth
    // serves all but the largest files.
    const int64_t elements = int64_t{got} / p.size;
    return NoteGrowthNeed(ctx, (2 * int64_t{got} + 2 * elements * kResultElementBytes) / 8 + 1,
                          kDataOverflow);
  }
  // Whole rows only; the array is pushed again over the same data, keeping
  // the last data cell that a fresh array clears.
  const int32_t rows = static_cast<int32_t>(got / elementBytes);
  const int64_t keptBytes = int64_t{rows} * elementBytes;
  if (got > keptBytes) {
    // The bytes of a part row go back to the descriptor, where the next
    // read finds them. A file that ends before one whole row holds no
    // result for this size: the read fails there as at the end, and the
    // bytes stay for a read of another size.
    bool ended = atEnd;
    if (rows == 0 && !ended) {
      // A provider may end the file only at the read after the last bytes.
      (void)FdIoControl(ctx, fd, kIoEndOfFile, 0, nullptr, &ended);
    }
    if (rows == 0 && ended) {
      DropValues(ctx, 0, 1);
      return kEof;
    }
    if (FdIoControl(ctx, fd, kIoSeekCurrent, static_cast<int32_t>(keptBytes - got), nullptr,
                    nullptr) == kOk) {
      *taken = static_cast<int32_t>(keptBytes);
    }
  }
  Cell lastCell = 0;
  const int64_t lastCellIndex = keptBytes > 0 ? (keptBytes - 1) / 8 : 0;
  if (keptBytes > 0) std::memcpy(&lastCell, data + lastCellIndex * 8, sizeof lastCell);
  DropValues(ctx, 0, 1);
  uint8_t* again = nullptr;
  if (rc = PushElementArray(ctx, p, rows, cols, &again); rc != kOk) return rc;
  if (keptBytes > 0) {
    if (again != data) return kIllegal;  // the layout of a 2-D array does not depend on its rows
    std::memcpy(again + lastCellIndex * 8, &lastCell, sizeof lastCell);
  }
  if (rc = FinishBinaryRead(ctx, p, size.colsGiven, rows, cols, nout); rc != kOk) return rc;
  DropValues(ctx, nout == 0 ? 0 : nout >= 2 ? 2 : 1, nin);
  return kOk;
}

// fread over its `nin` arguments: reads from fd into a new result array,
// which then replaces them. A failed read leaves the arguments as they came,
// so that a read that waits for its input (502, 503) runs again over them.
[[nodiscard]] int ReadBinaryFromFd(EngineContext* ctx, int32_t fd, const Precision& p,
                                   const SizeRequest& size, int32_t nin, int32_t nout) {
  // The bytes a read takes cannot be read again: a read that ends in a
  // failure puts the descriptor back where it began, so that the run after
  // the block has grown reads the same bytes. A descriptor that cannot
  // tell its position (a pipe) steps back over the bytes it gave, which its
  // provider keeps for that; one that cannot do that either (the console)
  // keeps what it gave.
  int32_t start = -1;
  if (FdIoControl(ctx, fd, kIoTell, 0, &start, nullptr) != kOk) start = -1;
  const int32_t argsTop = ctx->descTop;
  int32_t taken = 0;
  const int rc = ReadBinaryFromFdAt(ctx, fd, p, size, nin, nout, &taken);
  if (rc == kOk) return kOk;
  if (ctx->descTop > argsTop) DropValuesSince(ctx, argsTop);
  if (start >= 0) {
    (void)FdIoControl(ctx, fd, kIoSeekStart, start, nullptr, nullptr);
  } else if (taken > 0) {
    (void)FdIoControl(ctx, fd, kIoSeekCurrent, -taken, nullptr, nullptr);
  }
  return rc;
}

// sread after its arguments: the source on top, copied into a new result.
[[nodiscard]] int ReadBinaryFromBytes(EngineContext* ctx, const Precision& p,
                                      const SizeRequest& size, int32_t nout) {
  int32_t count = 0;
  int32_t elementSize = 0;
  void* source = nullptr;
  const bool isChar = IsCharArg(ctx, 0);
  if (GetIntBlock(ctx, 0, nullptr, nullptr, &count, &elementSize, nullptr, &source) != kOk ||
      (!isChar && elementSize != 1)) {
    return kWrongType;
  }
  const int64_t elementBytes = int64_t{p.size} * size.cols;
  const int64_t available = elementBytes > 0 ? count / elementBytes : 0;
  int64_t rows = size.all ? available : (size.rows < available ? size.rows : available);
  const int32_t cols = size.cols;
  uint8_t* data = nullptr;
  if (int rc = PushElementArray(ctx, p, static_cast<int32_t>(rows), cols, &data); rc != kOk) {
    return rc;
  }
  const int64_t bytes = rows * elementBytes;
  if (bytes > 0) {
    if (isChar) {
      const uint16_t* units = static_cast<const uint16_t*>(source);
      for (int64_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(units[i]);
    } else {
      std::memcpy(data, source, static_cast<size_t>(bytes));
    }
  }
  DropValues(ctx, 1, 1);
  return FinishBinaryRead(ctx, p, size.colsGiven, static_cast<int32_t>(rows), cols, nout);
}

// The bytes of the data at `depth`, converted in place to the precision's
// class. The conversion's only request for room comes before it changes
// the data.
[[nodiscard]] int ConvertForWrite(EngineContext* ctx, int32_t depth, const Precision& p,
                                  uint8_t** bytes, int64_t* count) {
  int32_t n = 0;
  if (p.isFloat) {
    if (int rc = ConvertArgToFloatClass(ctx, depth, p.size == 4, nullptr); rc != kOk) return rc;
    if (p.size == 8) {
      double* re = nullptr;
      if (int rc = GetDoubleArray(ctx, depth, nullptr, nullptr, &n, &re, nullptr); rc != kOk) {
        return rc;
      }
      *bytes = reinterpret_cast<uint8_t*>(re);
    } else {
      float* re = nullptr;
      if (int rc = GetSingleArray(ctx, depth, nullptr, nullptr, &n, &re, nullptr); rc != kOk) {
        return rc;
      }
      *bytes = reinterpret_cast<uint8_t*>(re);
    }
  } else {
    if (int rc = ConvertArgToIntegerClass(ctx, depth, p.size, p.isUnsigned, false); rc != kOk) {
      return rc;
    }
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, &n, nullptr, nullptr, &data);
        rc != kOk) {
      return rc;
    }
    *bytes = static_cast<uint8_t*>(data);
  }
  *count = n;
  return kOk;
}

// BinaryWriteBuiltin's work once its arguments are read: the data lies at
// `dataDepth`. The result (the count, or the bytes as a row) is pushed
// first and the data converted in place after it, so that every request
// for room comes before the arguments change and a run stopped for growth
// runs again on them as they came; the write itself comes last.
[[nodiscard]] int WriteConverted(EngineContext* ctx, int32_t selector, int32_t fd,
                                 const Precision& precision, int32_t dataDepth, int64_t count,
                                 int32_t nout) {
  const int32_t n = static_cast<int32_t>(count * precision.size);
  int32_t pushed = 0;
  if (selector == 'f') {
    if (nout != 0) {
      if (int rc = PushRealScalar(ctx, static_cast<double>(count)); rc != kOk) return rc;
      pushed = 1;
    }
  } else if (selector == 's') {
    if (int rc = PushCharRow(ctx, n, nullptr); rc != kOk) return rc;
    pushed = 1;
  } else {
    const int32_t dims[2] = {1, n};
    if (int rc = PushIntegerArray(ctx, 2, dims, 1, true, nullptr); rc != kOk) return rc;
    pushed = 1;
  }
  uint8_t* bytes = nullptr;
  int64_t converted = 0;
  if (int rc = ConvertForWrite(ctx, dataDepth + pushed, precision, &bytes, &converted);
      rc != kOk) {
    return rc;
  }
  if (converted != count) return kIllegal;  // a conversion keeps the element count
  if (precision.swap) SwapElementBytes(bytes, count, precision.size);
  if (selector == 'f') {
    // A descriptor that no provider takes swallows the bytes, and the count
    // is still the result; any other failure of the write is the result.
    if (int rc = FdWrite(ctx, fd, bytes, n); rc != kOk && rc != kBadFileID) return rc;
    return kOk;
  }
  // The conversion moved the values above the data: the result's elements
  // are found again.
  void* out = nullptr;
  if (n > 0) {
    if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &out);
        rc != kOk) {
      return rc;
    }
  }
  if (selector == 's') {
    uint16_t* units = static_cast<uint16_t*>(out);
    for (int32_t i = 0; i < n; ++i) units[i] = bytes[i];
  } else if (n > 0) {
    std::memcpy(out, bytes, static_cast<size_t>(n));
  }
  return kOk;
}

// Pushes the result of an operation that gives no useful value, as asked.
[[nodiscard]] int PushNothingOrUndefined(EngineContext* ctx, int32_t nout) {
  return nout < 0 ? PushUndefinedValue(ctx) : kOk;
}

// Writes one line "stdout (fd=1) -> fd=2 copy" of the redirection table.
[[nodiscard]] int WriteRedirectionLine(EngineContext* ctx, int32_t fd) {
  const bool isOut = fd == kStdoutFd;
  const int32_t target = isOut ? ctx->fdTable.targetOf1 : ctx->fdTable.targetOf2;
  const bool copy = (isOut ? ctx->fdTable.copyFlag1 : ctx->fdTable.copyFlag2) != 0;
  if (int rc = FdWrite(ctx, kStdoutFd, isOut ? "stdout" : "stderr", -1); rc != kOk) return rc;
  if (int rc = FdWrite(ctx, kStdoutFd, " (fd=", -1); rc != kOk) return rc;
  if (int rc = FdWriteNumber(ctx, kStdoutFd, fd); rc != kOk) return rc;
  if (int rc = FdWrite(ctx, kStdoutFd, ") -> fd=", -1); rc != kOk) return rc;
  if (int rc = FdWriteNumber(ctx, kStdoutFd, target); rc != kOk) return rc;
  if (copy) {
    if (int rc = FdWrite(ctx, kStdoutFd, " copy", -1); rc != kOk) return rc;
  }
  return FdWriteNewline(ctx, kStdoutFd);
}

}  // namespace

const PrecisionSpec* FindPrecision(const char* name, int32_t length) {
  for (const PrecisionSpec& row : kPrecisionTable) {
    if (TextEquals(name, length, row.name, -1, false)) return &row;
  }
  return nullptr;
}

int ReadPrecisionArg(EngineContext* ctx, int32_t depth, bool allowKeepType,
                     Precision* precision) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  int32_t count = 0;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, depth, nullptr, nullptr, &count, nullptr, nullptr, &data);
      rc != kOk) {
    return rc;
  }
  if (count > kMaxPrecisionArgument) return kObjTooLarge;
  const uint16_t* units = static_cast<const uint16_t*>(data);
  char name[kMaxPrecisionArgument + 1];
  int32_t length = 0;
  bool keepType = false;
  for (int32_t i = 0; i < count; ++i) {
    // A unit above 255 matches no name.
    if (units[i] > 0xFF) return kUnknownOpt;
    if (i == 0 && allowKeepType && units[i] == '*') {
      keepType = true;
      continue;
    }
    name[length++] = static_cast<char>(units[i]);
  }
  const PrecisionSpec* row = FindPrecision(name, length);
  if (row == nullptr) return kUnknownOpt;
  *precision = Precision{row->size, row->isUnsigned, row->swap, row->isChar, row->isFloat,
                         keepType};
  return kOk;
}

namespace {

// A UTF-8 character takes at most 4 bytes, a double-byte one 2.
inline constexpr int32_t kMaxCharacterBytes = 4;

// Bytes of the character at bytes[start] of the `total` read, as the
// decoder counts them: UTF-8 by Utf8SequenceLength (more than are there
// when the bytes end inside a well-formed sequence); in a double-byte code
// page a lead byte (0x80 and up) takes the byte after it.
int32_t CharacterBytes(char encoding, const uint8_t* bytes, int32_t start, int32_t total) {
  if (encoding == kEncodingUtf8) {
    return Utf8SequenceLength(reinterpret_cast<const char*>(bytes), total, start);
  }
  return bytes[start] < 0x80 ? 1 : 2;
}

// Bytes of the whole characters at the start of `bytes`: a character the
// read's limit cut is left out.
int32_t WholeCharacterBytes(char encoding, const uint8_t* bytes, int32_t total) {
  if (encoding == kEncodingUtf8) {
    return CutAtUtf8Boundary(reinterpret_cast<const char*>(bytes), total);
  }
  int32_t at = 0;
  while (at < total) {
    const int32_t length = CharacterBytes(encoding, bytes, at, total);
    if (at + length > total) break;
    at += length;
  }
  return at;
}

// Reads the missing bytes of the character that starts at bytes[start]
// (its lead byte first when the bytes end there), one at a time within
// `room` bytes, until the decoder's count of its bytes is known. A byte
// that shows the character to be shorter (a damaged sequence, which the
// decoder reads one byte at a time) goes back to the descriptor, so that
// the next read starts with it as a whole read would; a line end stays as
// the line's end. Where the descriptor cannot go back, the characters
// after it are read whole in turn. kOk when the character is whole or the
// file ended inside it (the decoder then replaces what is there), kYield or
// kReexecute with *total the bytes read so far, a read error, or
// kOutOfRangeArg when the room cannot hold it.
[[nodiscard]] int CompleteCharacter(EngineContext* ctx, int32_t fd, char encoding, uint8_t* bytes,
                                    int32_t start, int32_t room, int32_t* total) {
  for (;;) {
    if (*total > start) {
      const int32_t length = CharacterBytes(encoding, bytes, start, *total);
      const int32_t end = start + length;
      if (end >= *total) {
        if (end == *total) return kOk;
      } else if (bytes[end] == '\n') {
        return kOk;  // the LF ends the line (a line read stops at it)
      } else if (FdIoControl(ctx, fd, kIoSeekCurrent, end - *total, nullptr, nullptr) == kOk) {
        *total = end;
        return kOk;
      } else {
        start = end;  // the byte after stays: its character is read whole
        continue;
      }
    }
    if (*total + 1 > room) return kOutOfRangeArg;
    int32_t got = 0;
    const int rc = FdRead(ctx, fd, bytes + *total, 1, true, &got);
    *total += got;
    if (rc == kEof) return kOk;
    if (rc != kOk) return rc;
    if (got == 0) return kOk;
  }
}

}  // namespace

int ReadLineFromFd(EngineContext* ctx, int32_t fd, bool stripNewline, uint16_t* buffer,
                   int32_t bufferUnits, int32_t bytesBefore, int32_t maximum, int32_t* count,
                   bool* cut, int32_t* bytesTaken) {
  if (maximum < 0) maximum = 0;
  if (bufferUnits < maximum) bufferUnits = maximum;
  const CharDecoder decoder = ctx->charDecoder;
  // With a decoder the bytes lie from byte `offset` on, so that units
  // written from the start never overtake bytes still to be decoded: half
  // the maximum in bytes gives at most as many units. The offset keeps room
  // for the one character a read takes even where it is longer than the
  // limit, and the bytes may run on to the buffer's end for it.
  const int32_t byteLimit = decoder != nullptr ? maximum / 2 : maximum;
  const int32_t offset =
      decoder != nullptr ? (maximum > kMaxCharacterBytes ? maximum : kMaxCharacterBytes) : 0;
  const int64_t byteRoom64 =
      decoder != nullptr ? int64_t{bufferUnits} * 2 - offset : int64_t{maximum};
  const int32_t byteRoom = byteRoom64 > 0 ? static_cast<int32_t>(byteRoom64) : 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer) + offset;
  if (bytesBefore < 0) bytesBefore = 0;
  if (bytesBefore > byteRoom) bytesBefore = byteRoom;
  int32_t got = 0;
  int rc = kOk;
  if (bytesBefore < byteLimit) {
    rc = FdRead(ctx, fd, bytes + bytesBefore, byteLimit - bytesBefore, true, &got);
  }
  int32_t total = bytesBefore + got;
  if (rc == kYield || rc == kReexecute) {
    *count = total;
    return rc;
  }
  const bool limited = rc == kOk && total >= byteLimit && (total == 0 || bytes[total - 1] != '\n');
  if (decoder != nullptr && limited) {
    // The limit never cuts a character: one it cut goes back to the
    // descriptor for the next read (or, where the descriptor cannot go
    // back, is read whole), and a read takes at least one character.
    const char encoding = GetTextEncoding(ctx);
    const int32_t whole = WholeCharacterBytes(encoding, bytes, total);
    bool complete = whole == total && total > 0;
    if (!complete && whole > 0 &&
        FdIoControl(ctx, fd, kIoSeekCurrent, -(total - whole), nullptr, nullptr) == kOk) {
      total = whole;
      complete = true;
    }
    if (!complete) {
      rc = CompleteCharacter(ctx, fd, encoding, bytes, whole, byteRoom, &total);
      if (rc == kYield || rc == kReexecute) {
        *count = total;
        return rc;
      }
      if (rc != kOk) {
        // The buffer cannot hold even the one character: it goes back.
        if (total > 0) (void)FdIoControl(ctx, fd, kIoSeekCurrent, -total, nullptr, nullptr);
        *count = 0;
        return rc;
      }
    }
  }
  if (cut != nullptr) {
    *cut = rc == kOk && total >= byteLimit && byteLimit > 0 && bytes[total - 1] != '\n';
  }
  if (bytesTaken != nullptr) *bytesTaken = total;
  if (rc == kEof) rc = kOk;
  if (rc != kOk) {
    *count = 0;
    return rc;
  }
  int32_t units = 0;
  if (decoder != nullptr) {
    int32_t at = 0;
    while (at < total) {
      const int32_t before = at;
      uint16_t unit = kReplacementUnit;
      const bool valid = decoder(bytes, &unit, &at, total);
      if (at == before) {
        // A sequence the decoder cannot finish: one byte, replaced.
        at = before + 1;
        unit = kReplacementUnit;
      } else if (!valid) {
        unit = kReplacementUnit;
      }
      buffer[units++] = unit;
    }
    if (units > maximum) {
      // One character of two units (a surrogate pair) for a maximum of 1:
      // the maximum is too small for it, and it stays in the descriptor.
      (void)FdIoControl(ctx, fd, kIoSeekCurrent, -total, nullptr, nullptr);
      *count = 0;
      return kOutOfRangeArg;
    }
  } else {
    // Unit i covers bytes 2i and 2i + 1: widening from the last byte down
    // reads every byte before it is overwritten.
    for (int32_t i = total - 1; i >= 0; --i) buffer[i] = bytes[i];
    units = total;
  }
  if (stripNewline && units > 0 && buffer[units - 1] == '\n') --units;
  *count = units;
  return kOk;
}

LineReadResume TakeLineReadToken(EngineContext* ctx) {
  LineReadResume resume{.resumed = false, .bytesBefore = 0, .argBase = 0};
  resume.resumed = GetTokenValueArg(ctx, 0, &resume.bytesBefore);
  if (resume.resumed) {
    DropValues(ctx, 0, 1);
    resume.argBase = 1;
  }
  return resume;
}

int AbandonLineRead(EngineContext* ctx, const LineReadResume& resume, int rc) {
  if (resume.resumed) DropValues(ctx, 0, 1);
  return rc;
}

int ReadResumableLine(EngineContext* ctx, int32_t fd, bool stripNewline,
                      const LineReadResume& resume, int32_t maximum) {
  uint16_t* buffer = nullptr;
  int32_t capacity = 0;
  if (resume.resumed) {
    void* data = nullptr;
    if (!IsCharArg(ctx, 0) ||
        GetIntBlock(ctx, 0, nullptr, nullptr, &capacity, nullptr, nullptr, &data) != kOk) {
      return kIllegal;
    }
    buffer = static_cast<uint16_t*>(data);
  } else {
    capacity = kTextBufferHalfFree;
    if (int rc = PushWideTextBuffer(ctx, &capacity, &buffer); rc != kOk) return rc;
  }
  const bool beyondBuffer = maximum > capacity;
  if (beyondBuffer) maximum = capacity;

  int32_t count = 0;
  bool cut = false;
  int32_t taken = 0;
  const int rc = ReadLineFromFd(ctx, fd, stripNewline, buffer, capacity, resume.bytesBefore,
                                maximum, &count, &cut, &taken);
  if (rc == kOk && cut && beyondBuffer) {
    // The line goes on past the buffer: its bytes go back to the
    // descriptor for a run in a block that holds twice as many.
    DropValues(ctx, 0, 1);
    if (FdIoControl(ctx, fd, kIoSeekCurrent, -taken, nullptr, nullptr) != kOk) {
      return kObjTooLarge;
    }
    return NoteGrowthNeed(ctx, int64_t{capacity} / 2, kDataOverflow);
  }
  if (rc == kYield || rc == kReexecute) {
    if (int pushed = PushTokenValue(ctx, count); pushed != kOk) {
      DropValues(ctx, 0, 1);
      return pushed;
    }
    return rc;
  }
  if (rc != kOk) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  (void)FinishWideTextBuffer(ctx, count);
  return kOk;
}

int32_t FdFromNumber(double value) {
  return value > -2147483649.0 && value < 2147483648.0 ? static_cast<int32_t>(value) : -1;
}

int GetFdArg(EngineContext* ctx, int32_t depth, int32_t* fd) {
  double value = 0.0;
  const int rc = GetRealScalarArg(ctx, depth, &value);
  if (rc == kWrongType) return kWrongTypeRetry;
  if (rc != kOk) return rc;
  *fd = FdFromNumber(value);
  return kOk;
}

int LineReadBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  if (nin < 1 || nin > 2) return kIllegal;
  const LineReadResume resume = TakeLineReadToken(ctx);
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, resume.argBase + nin - 1, &fd); rc != kOk) {
    return AbandonLineRead(ctx, resume, rc);
  }
  int32_t maximum = INT32_MAX;
  if (nin == 2) {
    double value = 0.0;
    const int rc = GetRealScalarArg(ctx, resume.argBase, &value);
    if (rc != kOk) return AbandonLineRead(ctx, resume, rc == kWrongType ? kWrongTypeRetry : rc);
    maximum = std::isinf(value) && value > 0 ? INT32_MAX : TruncateToInt32OrMax(value);
    // A read takes at least one character: a maximum below 1 could never
    // advance, and a loop over the file would not end.
    if (maximum < 1) return AbandonLineRead(ctx, resume, kOutOfRangeArg);
  }
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return AbandonLineRead(ctx, resume, rc);

  if (int rc = ReadResumableLine(ctx, fd, selector == 1, resume, maximum); rc != kOk) return rc;
  DropValues(ctx, 1, nin);
  if (nout == 0) DropValues(ctx, 0, 1);
  return kOk;
}

int BinaryReadBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  if (nin < 1 || nin > 3) return kIllegal;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // The arguments are read where they lie and stay until the read is done.
  Precision precision = kDefaultPrecision;
  if (nin == 3) {
    if (int rc = ReadPrecisionArg(ctx, 0, true, &precision); rc != kOk) return rc;
  }
  SizeRequest size;
  if (nin >= 2) {
    if (int rc = ReadSizeArg(ctx, nin - 2, &size); rc != kOk) return rc;
  }
  if ((!size.all && size.rows == 0) || size.cols == 0) {
    DropValues(ctx, 0, nin);
    return PushEmptyReadResult(ctx, nout);
  }
  if (selector == 1) {
    DropValues(ctx, 0, nin - 1);
    return ReadBinaryFromBytes(ctx, precision, size, nout);
  }
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, nin - 1, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  return ReadBinaryFromFd(ctx, fd, precision, size, nin, nout);
}

int BinaryWriteBuiltin(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  const int32_t full = selector == 'f' ? 3 : 2;
  if (nin < full - 1 || nin > full) return kIllegal;
  if (int rc = CheckArgTypes(ctx, nin, nullptr); rc != kOk) return rc;
  // The arguments are read where they lie: none changes before the last
  // request for room (WriteConverted).
  Precision precision = kDefaultPrecision;
  const int32_t dataDepth = nin == full ? 1 : 0;
  if (nin == full) {
    if (int rc = ReadPrecisionArg(ctx, 0, false, &precision); rc != kOk) return rc;
  }
  int32_t fd = 0;
  if (selector == 'f') {
    if (int rc = GetFdArg(ctx, dataDepth + 1, &fd); rc != kOk) return rc;
    if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  }
  ArrayPlanes data;
  if (!ReadArrayPlanesAt(ctx, dataDepth, &data)) return kWrongType;
  if (data.count * precision.size > kMaxTransferBytes) return kObjTooLarge;
  const int32_t mark = DescriptorStackTop(ctx);
  if (int rc = WriteConverted(ctx, selector, fd, precision, dataDepth, data.count, nout);
      rc != kOk) {
    DropValuesSince(ctx, mark);
    return rc;
  }
  const int32_t results = ValuesSince(ctx, mark);
  DropValues(ctx, results, nin);
  if (selector != 'f' && nout == 0) DropValues(ctx, 0, 1);
  return kOk;
}

int FcloseBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kIllegal;
  int rc = kOk;
  if (IsCharArg(ctx, 0)) {
    int32_t count = 0;
    void* data = nullptr;
    if (rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data); rc != kOk) {
      return rc;
    }
    const uint16_t* units = static_cast<const uint16_t*>(data);
    if (count != 3 || units[0] != 'a' || units[1] != 'l' || units[2] != 'l') return kUnknownOpt;
    if (rc = CheckNotSandboxed(ctx); rc != kOk) return rc;
    rc = FdClose(ctx, -1);
  } else {
    int32_t fd = 0;
    if (GetIntScalarArg(ctx, 0, false, &fd) != kOk) return kWrongTypeRetry;
    if (rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
    rc = FdClose(ctx, fd);
  }
  if (rc != kOk) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

int FflushBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kIllegal;
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, 0, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  if (int rc = FdIoControl(ctx, fd, kIoFlush, 0, nullptr, nullptr); rc != kOk) return rc;
  DropValues(ctx, 0, 1);
  return kOk;
}

int FseekBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 2 || nin > 3) return kIllegal;
  int32_t request = kIoSeekStart;
  if (nin == 3) {
    if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
    int32_t count = 0;
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &data);
        rc != kOk) {
      return rc;
    }
    const SeekOrigin* origin = nullptr;
    for (const SeekOrigin& row : kSeekOrigins) {
      if (count > 0 && static_cast<const uint16_t*>(data)[0] == row.letter) origin = &row;
    }
    if (origin == nullptr) return kUnknownOpt;
    request = origin->request;
  }
  const int32_t offsetDepth = nin - 2;
  double offset = 0.0;
  if (int rc = GetRealScalarArg(ctx, offsetDepth, &offset); rc != kOk) {
    return rc == kWrongType ? kWrongTypeRetry : rc;
  }
  if (!(offset > -2147483649.0 && offset < 2147483648.0)) return kOutOfRangeArg;
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, offsetDepth + 1, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  double status = 0.0;
  const int rc = FdIoControl(ctx, fd, request, static_cast<int32_t>(offset), nullptr, nullptr);
  if (rc == kIoErr) {
    status = -1.0;
  } else if (rc != kOk) {
    return rc;
  }
  DropValues(ctx, 0, nin);
  if (nout > 0) return PushRealScalar(ctx, status);
  return PushNothingOrUndefined(ctx, nout);
}

int FtellBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kIllegal;
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, 0, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  int32_t position = 0;
  const int rc = FdIoControl(ctx, fd, kIoTell, 0, &position, nullptr);
  if (rc == kIoErr) {
    position = -1;
  } else if (rc != kOk) {
    return rc;
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, position));
}

int FeofBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin != 1) return kIllegal;
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, 0, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  bool atEnd = false;
  if (int rc = FdIoControl(ctx, fd, kIoEndOfFile, 0, nullptr, &atEnd); rc != kOk) return rc;
  return ReplaceArguments(ctx, 1, 1, PushLogicalScalar(ctx, atEnd ? 1 : 0));
}

int ClcBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 0 || nin > 1) return kIllegal;
  int32_t fd = kStdoutFd;
  if (nin == 1) {
    if (int rc = GetFdArg(ctx, 0, &fd); rc != kOk) return rc;
  }
  // Clearing the application's console is no business of sandboxed code;
  // descriptors it opened itself it may clear.
  if (IsRunningSandboxed(ctx) && fd <= kLastSandboxStandardFd) return kSecViolation;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  if (int rc = FdIoControl(ctx, fd, kIoClear, 0, nullptr, nullptr); rc != kOk) return rc;
  DropValues(ctx, 0, nin);
  return kOk;
}

int RedirectBuiltin(EngineContext* ctx, int32_t, int32_t nin, int32_t nout) {
  if (nin < 0 || nin > 3) return kIllegal;
  if (int rc = CheckArgTypes(ctx, nin, "[ii*"); rc != kOk) return rc;
  if (int rc = CheckNotSandboxed(ctx); rc != kOk) return rc;
  bool copy = false;
  if (nin == 3) {
    if (int rc = GetBoolScalarArg(ctx, 0, &copy); rc != kOk) {
      return rc == kWrongType ? kWrongTypeRetry : rc;
    }
  }
  int32_t fd = 0;
  int32_t target = 0;
  if (nin >= 2) {
    if (int rc = GetIntScalarArg(ctx, nin - 2, false, &target); rc != kOk) return rc;
  }
  if (nin >= 1) {
    if (int rc = GetIntScalarArg(ctx, nin - 1, false, &fd); rc != kOk) return rc;
    if (fd != kStdoutFd && fd != kStderrFd) return kBadFileID;
  }
  if (nin >= 2) {
    const int32_t backOfTarget =
        target == kStdoutFd ? ctx->fdTable.targetOf1 : ctx->fdTable.targetOf2;
    const bool crossed = (fd == kStdoutFd && target == kStderrFd) ||
                         (fd == kStderrFd && target == kStdoutFd);
    if (crossed && backOfTarget == fd) {
      static constexpr char kLoopId[] = "QEL:redirectLoop";
      static constexpr char kLoopMessage[] = "stdout <-> stderr redirection loop";
      return RaiseErrorById(ctx, kLoopId, -1, kLoopMessage, -1);
    }
    if (int rc = SetFdRedirection(ctx, fd, target, copy); rc != kOk) return rc;
    if (nout <= 0) {
      DropValues(ctx, 0, nin);
      return PushNothingOrUndefined(ctx, nout);
    }
  }
  DropValues(ctx, 0, nin);
  if (nout <= 0) {
    // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
    (void)FdSetBuffering(ctx, kStdoutFd, kBufferingHold);
    int rc = kOk;
    if (nin == 0 || fd == kStdoutFd) rc = WriteRedirectionLine(ctx, kStdoutFd);
    if (rc == kOk && (nin == 0 || fd == kStderrFd)) rc = WriteRedirectionLine(ctx, kStderrFd);
    (void)FdSetBuffering(ctx, kStdoutFd, kBufferingRelease);
    if (rc != kOk) return rc;
    return PushNothingOrUndefined(ctx, nout);
  }
  const int32_t rows = nin == 0 ? 2 : 1;
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, rows, 2, &re, nullptr); rc != kOk) return rc;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t which = nin == 0 ? (r == 0 ? kStdoutFd : kStderrFd) : fd;
    const bool isOut = which == kStdoutFd;
    re[2 * r] = isOut ? ctx->fdTable.targetOf1 : ctx->fdTable.targetOf2;
    re[2 * r + 1] = (isOut ? ctx->fdTable.copyFlag1 : ctx->fdTable.copyFlag2) != 0 ? 1.0 : 0.0;
  }
  return kOk;
}

int FionreadFunction(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t) {
  if (nargin != 1) return kTooFewArgin;
  int32_t fd = 0;
  if (int rc = GetFdArg(ctx, 0, &fd); rc != kOk) return rc;
  if (int rc = CheckSandboxedFd(ctx, fd); rc != kOk) return rc;
  int32_t available = 0;
  int rc = FdIoControl(ctx, fd, kIoBytesAvailable, 0, &available, nullptr);
  double count = available;
  if (rc == kNotSupported) {
    // Worked out from the positions; the descriptor ends where it was.
    int32_t position = 0;
    int32_t end = 0;
    rc = FdIoControl(ctx, fd, kIoTell, 0, &position, nullptr);
    if (rc == kOk) {
      rc = FdIoControl(ctx, fd, kIoSeekEnd, 0, nullptr, nullptr);
      if (rc == kOk) rc = FdIoControl(ctx, fd, kIoTell, 0, &end, nullptr);
      const int back = FdIoControl(ctx, fd, kIoSeekStart, position, nullptr, nullptr);
      if (rc == kOk) rc = back;
    }
    count = static_cast<double>(int64_t{end} - position);
  }
  if (rc == kIoErr) {
    count = -1.0;
  } else if (rc != kOk) {
    return rc;
  }
  return ReplaceArguments(ctx, 1, 1, PushRealScalar(ctx, count));
}

}  // namespace qel
