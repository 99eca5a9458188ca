// Control elements: each command reads its arguments in place, checks its
// room and appends one element per control, marking the instance after
// each. Elements never reach past the list's capacity: each is checked at
// its exact size before it is written.
#include "plot/figure_controls.h"

#include <cstring>

#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/plot_frame.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A text read in place.
struct Text {
  const char* bytes = nullptr;
  int32_t length = 0;
};

// The element id: the named one, or else a positional one at argument
// number `slot` (from 1) when that many arguments are there. 124 when both
// are given.
int ReadControlId(EngineContext* ctx, int32_t* nargin, int32_t slot, double* id) {
  const int32_t before = *nargin;
  if (int rc = TakeElementId(ctx, nargin, id); rc != 0) return rc;
  if (*nargin < slot) return 0;
  if (*nargin > slot || *nargin != before) return kTooManyArgin;
  return GetRealScalarArg(ctx, 0, id);
}

// The label at depth as bytes, pushed on top: the label stays as it came
// until the control's elements have their room, so that a call stopped
// for growth runs again on it (a push moves no value below it).
int PushLabelBytes(EngineContext* ctx, int32_t depth, Text* text) {
  char* bytes = nullptr;
  if (int rc = PushStringArgBytes(ctx, depth, false, &bytes, &text->length); rc != 0) return rc;
  text->bytes = bytes;
  return 0;
}

// A style or kind text read in place (its bytes narrowed).
int ReadTextArg(EngineContext* ctx, int32_t depth, Text* text) {
  char* bytes = nullptr;
  if (int rc = GetStringArg(ctx, depth, &bytes, &text->length); rc != 0) return rc;
  text->bytes = bytes;
  return 0;
}

// The colour word of style number n of the style text over base.
int StyleColor(const Text& style, int32_t n, const PlotStyle* base, uint32_t* color) {
  PlotStyle s;
  if (int rc = GetNthStyle(style.bytes, style.length, n, base, &s); rc != 0) return rc;
  *color = s.color;
  return 0;
}

// The next label part: up to a line feed or, with tabs, a tab. *separator
// gets the character that ended it (0 at the end of the text).
Text NextPart(const Text& label, int32_t* at, bool tabs, char* separator) {
  Text part{label.bytes + *at, 0};
  *separator = 0;
  while (*at < label.length) {
    const char c = label.bytes[(*at)++];
    if (c == '\n' || (tabs && c == '\t')) {
      *separator = c;
      break;
    }
    ++part.length;
  }
  return part;
}

void MarkInstance(PlotDrawing* d) { d->instance->flagWord |= kInstanceRepaint; }

