// The per-line profiler and its report.
#include "engine/interp/profiler.h"

#include <cstring>

#include "engine/compiler/function_lookup.h"
#include "engine/compiler/function_table.h"
#include "engine/compiler/library_loading.h"
#include "engine/compiler/scanner.h"
#include "engine/interp/abort_polling.h"
#include "engine/interp/errors.h"
#include "engine/interp/opcode_table.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "engine/value/variable_memory.h"

namespace qel {
namespace {

constexpr char kNoSourceText[] = "Source code not available.";
constexpr char kNoDataText[] = "No profile data is available.";
// The report is built in a buffer written out whenever less than this room
// remains, which one number or character never needs.
constexpr int32_t kReportBufferBytes = 128;
constexpr int32_t kReportMargin = 20;
constexpr int32_t kWholeSourceLine = 100000;  // "%s" without a precision
constexpr double kReportThreshold = 1.0;       // percent, the built-in's report

double* Accumulators(EngineContext* ctx) {
  return reinterpret_cast<double*>(VariableBlockData(ctx, ctx->profile.accumulatorBlock));
}

// The profiler's timer: the second clock state the host gave.
void* ProfileClock(EngineContext* ctx) {
  return static_cast<char*>(ctx->clockState) + ctx->clockStateSize;
}

// Processor seconds since the previous charge, the timer restarted.
double ElapsedProcessorTime(EngineContext* ctx) {
  return ctx->hostClock != nullptr ? ctx->hostClock(ProfileClock(ctx), 1, 1) : 0.0;
}

void Charge(EngineContext* ctx) {
  const double seconds = ElapsedProcessorTime(ctx);
  const ProfileState& p = ctx->profile;
  if (p.startFlag != 0 && p.currentLine >= 0 && p.currentLine < p.lineCount) {
    Accumulators(ctx)[p.currentLine] += seconds;
  }
}

// The source of `function` read into `buffer`: text, length, first line.
int ReadSource(EngineContext* ctx, int32_t function, char* buffer, int64_t capacity,
               int32_t* length, int32_t* firstLine) {
  const int32_t room = static_cast<int32_t>(capacity < INT32_MAX ? capacity : INT32_MAX);
  if (room <= 0) return kStackOverflow;
  return GetFunctionSource(ctx, function, buffer, room, length, firstLine, nullptr);
}

// The end of the line that starts at `at`, and the start of the next one
// (CR LF or LF CR counted as one break).
int32_t LineEnd(const char* text, int32_t length, int32_t at) {
  while (at < length && text[at] != '\n' && text[at] != '\r') ++at;
  return at;
}
int32_t NextLineStart(const char* text, int32_t length, int32_t end) {
  if (end >= length) return end;
  const char first = text[end++];
  if (end < length && (text[end] == '\n' || text[end] == '\r') && text[end] != first) ++end;
  return end;
}

// Appends a number in fixed notation.
void AppendFixed(char* buffer, int32_t* position, double value, int32_t width, int32_t precision) {
  FormatDouble(buffer, position, value, {.precision = precision, .style = 'f', .width = width},
               kReportBufferBytes);
}

// The report's output buffer. The first failing write's code sticks in
// `rc`; the report goes on (its later writes fail alike) and returns it.
struct ReportLine {
  EngineContext* ctx;
  char bytes[kReportBufferBytes];
  int32_t used = 0;
  int rc = kOk;

