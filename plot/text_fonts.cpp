// Text, math text and font elements, the font option structure, tab stops
// and the vertical control panel.
#include "plot/text_fonts.h"

#include <cstring>

#include "engine/compiler/symbol_pool.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/option_lists.h"
#include "markup/tex_converter.h"
#include "markup/xml_escape.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/text_elements.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// Room a text element leaves after its length word, for the renderer's
// font reset and the next small element.
inline constexpr int64_t kTextReserveBytes = 80;

// The font of a call with two or more arguments.
struct FontChoice {
  double size = 0;
  uint32_t flags = 0;
  uint32_t color = RgbaColor(0, 0, 0);
};

// Reads the options of the font structure at depth 0 (not changed).
int ReadFontOptions(EngineContext* ctx, FontChoice* font) {
  if (int rc = GetNumericOption(ctx, 0, "Size", kFontOptionTable, 0, &font->size); rc != 0) {
    return rc;
  }
  struct FlagOption {
    const char* name;
    uint32_t bit;
  };
  constexpr FlagOption kFlags[] = {{"Bold", kFontBold},
                                   {"Italic", kFontItalic},
                                   {"Underline", kFontUnderline},
                                   {"Outline", kFontOutline}};
  for (const FlagOption& f : kFlags) {
    bool on = false;
    if (int rc = GetLogicalOption(ctx, 0, f.name, kFontOptionTable, false, &on); rc != 0) {
      return rc;
    }
    if (on) font->flags |= f.bit;
  }
  if (int rc = PushOptionValue(ctx, 0, "Color", kFontOptionTable); rc != 0) return rc;
  if (int rc = ParseColorArgument(ctx, &font->color, nullptr); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  return 0;
}

// Alignment text: at most two of l, r, t, b, c (either case). 45.
int ReadAlignment(EngineContext* ctx, int32_t depth, int32_t* alignment) {
  if (!IsCharArg(ctx, depth)) return kWrongType;
  char text[3];
  int32_t length = 0;
  if (GetStringArgToBuffer(ctx, depth, text, sizeof(text), &length) != 0 || length > 2) {
    return kWrongType;
  }
  *alignment = 0;
  for (int32_t i = 0; i < length; ++i) {
    switch (text[i] | 0x20) {
      case 'l': *alignment |= kTextLeft; break;
      case 'r': *alignment |= kTextRight; break;
      case 't': *alignment |= kTextTop; break;
      case 'b': *alignment |= kTextBottom; break;
      case 'c': break;
      default: return kWrongType;
    }
  }
  return 0;
}

// UTF-8 bytes handed to the TeX converter as UTF-16 units.
struct Utf8Source {
  const unsigned char* bytes;
  int32_t length;
  int32_t position;
};

// The converter's input: the text's units through the one UTF-8 decoder (a
// character beyond U+FFFF as its surrogate pair, which the converter reads
// as one character); each byte that starts no character is U+FFFD.
int32_t ReadUtf8Units(uint16_t* destination, int32_t room, void* data) {
  auto* s = static_cast<Utf8Source*>(data);
  int32_t n = 0;
  while (n < room && s->position < s->length) {
    uint16_t unit = kReplacementUnit;
    if (!NextUtf8Char(reinterpret_cast<const char*>(s->bytes), s->length, &s->position, &unit)) {
      unit = kReplacementUnit;
    }
    destination[n++] = unit;
  }
  return n > 0 ? n : -1;
}

void WriteTexMessage(const char* message, int32_t length, void* data) {
  auto* ctx = static_cast<EngineContext*>(data);
  if (length < 0) length = static_cast<int32_t>(std::strlen(message));
  // The converter's message accompanies its own failure code.
  (void)FdWrite(ctx, 2, message, length);
}

// A failed step of the TeX conversion: a converter out of room in the free
// data-stack space is a data stack overflow, which the host mends by
// growing the memory; any other failure is raised with its identifier.
int TexStepFailure(EngineContext* ctx, int code, const char* id, const char* message) {
  if (code == kTexOutOfMemory) return kDataOverflow;
  return RaiseErrorById(ctx, id, -1, message, -1);
}

// A formula the converter refuses (an undefined command, an unbalanced
// group...) fails only its own element: `failure` receives the sentence
// that names the cause and its place, and the call succeeds.
struct TexOutcome {
  bool failed = false;
  char failure[kTexFailureTextBytes];  // for the error stream
  int32_t failureLength = 0;
  char brief[kTexFailureTextBytes];  // for the figure (BriefTexFailure)
  int32_t briefLength = 0;
};

// TeX text (after blanks a '$') to MathML in the engine's free data-stack
// space; *mathml then points there and stays valid until the next push.
int ConvertTex(EngineContext* ctx, const char* text, int32_t length, char** mathml,
               int32_t* mathmlLength, TexOutcome* outcome) {
  int32_t bytes = 0;
  Cell* block = nullptr;
  GetFreeDataSpace(ctx, &bytes, &block);
  TexConverter converter;
  ClearTexConverter(&converter);
  SetTexMemoryBlock(&converter, block, bytes);
  if (int rc = InitTexConverter(&converter); rc != kTexOk) {
    return TexStepFailure(ctx, rc, "tex:init", "Cannot initialize conversion from TeX to MathML");
  }
  Utf8Source source{reinterpret_cast<const unsigned char*>(text), length, 0};
  SetTexInputCallback(&converter, &ReadUtf8Units, &source);
  SetTexErrorCallback(&converter, &WriteTexMessage, ctx);
  int rc = ConvertTexToMathML(&converter);
  if (rc == kTexOk) rc = GetTexMathMLUtf8(&converter, mathml, mathmlLength);
  if (rc == kTexOutOfMemory) return kDataOverflow;
  if (rc != kTexOk) {
    outcome->failed = true;
    outcome->failureLength = DescribeTexFailure(&converter, rc, outcome->failure);
    outcome->briefLength = BriefTexFailure(&converter, rc, outcome->brief);
  }
  return 0;
}

// The element of a formula that failed: its brief description in red
// (the command and its place, which a small frame still holds), where the
// formula would stand. Written into `out` (kTexFailureElementBytes).
inline constexpr int32_t kTexFailureElementBytes = 64 + 5 * kTexFailureTextBytes;
int32_t FailedFormulaMathML(const TexOutcome& outcome, char* out) {
  int32_t n = 0;
  auto put = [&](const char* text) {
    while (*text != '\0') out[n++] = *text++;
  };
  put(kFormulaErrorMathML);
  put("<mtext>");
  for (int32_t k = 0; k < outcome.briefLength; ++k) {
    const char ch = outcome.brief[k];
    if (const char* reference = XmlReference(static_cast<uint8_t>(ch), XmlEscapes::kContent)) {
      put(reference);
    } else {
      out[n++] = ch;
    }
  }
  put("</mtext></merror></math>");
  return n;
}

bool StartsWithDollar(const char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '$';
  }
  return false;
}