// slider(label, values, range[, kind[, style[, id]]]).
int SliderBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  double id = -1;
  if (int rc = ReadControlId(ctx, &nargin, 6, &id); rc != 0) return rc;
  const int32_t args = nargin < 5 ? nargin : 5;
  Text style, kind;
  if (args >= 5) {
    if (int rc = ReadTextArg(ctx, nargin - 5, &style); rc != 0) return rc;
  }
  if (args >= 4) {
    if (int rc = ReadTextArg(ctx, nargin - 4, &kind); rc != 0) return rc;
  }
  int32_t rangeRows = 0, rangeCols = 0, rows = 0, values = 0;
  double* range = nullptr;
  double* data = nullptr;
  double* im = nullptr;
  if (!IsPlainDoubleArg(ctx, nargin - 3)) return kWrongType;
  if (int rc = GetRealMatrix(ctx, nargin - 3, &rangeRows, &rangeCols, &range, &im); rc != 0) {
    return rc;
  }
  if (!IsCharArg(ctx, nargin - 1)) return kWrongType;
  if (rangeRows == 0 || rangeCols == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  if (rangeCols != 2) return kBadSize;
  if (!IsPlainDoubleArg(ctx, nargin - 2)) return kWrongType;
  if (int rc = GetRealMatrix(ctx, nargin - 2, &rows, &values, &data, &im); rc != 0) return rc;
  if (rangeRows != rows && rangeRows != 1) return kIncompSize;
  Text label;
  if (int rc = PushLabelBytes(ctx, nargin - 1, &label); rc != 0) return rc;
  auto fail = [&](int code) {
    DropValues(ctx, 0, 1);
    return code;
  };
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  if ((int64_t{values} + 15) * rows + *d->used + label.length / 8 >= d->capacity) {
    return fail(kErrPlotOverflow);
  }
  int32_t at = 0;
  int32_t column = 0;
  for (int32_t i = 0; i < rows; ++i) {
    char separator = 0;
    const Text part = NextPart(label, &at, true, &separator);
    uint32_t unused = 0;
    if (int rc = StyleColor(style, i, nullptr, &unused); rc != 0) return fail(rc);
    const int64_t labelAt = kSliderValuesAt + 2 * int64_t{values};
    const int64_t size = labelAt + 1 + TextDoubles(part.length);
    if (!ElementFits(d, size)) return fail(kErrPlotOverflow);
    const bool logarithmic = kind.length > 0 && (kind.bytes[i % kind.length] | 0x20) == 'l';
    double* e = d->list + *d->used;
    const double* r = range + (rangeRows == 1 ? 0 : 2 * int64_t{i});
    e[kSliderMinAt] = r[0];
    e[kSliderMaxAt] = r[1];
    e[kSliderColumnAt] = separator == '\t' || column > 0 ? column : -1;
    for (int k = 0; k < 4; ++k) e[kSliderTrackAt + k] = 0;
    e[kSliderCountAt] = values;
    for (int32_t k = 0; k < values; ++k) {
      e[kSliderValuesAt + k] = data[int64_t{i} * values + k];
      uint32_t color = 0;
      if (int rc = StyleColor(style, k, nullptr, &color); rc != 0) return fail(rc);
      e[kSliderValuesAt + values + k] = color;
    }
    e[labelAt] = part.length;
    PackText(e, labelAt + 1, part.bytes, part.length);
    WriteElementHeader(d, logarithmic ? ElementCode::LogSlider : ElementCode::Slider, id, i + 1,
                       size - kElementHeaderDoubles);
    *d->used += static_cast<int32_t>(size);
    MarkInstance(d);
    column = separator == '\t' ? column + 2 : 0;
  }
  DropValues(ctx, 0, nargin + 1);
  return 0;
}

// Lines of a button label: parts ended by line feeds, a last empty part
// not counted.
int32_t CountLines(const Text& label) {
  if (label.length == 0) return 0;
  int32_t lines = 1;
  for (int32_t i = 0; i < label.length; ++i) lines += label.bytes[i] == '\n';
  return label.bytes[label.length - 1] == '\n' ? lines - 1 : lines;
}

// Appends one button element; 10001 when it does not fit.
int AppendButton(PlotDrawing* d, ElementCode code, double id, int32_t index, double state,
                 uint32_t color, const Text& part) {
  const int64_t size = kButtonTextLengthAt + 1 + TextDoubles(part.length);
  if (!ElementFits(d, size)) return kErrPlotOverflow;
  double* e = d->list + *d->used;
  e[kButtonStateAt] = state;
  for (int k = 0; k < 3; ++k) e[kButtonLayoutAt + k] = 0;
  e[kButtonColorAt] = color;
  e[kButtonTextLengthAt] = part.length;
  PackText(e, kButtonTextLengthAt + 1, part.bytes, part.length);
  WriteElementHeader(d, code, id, index, size - kElementHeaderDoubles);
  *d->used += static_cast<int32_t>(size);
  MarkInstance(d);
  return 0;
}

// The button states as doubles, read in place from a double value, else
// from a copy pushed on top and converted there (*pushed 1), so that the
// argument stays as it came for a call stopped for growth later on.
int PushButtonStates(EngineContext* ctx, int32_t depth, int32_t* rows, int32_t* cols,
                     double** value, int32_t* pushed) {
  *pushed = 0;
  if (!IsPlainDoubleArg(ctx, depth)) {
    if (int rc = CopyValuesToTop(ctx, depth, 1); rc != 0) return rc;
    *pushed = 1;
    depth = 0;
    const int rc = ConvertArgToFloatClass(ctx, 0, false, nullptr);
    if (rc == 0 && !IsPlainDoubleArg(ctx, 0)) return kWrongType;
    if (rc != 0) return rc;
  }
  double* im = nullptr;
  return GetRealMatrix(ctx, depth, rows, cols, value, &im);
}

