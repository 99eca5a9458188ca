// A services record for tests: descriptor output is captured as text per
// descriptor, and formatted text comes from a small printf subset (%d, %s,
// %%) so that error and warning can run before the stream layer exists.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "engine/value/arg_check.h"
#include "engine/value/engine_services.h"
#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"

namespace qel::test {

// Text written per descriptor since the last Clear.
struct CapturedOutput {
  std::map<int32_t, std::string> text;
  void Clear() { text.clear(); }
  std::string Of(int32_t fd) const {
    auto it = text.find(fd);
    return it == text.end() ? std::string() : it->second;
  }
};

inline CapturedOutput& Captured() {
  static CapturedOutput output;
  return output;
}

inline int CaptureFdWrite(EngineContext*, int32_t fd, const void* bytes, int32_t length) {
  const char* text = static_cast<const char*>(bytes);
  if (length < 0) length = static_cast<int32_t>(std::char_traits<char>::length(text));
  Captured().text[fd].append(text, static_cast<size_t>(length));
  return 0;
}

inline int CaptureFdWriteNewline(EngineContext*, int32_t fd) {
  Captured().text[fd] += '\n';
  return 0;
}

inline int CaptureFdWriteNumber(EngineContext*, int32_t fd, double value) {
  char buffer[64];
  int32_t position = 0;
  if (value == std::floor(value) && std::fabs(value) < 2e9) {
    FormatDecimalInt(buffer, &position, static_cast<int32_t>(value), NumberFormat{}, 63);
  } else {
    FormatDouble(buffer, &position, value, {.precision = 4}, 63);
  }
  Captured().text[fd].append(buffer, static_cast<size_t>(position));
  return 0;
}

// The units of a char array at `depth` as bytes (low bytes), or false.
inline bool CharArgText(EngineContext* ctx, int32_t depth, std::string* text) {
  if (!IsCharArg(ctx, depth)) return false;
  int32_t count = 0;
  int32_t size = 0;
  void* data = nullptr;
  int32_t dims[16];
  int32_t ndims = 0;
  if (GetIntBlock(ctx, depth, &ndims, dims, &count, &size, nullptr, &data) != 0) return false;
  text->clear();
  for (int32_t i = 0; i < count; ++i)
    text->push_back(static_cast<char>(static_cast<uint16_t*>(data)[i]));
  return true;
}

// The formatter in the mode error and warning use: the top n values, the
// deepest the format; the text is left at the far end of the data stack.
inline int TestFormatText(EngineContext* ctx, int32_t n, int32_t, const char** text,
                          int32_t* length) {
  if (n < 1) return kTooFewArgin;
  std::string format;
  if (!CharArgText(ctx, n - 1, &format)) return kBadArg;
  std::string out;
  int32_t next = n - 2;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char c = format[++i];
    if (c == '%') {
      out += '%';
    } else if (c == 's' && next >= 0) {
      std::string s;
      if (CharArgText(ctx, next--, &s)) out += s;
    } else if (c == 'd' && next >= 0) {
      double v = 0;
      if (GetRealScalarArg(ctx, next--, &v) != 0) return kWrongType;
      char buffer[32];
      int32_t position = 0;
      FormatDecimalInt(buffer, &position, static_cast<int32_t>(v), NumberFormat{}, 31);
      out.append(buffer, static_cast<size_t>(position));
    }
  }
  Cell* scratch = nullptr;
  const int32_t cells = static_cast<int32_t>(out.size() / 8 + 1);
  if (int rc = ReserveScratchCells(ctx, cells, &scratch); rc != 0) return rc;
  char* bytes = reinterpret_cast<char*>(scratch);
  out.copy(bytes, out.size());
  *text = bytes;
  *length = static_cast<int32_t>(out.size());
  return 0;
}

inline const EngineServices* CaptureServices() {
  static const EngineServices services = [] {
    EngineServices s = kNullEngineServices;
    s.fdWrite = CaptureFdWrite;
    s.fdWriteNewline = CaptureFdWriteNewline;
    s.fdWriteNumber = CaptureFdWriteNumber;
    s.formatTextWithArgs = TestFormatText;
    return s;
  }();
  return &services;
}

}  // namespace qel::test