// Where a text goes: its positional arguments (the option structure not
// counted), which one is the text, whether it has a z, its alignment and
// position.
struct TextPlacement {
  int32_t positional = 0;
  int32_t textIndex = 0;
  bool is3D = false;
  int32_t alignment = 0;
  double position[3] = {0, 0, 0};
};

// The positional arguments, the option structure (when there) last: which
// is the text, the font options, the alignment, then the position, read
// before anything is written so that a bad one leaves the list as it was.
int ReadTextPlacement(EngineContext* ctx, int32_t nargin, bool withFont, FontChoice* font,
                      TextPlacement* place) {
  place->positional = withFont ? nargin - 1 : nargin;
  place->textIndex = nargin <= 2 ? 0 : 2;
  // Only a third argument that is not text makes the fourth the text.
  if (!IsCharArg(ctx, nargin - 1 - place->textIndex) && nargin >= 4) {
    place->textIndex = 3;
    place->is3D = true;
  }
  if (!IsCharArg(ctx, nargin - 1 - place->textIndex)) return kWrongType;
  if (withFont) {
    if (int frc = ReadFontOptions(ctx, font); frc != 0) return frc;
  }
  const int32_t structShift = withFont ? 1 : 0;
  if (place->positional >= 4 && !place->is3D) {
    if (int arc = ReadAlignment(ctx, structShift, &place->alignment); arc != 0) return arc;
  }
  if (place->positional >= 3) {
    const int32_t coordinates = place->is3D ? 3 : 2;
    for (int32_t k = 0; k < coordinates; ++k) {
      if (int prc = GetRealScalarArg(ctx, nargin - 1 - k, &place->position[k]); prc != 0) {
        return prc;
      }
    }
  }
  return 0;
}