  void Keep(int code) {
    if (rc == kOk) rc = code;
  }
  void Flush() {
    if (used > 0) Keep(ctx->services->fdWrite(ctx, 1, bytes, used));
    used = 0;
  }
  void Newline() {
    Flush();
    Keep(ctx->services->fdWriteNewline(ctx, 1));
  }
  void Reserve() {
    if (kReportBufferBytes - used < kReportMargin) Flush();
  }
  void Put(char c) {
    Reserve();
    bytes[used++] = c;
  }
};

// The lines the report shows, and the time they took (*total): without
// the source, those after the last that took any time are left out.
int32_t ReportedLines(EngineContext* ctx, bool haveSource, double* total) {
  const double* times = Accumulators(ctx);
  int32_t lines = ctx->profile.lineCount;
  if (!haveSource) {
    while (lines > 1 && times[lines - 1] == 0.0) --lines;
  }
  for (int32_t i = 0; i < lines; ++i) *total += times[i];
  return lines;
}

// Writes a character of the report's format as it stands (encoded where
// the engine has an encoder for those past ASCII).
void PutFormatUnit(EngineContext* ctx, ReportLine* out, uint16_t unit) {
  out->Reserve();
  if (unit >= 0x80 && ctx->charEncoder != nullptr) {
    int32_t n = 0;
    uint8_t encoded[8];
    if (ctx->charEncoder(unit, encoded, &n, sizeof encoded)) {
      for (int32_t b = 0; b < n; ++b) out->Put(static_cast<char>(encoded[b]));
    }
  } else {
    out->Put(static_cast<char>(unit & 0xFF));
  }
}

// Reads a field's [width] ["." precision] from format[j], after its "%";
// returns the index of its letter (formatLength where the format ends
// before one).
int32_t ReadFieldSpec(const uint16_t* format, int32_t formatLength, int32_t j, int32_t* width,
                      int32_t* precision) {
  while (j < formatLength && format[j] >= '0' && format[j] <= '9' && *width < 1000) {
    *width = *width * 10 + (format[j++] - '0');
  }
  if (j < formatLength && format[j] == '.') {
    *precision = 0;
    ++j;
    while (j < formatLength && format[j] >= '0' && format[j] <= '9' && *precision < 1000000) {
      *precision = *precision * 10 + (format[j++] - '0');
    }
  }
  return j;
}

// Writes the source line at `at` ("%s", at most `precision` characters
// where one is given); returns where the next line starts.
int32_t PutSourceLine(ReportLine* out, const char* source, int32_t sourceLength, int32_t at,
                      int32_t precision) {
  const int32_t end = LineEnd(source, sourceLength, at);
  const int32_t limit = precision < 0 ? kWholeSourceLine : precision;
  for (int32_t c = at; c < end && c - at < limit; ++c) out->Put(source[c]);
  return NextLineStart(source, sourceLength, end);
}

}  // namespace

int CountFunctionSourceLines(EngineContext* ctx, int32_t function, int32_t* firstLine,
                             int32_t* count) {
  char* text = reinterpret_cast<char*>(ctx->dataBase + ctx->dataUsed);
  int32_t length = 0;
  if (int rc = ReadSource(ctx, function, text, (int64_t{ctx->dataCapacity} - ctx->dataUsed) * 8,
                          &length, firstLine);
      rc != kOk) {
    return rc;
  }
  int32_t lines = 1;
  int32_t at = 0;
  while (at < length && !PollAbort(ctx)) {
    at = NextLineStart(text, length, LineEnd(text, length, at));
    if (at >= length) break;
    // Blank and comment lines directly before the next definition belong to
    // it, not to this function.
    int32_t probe = at;
    (void)SkipBlanksAndComments(ctx, text, length, &probe, true, false, nullptr);
    if (MatchKeyword(text, length, &probe, "function")) break;
    ++lines;
  }
  *count = lines;
  return kOk;
}

int StartProfiling(EngineContext* ctx, const char* name, int32_t library) {
  if (ctx->hostClock == nullptr || ctx->compileLineNumbers == 0) return kInit;
  ctx->profile.currentLine = -1;
  // The library's functions, then those of the base library.
  if (library < 0) library = 0;
  int32_t function = FindUserFunctionByText(ctx, name, kMaxProfiledNameBytes, library);
  if (function < 0 && library != 0) {
    function = FindUserFunctionByText(ctx, name, kMaxProfiledNameBytes, 0);
  }
  if (function < 0) {
    char shown[kMaxProfiledNameBytes + 1] = {};
    std::strncpy(shown, name, kMaxProfiledNameBytes);
    return RaiseError(ctx, kUndefFun, -1, 0, -1, shown);
  }
  int32_t first = 1;
  int32_t count = kFallbackProfileLines;
  if (CountFunctionSourceLines(ctx, function, &first, &count) != kOk) {
    first = 1;
    count = kFallbackProfileLines;
    // A notice beside the profile, which is taken all the same: a failed
    // write of it loses only the notice.
    (void)ctx->services->fdWrite(ctx, 2, kNoSourceText, sizeof kNoSourceText - 1);
    (void)ctx->services->fdWriteNewline(ctx, 2);
  }
  StopProfiling(ctx);
  int32_t block = 0;
  if (int rc = AllocVariableBlock(ctx, count, &block); rc != kOk) return rc;
  std::memset(VariableBlockData(ctx, block), 0, static_cast<size_t>(count) * sizeof(Cell));
  ctx->profile = ProfileState{.function = function,
                              .firstLine = first,
                              .startFlag = 1,
                              .accumulatorBlock = block,
                              .lineCount = count,
                              .currentLine = -1};
  (void)ElapsedProcessorTime(ctx);
  return kOk;
}

void StopProfiling(EngineContext* ctx) {
  if (ctx->profile.accumulatorBlock > 0) FreeVariableBlock(ctx, ctx->profile.accumulatorBlock);
  ctx->profile.accumulatorBlock = -1;
  ctx->profile.function = -1;
  ctx->profile.currentLine = -1;
}

void ProfileLineMarker(EngineContext* ctx, int32_t function, int32_t line) {
  if (!IsProfiling(ctx) || function != ctx->profile.function) return;
  Charge(ctx);
  ctx->profile.currentLine = line - ctx->profile.firstLine;
}

void ProfileFunctionEntered(EngineContext* ctx, const int16_t* block) {
  const int16_t* first = block + CodeBlockPrologueWords(block);
  if (IsProfiling(ctx) && first[0] == kOpLineMarker && first[1] == ctx->profile.function) {
    ctx->profile.currentLine = -1;
  }
}

void ProfileCloseLine(EngineContext* ctx, int32_t function) {
  if (!IsProfiling(ctx) || function != ctx->profile.function) return;
  Charge(ctx);
  ctx->profile.currentLine = -1;
}

int PrintProfileReport(EngineContext* ctx, const uint16_t* format, int32_t formatLength,
                       double threshold) {
  const EngineServices* s = ctx->services;
  if (!IsProfiling(ctx)) {
    if (int rc = s->fdWrite(ctx, 1, kNoDataText, sizeof kNoDataText - 1); rc != kOk) return rc;
    return s->fdWriteNewline(ctx, 1);
  }
  if (format == nullptr || formatLength <= 0) {
    format = reinterpret_cast<const uint16_t*>(kDefaultProfileFormat);
    formatLength =
        static_cast<int32_t>(sizeof kDefaultProfileFormat / sizeof kDefaultProfileFormat[0]) - 1;
  }
  // The source goes to the free part of the descriptor stack.
  char* source = reinterpret_cast<char*>(ctx->descBase + ctx->descTop);
  int32_t sourceLength = 0;
  int32_t ignoredFirst = 0;
  const bool haveSource = ReadSource(ctx, ctx->profile.function, source,
                                     (int64_t{ctx->descCapacity} - ctx->descTop) * 4, &sourceLength,
                                     &ignoredFirst) == kOk;
  const double* times = Accumulators(ctx);
  double total = 0.0;
  const int32_t lines = ReportedLines(ctx, haveSource, &total);

  // Line buffering only groups the writes; the report is the same without it.
  (void)s->fdSetBuffering(ctx, 1, 1);
  ReportLine out{ctx, {}};
  int32_t sourceAt = 0;
  for (int32_t i = 0; i < lines; ++i) {
    bool blank = false;
    const double share = total > 0.0 ? times[i] / total : 0.0;
    for (int32_t k = 0; k < formatLength; ++k) {
      const uint16_t unit = format[k];
      if (unit == '\n') {
        out.Newline();
        blank = false;
        continue;
      }
      if (unit != '%') {
        PutFormatUnit(ctx, &out, unit);
        if (unit != ' ' && unit != '\t') blank = false;
        continue;
      }
      if (k + 1 >= formatLength) {
        out.Put('%');
        continue;
      }
      int32_t width = 0;
      int32_t precision = -1;
      const int32_t j = ReadFieldSpec(format, formatLength, k + 1, &width, &precision);
      if (j >= formatLength) break;
      const uint16_t letter = format[j];
      k = j;
      // Fixed fields are bounded by the buffer: a wider one would be cut.
      const int32_t fieldWidth = width < kReportBufferBytes - kReportMargin ? width : 0;
      const int32_t digits = precision < 0 ? -1 : (precision > 17 ? 17 : precision);
      out.Reserve();
      switch (letter) {
        case 'l':
          AppendFixed(out.bytes, &out.used, ctx->profile.firstLine + i, fieldWidth,
                      digits < 0 ? 0 : digits);
          blank = false;
          break;
        case 't':
          AppendFixed(out.bytes, &out.used, times[i], fieldWidth, digits < 0 ? 3 : digits);
          blank = false;
          break;
        case 'p':
          if (share <= threshold / 100.0) {
            for (int32_t b = 0; b < width; ++b) out.Put(' ');
            blank = true;
          } else {
            AppendFixed(out.bytes, &out.used, 100.0 * share, fieldWidth, digits < 0 ? 1 : digits);
            blank = false;
          }
          break;
        case 's':
          if (haveSource && sourceAt < sourceLength) {
            sourceAt = PutSourceLine(&out, source, sourceLength, sourceAt, precision);
          }
          blank = false;
          break;
        case '%':
          out.Put(blank ? ' ' : '%');
          blank = false;
          break;
        default:
          blank = false;
          break;
      }
    }
    out.Flush();
    if (haveSource && sourceAt >= sourceLength) break;
  }
  out.Newline();
  (void)s->fdSetBuffering(ctx, 1, 0);  // as above: buffering does not change the text
  return out.rc;
}

int ProfileBuiltin(EngineContext* ctx, int32_t nin, int32_t nout) {
  int rc = kOk;
  if (nin > 0) {
    if (!IsCharArg(ctx, nin - 1)) return kWrongTypeRetry;
    char option[kMaxProfiledNameBytes + 2] = {};
    int32_t length = 0;
    rc = GetNameStringArgToBuffer(ctx, nin - 1, option, kMaxProfiledNameBytes + 1, &length);
    if (rc == kObjTooLarge) {
      length = kMaxProfiledNameBytes + 1;  // too long for a name: nothing matches
    } else if (rc != kOk) {
      return rc;
    }
    option[length] = '\0';
    const int32_t library =
        ctx->currentFrame >= 0 ? FrameAt(ctx, ctx->currentFrame)[kFrameLibrary] : 0;
    auto single = [](bool ok) { return ok ? kOk : static_cast<int>(kTooManyArgin); };
    if (std::strcmp(option, "off") == 0 || std::strcmp(option, "on") == 0) {
      if ((rc = single(nin == 1)) == kOk) ctx->profile.startFlag = option[1] == 'n' ? 1 : 0;
    } else if (std::strcmp(option, "reset") == 0) {
      if ((rc = single(nin == 1)) == kOk) {
        if (IsProfiling(ctx)) {
          std::memset(Accumulators(ctx), 0,
                      static_cast<size_t>(ctx->profile.lineCount) * sizeof(Cell));
        }
        ctx->profile.startFlag = 1;
      }
    } else if (std::strcmp(option, "report") == 0) {
      const uint16_t* format = nullptr;
      int32_t formatLength = 0;
      if (nin == 2) {
        void* data = nullptr;
        if (!IsCharArg(ctx, 0) ||
            GetIntBlock(ctx, 0, nullptr, nullptr, &formatLength, nullptr, nullptr, &data) != kOk) {
          return kWrongType;
        }
        format = static_cast<const uint16_t*>(data);
      }
      rc = PrintProfileReport(ctx, format, formatLength, kReportThreshold);
    } else if (std::strcmp(option, "done") == 0) {
      if ((rc = single(nin == 1)) == kOk) StopProfiling(ctx);
    } else if (std::strcmp(option, "function") == 0) {
      if (nin < 2) return kTooFewArgin;
      char name[kMaxProfiledNameBytes + 2] = {};
      int32_t nameLength = 0;
      rc = GetNameStringArgToBuffer(ctx, 0, name, kMaxProfiledNameBytes + 1, &nameLength);
      if (rc == kOk) rc = StartProfiling(ctx, name, library);
      if (rc == kObjTooLarge) rc = kUndefFun;
    } else {
      rc = StartProfiling(ctx, option, library);
    }
    if (rc != kOk) return rc;
  }
  // One output tells whether a profile is being taken (false without input).
  if (nout == 1) {
    rc = PushLogicalScalar(ctx, nin > 0 && IsProfiling(ctx) ? 1 : 0);
  } else if (nout < 0) {
    rc = PushUndefinedValue(ctx);
  }
  if (rc != kOk) return rc;
  DropValues(ctx, nout == 1 || nout < 0 ? 1 : 0, nin);
  return kOk;
}

int ProfileFunction(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return ProfileBuiltin(ctx, nargin, nargout);
}

}  // namespace qel