// button(label, value[, kind[, style[, id]]]).
int ButtonBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  double id = -1;
  if (int rc = ReadControlId(ctx, &nargin, 5, &id); rc != 0) return rc;
  const int32_t args = nargin < 4 ? nargin : 4;
  Text style, kind;
  if (args >= 4) {
    if (int rc = ReadTextArg(ctx, nargin - 4, &style); rc != 0) return rc;
  }
  ElementCode code = ElementCode::PushButtons;
  if (args >= 3) {
    if (int rc = ReadTextArg(ctx, nargin - 3, &kind); rc != 0) return rc;
    if (kind.length > 0) {
      switch (kind.bytes[0] | 0x20) {
        case 'b': code = ElementCode::PushButtons; break;
        case 'c': code = ElementCode::CheckBoxes; break;
        case 'r': code = ElementCode::RadioButtons; break;
        default: return kUnknownOpt;
      }
    }
  }
  int32_t rows = 0, cols = 0;
  double* value = nullptr;
  int32_t pushed = 0;
  auto fail = [&](int code) {
    DropValues(ctx, 0, pushed);
    return code;
  };
  if (int rc = PushButtonStates(ctx, nargin - 2, &rows, &cols, &value, &pushed); rc != 0) {
    return fail(rc);
  }
  if (rows > 0 && cols != 1) return fail(kBadSize);
  Text label;
  if (int rc = PushLabelBytes(ctx, nargin - 1 + pushed, &label); rc != 0) return fail(rc);
  ++pushed;
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  if (15 * int64_t{rows} + *d->used + label.length / 8 >= d->capacity) {
    return fail(kErrPlotOverflow);
  }
  int32_t buttons = rows;
  if (code == ElementCode::PushButtons) {
    const int32_t lines = CountLines(label);
    if (lines > buttons) buttons = lines;
  }
  int32_t at = 0;
  for (int32_t i = 0; i < buttons; ++i) {
    char separator = 0;
    const Text part = NextPart(label, &at, false, &separator);
    uint32_t color = 0;
    if (int rc = StyleColor(style, i, nullptr, &color); rc != 0) return fail(rc);
    const double state = code == ElementCode::PushButtons ? 0 : value[i];
    if (int rc = AppendButton(d, code, id, i + 1, state, color, part); rc != 0) return fail(rc);
  }
  DropValues(ctx, 0, nargin + pushed);
  return 0;
}

// pushbutton(label[, style[, id]]).
int PushButtonBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  double id = -1;
  if (int rc = ReadControlId(ctx, &nargin, 3, &id); rc != 0) return rc;
  Text style;
  if (nargin >= 2) {
    if (int rc = ReadTextArg(ctx, nargin - 2, &style); rc != 0) return rc;
  }
  Text label;
  if (int rc = PushLabelBytes(ctx, nargin - 1, &label); rc != 0) return rc;
  auto fail = [&](int code) {
    DropValues(ctx, 0, 1);
    return code;
  };
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  int32_t at = 0;
  for (int32_t i = 0; at < label.length; ++i) {
    if (int64_t{*d->used} + (label.length - at) / 8 + 15 >= d->capacity) {
      return fail(kErrPlotOverflow);
    }
    char separator = 0;
    const Text part = NextPart(label, &at, false, &separator);
    uint32_t color = 0;
    if (int rc = StyleColor(style, i, nullptr, &color); rc != 0) return fail(rc);
    if (int rc = AppendButton(d, ElementCode::PushButtons, id, i + 1, 0, color, part); rc != 0) {
      return fail(rc);
    }
  }
  DropValues(ctx, 0, nargin + 1);
  return 0;
}