// The font name as bytes with a NUL pushed on top of the text's bytes
// (*pushed counts what is on top); the option structure lies below the
// text's bytes, and the name's push may have moved them: *bytes is read
// again.
int PushFontName(EngineContext* ctx, int32_t* pushed, char** bytes, char** fontName,
                 int32_t* fontLength) {
  if (int prc = PushOptionValue(ctx, 1, "Font", kFontOptionTable); prc != 0) return prc;
  *pushed = 2;
  if (int prc = ConvertStringArgToBytes(ctx, 0, true, fontName, fontLength); prc != 0) {
    return prc;
  }
  int32_t ndims = 0, dims[kMaxDims], count = 0, size = 0;
  bool isUnsigned = false;
  void* data = nullptr;
  if (int prc = GetIntBlock(ctx, 1, &ndims, dims, &count, &size, &isUnsigned, &data); prc != 0) {
    return prc;
  }
  *bytes = static_cast<char*>(data);
  return 0;
}

// The element that selects the text's font before it.
int WriteFontSelect(PlotDrawing* d, const FontChoice& font, const char* fontName,
                    int32_t fontLength) {
  const int64_t size = kFontNameAt + TextDoubles(int64_t{fontLength} + 1);
  if (!ElementFits(d, size)) return kErrPlotOverflow;
  WriteElementHeader(d, ElementCode::FontSelect, -1, -1, size - kElementHeaderDoubles);
  double* e = d->list + *d->used;
  e[kFontSizeAt] = font.size;
  e[kFontFlagsAt] = font.flags;
  e[kFontColorAt] = font.color;
  PackText(e, kFontNameAt, fontName, fontLength + 1);
  *d->used += static_cast<int32_t>(size);
  return 0;
}

// A formula's TeX converted to MathML in place of the text; one that fails
// to convert is said on the error stream and shown as its brief message
// (written into failedFormula).
int ConvertFormula(EngineContext* ctx, char** bytes, int32_t* length,
                   char (&failedFormula)[kTexFailureElementBytes]) {
  char* mathml = nullptr;
  int32_t mathmlLength = 0;
  TexOutcome outcome;
  if (int trc = ConvertTex(ctx, *bytes, *length, &mathml, &mathmlLength, &outcome); trc != 0) {
    return trc;
  }
  if (outcome.failed) {
    // Said on the error stream too, for whoever runs the program from a
    // terminal; a failed write loses only the line.
    static constexpr char kPrefix[] = "math: ";
    if (FdWrite(ctx, 2, kPrefix, sizeof kPrefix - 1) == 0 &&
        FdWrite(ctx, 2, outcome.failure, outcome.failureLength) == 0) {
      (void)FdWriteNewline(ctx, 2);
    }
    mathml = failedFormula;
    mathmlLength = FailedFormulaMathML(outcome, failedFormula);
  }
  *bytes = mathml;
  *length = mathmlLength;
  return 0;
}

// The text's element: header, the fields before the length word, the
// length and the bytes; the subplot's bounds take a placed text in.
int WriteTextElement(PlotDrawing* d, const TextPlacement& place, const double* fields,
                     int32_t fieldCount, bool math, const char* bytes, int32_t length) {
  int64_t p = kElementHeaderDoubles;
  const int64_t lengthAt = int64_t{*d->used} + p + fieldCount;
  if (lengthAt >= d->capacity ||
      int64_t{length} >= 8 * (d->capacity - lengthAt) - kTextReserveBytes) {
    return kErrPlotOverflow;
  }
  double* e = d->list + *d->used;
  for (int32_t k = 0; k < fieldCount; ++k) e[p++] = fields[k];
  e[p++] = length;
  PackText(e, p, bytes, length);
  p += TextDoubles(length);
  const bool is3D = place.is3D;
  ElementCode code = ElementCode::PanelLabel;
  if (place.positional >= 3) {
    code = is3D ? (math ? ElementCode::MathText3D : ElementCode::PlainText3D)
                : (math ? ElementCode::MathText : ElementCode::PlainText);
  }
  WriteElementHeader(d, code, -1, -1, p - kElementHeaderDoubles);
  *d->used += static_cast<int32_t>(p);
  if (place.positional >= 3) {
    const double* position = place.position;
    GrowSubplotBounds(d->subplot, &position[0], &position[1], is3D ? &position[2] : nullptr, 1);
    if (is3D) SetSubplot3D(d->subplot, true);
  }
  return 0;
}

// text and math: one body, selector 1 for math.
int TextBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  const bool math = selector != 0;
  // Texts are no elements of their own id; the font options stand for a
  // style.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.namedId = false}); rc != 0) return rc;
  bool debug = false;
  if (math) {
    const int32_t key = FindSymbol(ctx, "debug", 5);
    if (int rc = TakeNamedBoolArg(ctx, nargin, key, &debug); rc == 0) {
      nargin -= 2;
    } else if (rc != kUnknownNamedArg) {
      return rc;
    }
  }
  const bool withFont = nargin >= 2;
  if (withFont) {
    // Named font options, or a trailing structure or [], become one option
    // structure on top; an empty call adds one all the same.
    if (int rc = CollectOptionArguments(ctx, &nargin, -3, kFontOptionTable); rc != 0) return rc;
  }
  if (nargin > 5) return kTooManyArgin;
  FontChoice font;
  TextPlacement place;
  if (int rc = ReadTextPlacement(ctx, nargin, withFont, &font, &place); rc != 0) return rc;
  // The text as bytes, then the font name as bytes with a NUL, pushed on
  // top of the arguments: they stay as they came until the element is
  // written (a formula's conversion and the list's room are asked for
  // later), so that a call stopped for growth runs again on them.
  char* bytes = nullptr;
  int32_t length = 0;
  if (int prc = PushStringArgBytes(ctx, nargin - 1 - place.textIndex, false, &bytes, &length);
      prc != 0) {
    return prc;
  }
  int32_t pushed = 1;
  auto fail = [&](int code) {
    DropValues(ctx, 0, pushed);
    return code;
  };
  char* fontName = nullptr;
  int32_t fontLength = 0;
  if (withFont && !math) {
    if (int prc = PushFontName(ctx, &pushed, &bytes, &fontName, &fontLength); prc != 0) {
      return fail(prc);
    }
  }
  if (int brc = BeginElementList(d); brc != 0) return fail(brc);
  const int32_t start = *d->used;  // a failure rolls the list back to here
  if (withFont && !math) {
    if (int wrc = WriteFontSelect(d, font, fontName, fontLength); wrc != 0) return fail(wrc);
  }
  // The fields before the text's length word.
  double fields[7];
  int32_t fieldCount = 0;
  if (place.positional >= 3) {
    fields[fieldCount++] = place.position[0];
    fields[fieldCount++] = place.position[1];
    fields[fieldCount++] = place.position[2];
    fields[fieldCount++] = place.alignment;
    if (math) {
      fields[fieldCount++] = font.size;
      fields[fieldCount++] = font.color;
      fields[fieldCount++] = debug ? 1 : 0;
    }
  }
  char failedFormula[kTexFailureElementBytes];
  if (math && StartsWithDollar(bytes, length)) {
    if (int trc = ConvertFormula(ctx, &bytes, &length, failedFormula); trc != 0) {
      *d->used = start;
      return fail(trc);
    }
  }
  if (int wrc = WriteTextElement(d, place, fields, fieldCount, math, bytes, length); wrc != 0) {
    *d->used = start;
    return fail(wrc);
  }
  if (withFont && !math) {
    if (!ElementFits(d, kElementHeaderDoubles)) {
      *d->used = start;
      return fail(kErrPlotOverflow);
    }
    WriteElementHeader(d, ElementCode::FontReset, -1, -1, 0);
    *d->used += kElementHeaderDoubles;
  }
  DropValues(ctx, 0, nargin + pushed);
  return 0;
}