// popupmenu(label, items, selected[, style[, id]]); the types are checked
// before the frame.
int PopupMenuBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  double id = -1;
  if (int rc = ReadControlId(ctx, &nargin, 5, &id); rc != 0) return rc;
  Text style;
  if (nargin >= 4) {
    if (int rc = ReadTextArg(ctx, nargin - 4, &style); rc != 0) return rc;
  }
  double selected = 0;
  if (int rc = GetRealScalarArg(ctx, nargin - 3, &selected); rc != 0) return rc;
  // The label's bytes, then the items expanded: q values, the first
  // deepest, on top.
  Text label;
  if (int rc = PushLabelBytes(ctx, nargin - 1, &label); rc != 0) return rc;
  if (int rc = CopyValuesToTop(ctx, nargin - 1, 1); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int32_t q = 0;
  if (int rc = ExpandTopList(ctx, &q); rc != 0) {
    DropValues(ctx, 0, 2);
    return rc;
  }
  auto fail = [&](int code) {
    DropValues(ctx, 0, q + 1);
    return code;
  };
  if (!(selected >= 1 && selected < int64_t{q} + 1)) return fail(kIndexOutOfRange);
  uint32_t color = 0;
  if (int rc = StyleColor(style, 0, nullptr, &color); rc != 0) return fail(rc);
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  if (int64_t{*d->used} + label.length / 8 + 15 >= d->capacity) return fail(kErrPlotOverflow);
  const int64_t textAt = int64_t{*d->used} + kPopupTextAt;
  if (!ElementFits(d, kPopupTextAt + TextDoubles(label.length))) return fail(kErrPlotOverflow);
  double* e = d->list + *d->used;
  char* out = reinterpret_cast<char*>(e + kPopupTextAt);
  std::memcpy(out, label.bytes, static_cast<size_t>(label.length));
  int64_t written = label.length;
  for (int32_t k = 0; k < q; ++k) {
    // Converting an item resizes it and shifts the items above: each is
    // read right after its own conversion.
    char* bytes = nullptr;
    int32_t length = 0;
    if (int rc = ConvertStringArgToBytes(ctx, q - 1 - k, false, &bytes, &length); rc != 0) {
      return fail(rc);
    }
    if (textAt + (written + length) / 8 + 5 >= d->capacity ||
        textAt + TextDoubles(written + length + 1) > d->capacity) {
      return fail(kErrPlotOverflow);
    }
    std::memcpy(out + written, bytes, static_cast<size_t>(length));
    written += length;
    out[written++] = '\0';
  }
  // Zero the padding of the last double.
  for (int64_t b = written; b % 8 != 0; ++b) out[b] = '\0';
  e[kPopupSelectedAt] = selected;
  e[kPopupOpenAt] = -1;
  e[kPopupCountAt] = q;
  e[kPopupLabelLengthAt] = label.length;
  e[kPopupItemsLengthAt] = static_cast<double>(written - label.length);
  for (int k = 0; k < 4; ++k) e[kPopupFieldAt + k] = 0;
  e[kPopupColorAt] = color;
  const int64_t size = kPopupTextAt + TextDoubles(written);
  WriteElementHeader(d, ElementCode::PopupMenu, id, 0, size - kElementHeaderDoubles);
  *d->used += static_cast<int32_t>(size);
  MarkInstance(d);
  DropValues(ctx, 0, q + 1 + nargin);
  return 0;
}

// One item of a text field's format: conversion, precision, upper case.
struct FieldFormat {
  char conversion = 'g';
  int32_t precision = 4;
  bool upper = false;
};

// Reads the next item of the format from *at (cyclically). 108.
int NextFieldFormat(const Text& format, int32_t* at, FieldFormat* f) {
  *f = FieldFormat{};
  if (format.length == 0) return 0;
  if (*at >= format.length) *at = 0;
  int32_t p = *at + 1;  // past the '%'
  while (p < format.length && format.bytes[p] >= '0' && format.bytes[p] <= '9') ++p;
  if (p < format.length && format.bytes[p] == '.') {
    ++p;
    int32_t precision = 0;
    while (p < format.length && format.bytes[p] >= '0' && format.bytes[p] <= '9') {
      // Precision beyond what a double shows is capped, not wrapped.
      if (precision < 100) precision = precision * 10 + (format.bytes[p] - '0');
      ++p;
    }
    f->precision = precision;
  }
  if (p >= format.length) return kUnknownOpt;
  const char c = format.bytes[p];
  switch (c) {
    case 'g': case 'e': case 'f': case 'k': f->conversion = c; break;
    case 'G': case 'E': case 'F': case 'K':
      f->conversion = static_cast<char>(c | 0x20);
      f->upper = true;
      break;
    default: return kUnknownOpt;
  }
  *at = p + 1;
  return 0;
}

// A format no field can take: the message names it and what a field
// takes, where "Unknown option" alone left the user to guess which option.
int RaiseFieldFormat(EngineContext* ctx, const Text& format) {
  constexpr int32_t kShownFormat = 24;  // longer formats are cut, with "..."
  char text[160];
  int32_t n = 0;
  auto add = [&](const char* part, int32_t length) {
    for (int32_t i = 0; i < length && n < static_cast<int32_t>(sizeof text) - 1; ++i) {
      const char c = part[i];
      text[n++] = c >= 32 && c < 127 ? c : '?';
    }
  };
  auto addText = [&](const char* part) { add(part, static_cast<int32_t>(std::strlen(part))); };
  addText("textfield format '");
  add(format.bytes, format.length < kShownFormat ? format.length : kShownFormat);
  addText(format.length > kShownFormat ? "...'" : "'");
  text[n++] = kErrorListMark;
  addText(": a field takes %g, %e, %f or %k (capital letters for capitals), "
          "after an optional precision, as in %.3f");
  text[n] = '\0';
  return RaiseError(ctx, kUnknownOpt, -1, 0, -1, text);
}