// settabs(str) or settabs(widths).
int SetTabsBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.namedId = false}); rc != 0) return rc;
  int64_t columns = 0;
  int64_t length = 0;
  const char* text = nullptr;
  const double* widths = nullptr;
  int32_t count = 0;
  // A text's bytes are pushed above it, which stays as it came until the
  // element has its room.
  int32_t pushed = 0;
  if (IsCharArg(ctx, 0)) {
    char* bytes = nullptr;
    int32_t n = 0;
    if (int rc = PushStringArgBytes(ctx, 0, false, &bytes, &n); rc != 0) return rc;
    pushed = 1;
    text = bytes;
    length = n;
    for (int32_t i = 0; i < n; ++i) columns += bytes[i] == '\t';
    if (n > 0 && bytes[n - 1] != '\t') ++columns;
  } else {
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (!IsPlainDoubleArg(ctx, 0)) return kWrongType;
    if (int rc = GetRealMatrix(ctx, 0, &rows, &cols, &re, &im); rc != 0) return rc;
    if (im != nullptr) return kWrongType;
    widths = re;
    count = rows * cols;
    columns = count;
    length = count;
    for (int32_t i = 0; i < count; ++i) {
      // Widths beyond any panel are clamped: the text must stay countable.
      const double w = widths[i] < 1e6 ? widths[i] : 1e6;
      if (w >= 1) length += static_cast<int64_t>(w);
    }
  }
  if (int rc = BeginElementList(d); rc != 0) {
    DropValues(ctx, 0, pushed);
    return rc;
  }
  if (int64_t{*d->used} + 4 + columns + TextDoubles(length) + 2 >= d->capacity) {
    DropValues(ctx, 0, pushed);
    return kErrPlotOverflow;
  }
  const int64_t n = columns + 2 + TextDoubles(length);
  WriteElementHeader(d, ElementCode::TabStops, -1, -1, n);
  double* e = d->list + *d->used;
  e[kTabStopCountAt] = static_cast<double>(columns);
  for (int64_t k = 0; k < columns; ++k) e[kTabStopsAt + k] = 0;
  e[kTabStopsAt + columns] = static_cast<double>(length);
  const int64_t at = kTabStopsAt + columns + 1;
  if (text != nullptr) {
    PackText(e, at, text, static_cast<int32_t>(length));
  } else {
    // Built in place: "x" per character of each width, then a tab.
    if (length > 0) e[at + TextDoubles(length) - 1] = 0;
    char* out = reinterpret_cast<char*>(e + at);
    int64_t q = 0;
    for (int32_t i = 0; i < count; ++i) {
      const double w = widths[i] < 1e6 ? widths[i] : 1e6;
      const int64_t letters = w >= 1 ? static_cast<int64_t>(w) : 0;
      std::memset(out + q, 'x', static_cast<size_t>(letters));
      q += letters;
      out[q++] = '\t';
    }
  }
  *d->used += static_cast<int32_t>(kElementHeaderDoubles + n);
  DropValues(ctx, 0, nargin + pushed);
  return 0;
}

int VertControlsBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // One flag, read below; a value that is none is left to its class.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.checkTypes = false, .namedId = false});
      rc != 0) {
    return rc;
  }
  bool on = false;
  if (GetBoolScalarArg(ctx, 0, &on) != 0) return kWrongTypeRetry;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (!ElementFits(d, kFlagAt + 1)) return kErrPlotOverflow;
  WriteElementHeader(d, ElementCode::VerticalControls, -1, -1, 1);
  d->list[*d->used + kFlagAt] = on ? 1 : 0;
  *d->used += kFlagAt + 1;
  DropValues(ctx, 0, nargin);
  return 0;
}

}  // namespace

int TextBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &TextBody, 0);
}
int MathBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &TextBody, 1);
}
int FontsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return BuildOptionStructure(ctx, nargin, nargout, 'f');
}
int SetTabsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &SetTabsBody, 0);
}
int VertControlsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &VertControlsBody, 0);
}

}  // namespace qel