// textfield(label, format, values[, style[, id]]); types checked before
// the frame.
int TextFieldBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  double id = -1;
  if (int rc = ReadControlId(ctx, &nargin, 5, &id); rc != 0) return rc;
  Text style, format, label;
  if (nargin >= 4) {
    if (int rc = ReadTextArg(ctx, nargin - 4, &style); rc != 0) return rc;
  }
  if (int rc = ReadTextArg(ctx, nargin - 2, &format); rc != 0) return rc;
  if (format.length > 0 && format.bytes[0] != '%') return RaiseFieldFormat(ctx, format);
  int32_t ndims = 0, dims[kMaxDims], count = 0;
  double* values = nullptr;
  double* im = nullptr;
  if (int rc = GetDoubleArray(ctx, nargin - 3, &ndims, dims, &count, &values, &im); rc != 0) {
    return rc;
  }
  if (int rc = PushLabelBytes(ctx, nargin - 1, &label); rc != 0) return rc;
  auto fail = [&](int code) {
    DropValues(ctx, 0, 1);
    return code;
  };
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  if (int64_t{*d->used} + label.length / 8 + 15 >= d->capacity) return fail(kErrPlotOverflow);
  int32_t at = 0;
  int32_t formatAt = 0;
  int32_t column = 0;
  for (int32_t i = 0; i < count; ++i) {
    FieldFormat f;
    if (int rc = NextFieldFormat(format, &formatAt, &f); rc != 0) {
      DropValues(ctx, 0, 1);
      return rc == kUnknownOpt ? RaiseFieldFormat(ctx, format) : rc;
    }
    uint32_t color = 0;
    if (int rc = StyleColor(style, i, d->defaultStyle, &color); rc != 0) return fail(rc);
    char separator = 0;
    const Text part = NextPart(label, &at, true, &separator);
    char value[kTextFieldValueBytes];
    int32_t valueLength = 0;
    FormatDouble(value, &valueLength, values[i],
                 {.precision = f.precision, .style = f.conversion, .upperCase = f.upper},
                 kTextFieldValueBytes - 1);
    // Label, NUL, the value and zeros: the value can be edited to 16 bytes
    // and still end with a NUL.
    const int64_t zone = int64_t{part.length} + 1 + kTextFieldValueBytes + 1;
    const int64_t size = kTextFieldAreaAt + TextDoubles(zone);
    if (!ElementFits(d, size)) return fail(kErrPlotOverflow);
    double* e = d->list + *d->used;
    for (int k = 0; k < 4; ++k) e[kTextFieldFieldAt + k] = 0;
    e[kTextFieldColumnAt] = column;
    e[kTextFieldValueAt] = values[i];
    e[kTextFieldColorAt] = color;
    e[kTextFieldAreaLengthAt] = static_cast<double>(zone);
    char* out = reinterpret_cast<char*>(e + kTextFieldAreaAt);
    std::memset(out, 0, static_cast<size_t>(8 * TextDoubles(zone)));
    std::memcpy(out, part.bytes, static_cast<size_t>(part.length));
    std::memcpy(out + part.length + 1, value, static_cast<size_t>(valueLength));
    WriteElementHeader(d, ElementCode::TextField, id, i + 1, size - kElementHeaderDoubles);
    *d->used += static_cast<int32_t>(size);
    MarkInstance(d);
    column = separator == '\t' ? column + 2 : 0;
  }
  DropValues(ctx, 0, nargin + 1);
  return 0;
}

}  // namespace

int SliderBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &SliderBody, 0);
}
int ButtonBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &ButtonBody, 0);
}
int PushButtonBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PushButtonBody, 0);
}
int PopupMenuBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  if (int rc = CheckArgTypes(ctx, nargin, "$SEi[Si"); rc != 0) return rc;
  return RunPlotFrame(ctx, nargin, nargout, context, &PopupMenuBody, 0);
}
int TextFieldBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  if (int rc = CheckArgTypes(ctx, nargin, "$SSR[Si"); rc != 0) return rc;
  return RunPlotFrame(ctx, nargin, nargout, context, &TextFieldBody, 0);
}

}  // namespace qel
