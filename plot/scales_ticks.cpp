// Scale, option, text and tick commands of the subplot being drawn. The
// setters change the subplot's scale record; altscale, ticks and legend
// also append elements to the open list.
#include "plot/scales_ticks.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// The longest option or kind text worth reading; longer ones are unknown.
inline constexpr int32_t kOptionTextBytes = 32;

// A plain kind text takes both words from one row, while an "A/B" text takes the flags from one
// row and the value from another, so the two words must stay meaningful on their own.
struct ScaleKindRow {
  const char* name;
  uint32_t flags;  // scale flags while the scale is first chosen
  int32_t value;   // the scale value
};

// Scale kinds by name.
constexpr ScaleKindRow kScaleKinds[] = {
    {"equal", 0x40, 0},      // equal units on both axes
    {"pixel", 0x200, 0},     // one unit per pixel
    {"linlin", 0, 0},        // linear axes
    {"linlog", 0x2, 0x2},    // logarithmic y
    {"loglin", 0x1, 0x1},    // logarithmic x
    {"loglog", 0x3, 0x3},    // both logarithmic
    {"lindb", 0x10, 0x12},   // y in decibels
    {"logdb", 0x11, 0x13},   // logarithmic x, y in decibels
};

// Compares the exact length and bytes, case included. The text needs no terminator, so
// ReadScaleText can look up each half of "A/B" in place. An empty text matches no row.
const ScaleKindRow* FindScaleKind(const char* text, int32_t length) {
  for (const ScaleKindRow& row : kScaleKinds) {
    if (static_cast<int32_t>(std::strlen(row.name)) == length &&
        std::memcmp(row.name, text, static_cast<size_t>(length)) == 0) {
      return &row;
    }
  }
  return nullptr;
}

// The bits of an older numeric scale code: bit 0 log x, bit 6 log y, bit 7
// dB y, bit 12 equal, bit 22 pixel; a value takes only the first three.
uint32_t ScaleCodeBits(double code, bool asValue) {
  // Codes beyond 2^53 have no meaningful low bits; NaN counts as 0.
  const uint64_t c = std::fabs(code) < 9.0e15 ? static_cast<uint64_t>(static_cast<int64_t>(code))
                                              : 0;
  // The code's fraction was cut off above. Code 4097 has bits 0 and 12: read as flags it gives log
  // x and equal, read as a value only log x. Negative codes are tested in two's complement, so -1
  // sets each bit tested here.
  uint32_t bits = 0;
  if (c & (uint64_t{1} << 0)) bits |= kScaleLogX;
  if (c & (uint64_t{1} << 6)) bits |= kScaleLogY;
  if (c & (uint64_t{1} << 7)) bits |= kScaleDbY;
  if (asValue) return bits;
  if (c & (uint64_t{1} << 12)) bits |= kScaleEqual;
  if (c & (uint64_t{1} << 22)) bits |= kScalePixel;
  return bits;
}

// The scale text: "lock", a kind, or "A/B" with the flags of A and the
// value of B (B a kind beginning with 'l'). 108 otherwise.
int ReadScaleText(EngineContext* ctx, int32_t depth, bool* lock, uint32_t* flags,
                  int32_t* value) {
  char text[kOptionTextBytes];
  int32_t length = 0;
  if (int rc = GetStringArgToBuffer(ctx, depth, text, sizeof(text), &length); rc != 0) {
    // A text too long for the buffer cannot be a known one, the longest being 13 characters like
    // "linlin/linlin", so the caller gets the unknown-option code instead of a size error.
    return rc == kObjTooLarge ? kUnknownOpt : rc;
  }
  // With "lock", flags and value keep the zeros that ScaleBody gave them.
  if (length == 4 && std::memcmp(text, "lock", 4) == 0) {
    *lock = true;
    return 0;
  }
  if (const ScaleKindRow* row = FindScaleKind(text, length); row != nullptr) {
    *flags = row->flags;
    *value = row->value;
    return 0;
  }
  // An empty text ends here as well, since a search over zero bytes finds no slash.
  const char* slash = static_cast<const char*>(std::memchr(text, '/', static_cast<size_t>(length)));
  if (slash == nullptr) return kUnknownOpt;
  const int32_t first = static_cast<int32_t>(slash - text);
  const ScaleKindRow* a = FindScaleKind(text, first);
  // For "equal/loglog" the length is 12 and first is 5, so B has 12 - 5 - 1 = 6 characters; the
  // result is flags 0x40 and value 0x3. A second slash would stay inside B and match no row.
  const ScaleKindRow* b = FindScaleKind(slash + 1, length - first - 1);
  // The order of the tests matters: slash[1] is read only once B has matched a row and so has a
  // first character. The test itself keeps "equal" and "pixel" out of the second place.
  if (a == nullptr || b == nullptr || slash[1] != 'l') return kUnknownOpt;
  *flags = a->flags;
  *value = b->value;
  return 0;
}

// The drag-frozen bit is masked off first, so a user-fixed axis counts as such whether or not that
// bit is set.
bool UserFixed(int32_t mode) { return (mode & ~kAxisDragFrozen) == kAxisUser; }

// Limits with "lock": a user's zoom on the given axes stays; otherwise the
// user-fixed axes become program-fixed and the limits are set.
void ApplyLockedLimits(SubplotScale* s, const double* lim, int32_t count) {
  // The y limits are compared with the y axis that the scale currently targets, which need not be
  // a fixed index.
  const int ty = TargetYAxis(s);
  const int fixedAxes[2] = {kAxisX, ty};
  // Two limits concern x alone; four or six also bring in y. With six, z takes part in the
  // comparison of limits below, but its mode is not asked for.
  const int32_t checked = count == 2 ? 1 : 2;
  bool allFixed = true;
  bool differs = false;
  for (int32_t k = 0; k < checked; ++k) {
    const int a = fixedAxes[k];
    allFixed = allFixed && UserFixed(s->axisMode[a]);
    // lim holds min and max pairs, so k = 1 compares lim[2] and lim[3] with the y axis.
    differs = differs || lim[2 * k] != s->limitMin[a] || lim[2 * k + 1] != s->limitMax[a];
  }
  if (count == 6) differs = differs || lim[4] != s->limitMin[kAxisZ] || lim[5] != s->limitMax[kAxisZ];
  // Both conditions are needed to keep the zoom. If the user has fixed x at 2..5 and the program
  // asks for 0..10, nothing changes; if one checked axis is not user-fixed, the requested limits
  // win.
  if (allFixed && differs) return;
  // All four axis slots are released, also those without new limits, and before the setter runs,
  // so that it meets no user-fixed axis. Writing plain kAxisProgram drops the drag-frozen bit too.
  for (int a = 0; a < 4; ++a) {
    if (UserFixed(s->axisMode[a])) s->axisMode[a] = kAxisProgram;
  }
  if (count == 6) {
    SetSubplot3D(s, true);
    SetSubplotLimits3D(s, lim[0], lim[1], lim[2], lim[3], lim[4], lim[5]);
  } else {
    // With two limits only lim[0] and lim[1] were filled by ScaleBody, so zeros stand in for the y
    // pair instead of unset memory.
    SetSubplotLimits(s, lim[0], lim[1], count == 4 ? lim[2] : 0, count == 4 ? lim[3] : 0);
  }
}

// Six limits turn the subplot into a 3D one and apply the kind. Two or four limits apply the kind
// only on a 2D subplot; on one that is already 3D they change the limits and the given kind and
// flags are ignored.
void ApplyLimits(SubplotScale* s, const double* lim, int32_t count, int32_t value, uint32_t flags) {
  if (count == 6) {
    SetSubplotScaleKind(s, value, flags);
    SetSubplot3D(s, true);
    ApplyScaleLimits(s, lim[0], lim[1], lim[2], lim[3], lim[4], lim[5]);
  } else if (!IsSubplot3D(s)) {
    SetSubplotScaleKind(s, value, flags);
    ApplyScaleLimits(s, lim[0], lim[1], count == 4 ? lim[2] : 0, count == 4 ? lim[3] : 0, 0, 0);
  } else {
    SetSubplotLimits(s, lim[0], lim[1], count == 4 ? lim[2] : 0, count == 4 ? lim[3] : 0);
  }
}

// [lim, kind] = scale.
int QueryScale(EngineContext* ctx, int32_t outputs, const SubplotScale* s) {
  // The kind is pushed before the limits, so the limits end up on top of the stack as the first
  // result.
  if (outputs >= 2) {
    // Two parts of at most three letters need six bytes. The text is not terminated; its length n
    // goes along with it.
    char kind[8];
    int32_t n = 0;
    auto put = [&](const char* part) {
      for (; *part != '\0'; ++part) kind[n++] = *part;
    };
    put((s->scaleFlags & kScaleDbX) ? "db" : (s->scaleFlags & kScaleLogX) ? "log" : "lin");
    // Decibels are tested before log because a decibel axis can carry the log bit too: the table's
    // value for "lindb" is 0x12, which includes the 0x2 of "linlog". The other order would report
    // it as "log".
    put((s->scaleFlags & kScaleDbY) ? "db" : (s->scaleFlags & kScaleLogY) ? "log" : "lin");
    if (int rc = PushByteString(ctx, n, kind); rc != 0) return rc;
  }
  // The row is collected locally first, because the number of columns is known only after the axes
  // have been looked at.
  double row[6];
  int32_t n = 0;
  if (IsSubplot3D(s)) {
    for (int a = 0; a < 3; ++a) {
      // In 3D the axis modes do not matter: the result has six values, min and max for each axis.
      row[n++] = s->limitMin[a];
      row[n++] = s->limitMax[a];
    }
  } else {
    // In 2D an axis adds its pair only if its mode, without the drag-frozen bit, is at least
    // kAxisProgram. The result therefore has 0, 2 or 4 values, and a lone pair may belong to
    // either axis.
    if ((s->axisMode[kAxisX] & ~kAxisDragFrozen) >= kAxisProgram) {
      PixelToDataX(s, &row[n], &row[n + 1]);
      n += 2;
    }
    if ((s->axisMode[TargetYAxis(s)] & ~kAxisDragFrozen) >= kAxisProgram) {
      PixelToDataY(s, &row[n], &row[n + 1]);
      n += 2;
    }
  }
  if (n == 0) return PushEmptyMatrix(ctx);
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, n, &re, nullptr); rc != 0) return rc;
  std::memcpy(re, row, sizeof(double) * static_cast<size_t>(n));
  return 0;
}

// Without arguments this is a query, otherwise a setter that returns nothing. The setter first
// collects all arguments and touches the scale only after the loop, so a bad later argument leaves
// kind and limits as they were.
int ScaleBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
  if (nargin == 0) {
    if (nargout == 0) return 0;
    // A negative nargout is answered with the limits alone.
    return QueryScale(ctx, nargout < 0 ? 1 : nargout, d->subplot);
  }
  if (nargout > 0) return kTooManyArgin;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  bool lock = false;
  uint32_t flags = 0;
  int32_t value = 0;
  const double* limits = nullptr;
  int32_t limitCount = 0;
  for (int32_t i = 0; i < nargin; ++i) {
    // The first argument lies deepest: of three arguments, number 0 is at depth 2 and number 2 at
    // depth 0.
    const int32_t depth = nargin - 1 - i;
    if (IsCharArg(ctx, depth)) {
      // A text is accepted in the first place only. A scalar that follows it in the second place
      // replaces the value the text had set.
      if (i != 0) return kBadArg;
      if (int rc = ReadScaleText(ctx, depth, &lock, &flags, &value); rc != 0) return rc;
      continue;
    }
    int32_t ndims = 0, dims[kMaxDims], count = 0;
    double* re = nullptr;
    if (int rc = GetDoubleArray(ctx, depth, &ndims, dims, &count, &re, nullptr); rc != 0) {
      return rc;
    }
    if (count == 1) {
      if (i == 0) {
        flags = ScaleCodeBits(re[0], false);
      } else if (i == 1) {
        value = static_cast<int32_t>(ScaleCodeBits(re[0], true));
      } else {
        return kBadArg;
      }
    } else if ((count == 2 || count == 4 || count == 6) && depth == 0) {
      // Limits must be the last argument and hold 2, 4 or 6 numbers; an empty array ends in
      // kBadArg. The pointer refers to the argument itself, so the arguments must not be dropped
      // before the numbers are copied.
      limits = re;
      limitCount = count;
    } else {
      return kBadArg;
    }
  }
  SubplotScale* s = d->subplot;
  if (limits != nullptr) {
    double lim[6];
    std::memcpy(lim, limits, sizeof(double) * static_cast<size_t>(limitCount));
    if (lock) {
      // The locked path hands on no kind or flags.
      ApplyLockedLimits(s, lim, limitCount);
    } else {
      ApplyLimits(s, lim, limitCount, value, flags);
    }
  } else {
    SetSubplotScaleKind(s, value, flags);
    // "lock" alone on a subplot not yet drawn marks all axes as user-fixed. A later locked call
    // with different limits then returns early in ApplyLockedLimits and leaves the view alone.
    if (lock && nargin == 1 && s->drawn == 0) {
      for (int a = 0; a < 4; ++a) s->axisMode[a] = kAxisUser;
    }
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int AltScaleBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  bool on = false;
  // Whatever goes wrong in reading the switch is reported as this one code.
  if (GetBoolScalarArg(ctx, 0, &on) != 0) return kWrongTypeRetry;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  SetSubplotAltScaleActive(d->subplot, on);
  // Switching off only makes the alternate scale inactive; its other setting is not taken back
  // here.
  if (on) SetSubplotAltScale(d->subplot, true);
  // The sum is formed in 64 bits so that it cannot wrap around before the comparison.
  if (int64_t{*d->used} + 5 >= d->capacity) return kErrPlotOverflow;
  WriteElementHeader(d, ElementCode::AxisSelect, -1, -1, 1);
  // The element is written beyond the used part of the list and counts only once used is raised
  // past it. Its length is kFlagAt + 1, for the one value after the header.
  d->list[*d->used + kFlagAt] = on ? 1 : 0;
  *d->used += kFlagAt + 1;
  DropValues(ctx, 0, nargin);
  return 0;
}

// The 1 x 3 row of three values.
int PushTriple(EngineContext* ctx, const double* v) {
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, 3, &re, nullptr); rc != 0) return rc;
  std::memcpy(re, v, 3 * sizeof(double));
  return 0;
}

// A negative nargout returns a value only for a call without arguments. Setting with nargout -1
// pushes nothing, while setting with nargout 1 also returns the new values.
bool WantsOutput(int32_t nargin, int32_t nargout) {
  return nargout > 0 || (nargout < 0 && nargin == 0);
}

int DaspectBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d, int32_t) {
  if (nargin == 1) {
    if (int rc = CheckArgTypes(ctx, 1, "A"); rc != 0) return rc;
    int32_t ndims = 0, dims[kMaxDims], count = 0;
    double* re = nullptr;
    if (int rc = GetDoubleArray(ctx, 0, &ndims, dims, &count, &re, nullptr); rc != 0) return rc;
    if (count == 0) {
      // An empty array is not a size error here; it reaches the scale as null instead of three
      // values.
      SetSubplotAspect(d->subplot, nullptr);
    } else if (count == 3) {
      const double aspect[3] = {re[0], re[1], re[2]};
      SetSubplotAspect(d->subplot, aspect);
    } else {
      return kBadSize;
    }
    // The argument has to go before the result is pushed, as this drop takes what is on top of the
    // stack.
    DropValues(ctx, 0, 1);
  }
  if (!WantsOutput(nargin, nargout)) return 0;
  double aspect[3];
  // The result is read back from the subplot, so it shows what the setter stored rather than the
  // argument.
  GetSubplotAspect(d->subplot, aspect);
  return PushTriple(ctx, aspect);
}

int ScaleFactorBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                    int32_t) {
  if (nargin == 1) {
    if (int rc = CheckArgTypes(ctx, 1, "A"); rc != 0) return rc;
    int32_t ndims = 0, dims[kMaxDims], count = 0;
    double* re = nullptr;
    if (int rc = GetDoubleArray(ctx, 0, &ndims, dims, &count, &re, nullptr); rc != 0) return rc;
    // One number serves all three axes, so 2 gives 2, 2, 2; two numbers leave the third factor at
    // 1, so [2 3] gives 2, 3, 1. Unlike in DaspectBody, an empty array is a size error.
    if (count == 1) {
      SetSubplotScaleFactors(d->subplot, re[0], re[0], re[0]);
    } else if (count == 2) {
      SetSubplotScaleFactors(d->subplot, re[0], re[1], 1);
    } else if (count == 3) {
      SetSubplotScaleFactors(d->subplot, re[0], re[1], re[2]);
    } else {
      return kBadSize;
    }
    DropValues(ctx, 0, 1);
  }
  if (!WantsOutput(nargin, nargout)) return 0;
  double f[3];
  GetSubplotScaleFactors(d->subplot, &f[0], &f[1], &f[2]);
  return PushTriple(ctx, f);
}

// Applies one plot option; 108 for an unknown one.
int ApplyPlotOption(SubplotScale* s, const char* name, int32_t length) {
  bool no = false;
  // The prefix is cut off and remembered, so "nogrid" is looked up as "grid". This is unambiguous
  // as long as no option name itself begins with "no".
  if (length >= 2 && name[0] == 'n' && name[1] == 'o') {
    no = true;
    name += 2;
    length -= 2;
  }
  auto is = [&](const char* option) {
    return static_cast<int32_t>(std::strlen(option)) == length &&
           std::memcmp(option, name, static_cast<size_t>(length)) == 0;
  };
  // The second word is the mask of bits to change and the first their new state, so the "no" form
  // clears just these bits.
  auto flag = [&](uint32_t bits) { SetSubplotFlags(s, no ? 0 : bits, bits); };
  if (is("frame")) {
    flag(kPlotFrame);
  } else if (is("margin")) {
    flag(kPlotMargin);
    // The frame is set again from its own outer rectangle, so that it is worked out with the
    // margin flag just changed.
    SetSubplotFrame(s, s->outerRect[0], s->outerRect[1], s->outerRect[2], s->outerRect[3]);
  } else if (is("label")) {
    flag(kPlotLabel);
  } else if (is("legend")) {
    flag(kPlotLegend);
  } else if (is("fill3d")) {
    // This bit lives in the camera options, not among the subplot flags, so the flag helper cannot
    // be used.
    s->cameraOptions = no ? s->cameraOptions & ~kCameraFill3d : s->cameraOptions | kCameraFill3d;
  } else if (is("xgrid")) {
    flag(kPlotXGrid);
  } else if (is("ygrid")) {
    flag(kPlotYGrid);
  } else if (is("xygrid")) {
    flag(kPlotXGrid | kPlotYGrid);
  } else if (is("grid")) {
    // The grid kinds share one masked field and replace each other; "nogrid" stores a kind of its
    // own instead of clearing a bit.
    SetSubplotFlags(s, no ? kPlotNoGrid : kPlotBasicGrid, kPlotGridKindMask);
    MarkSubplotGridChosen(s);
  } else if (is("fullgrid") && !no) {
    // "nofullgrid" is not taken: it fails this test and the legend test below and ends as an
    // unknown option.
    SetSubplotFlags(s, kPlotFullGrid, kPlotGridKindMask);
    MarkSubplotGridChosen(s);
  } else if (!no && length == 8 && std::memcmp(name + 2, "legend", 6) == 0) {
    // The corner is a two-bit field in which 'l' adds 0x40000 and 'b' adds 0x80000, so "bl" gives
    // 0xc0000. Choosing a corner does not switch the legend itself on.
    uint32_t corner = 0;
    if (std::memcmp(name, "tr", 2) == 0) {
      corner = 0;
    } else if (std::memcmp(name, "tl", 2) == 0) {
      corner = 0x40000;
    } else if (std::memcmp(name, "br", 2) == 0) {
      corner = 0x80000;
    } else if (std::memcmp(name, "bl", 2) == 0) {
      corner = 0xc0000;
    } else {
      return kUnknownOpt;
    }
    SetSubplotFlags(s, corner, kPlotLegendCornerMask);
  } else {
    return kUnknownOpt;
  }
  return 0;
}

int PlotOptionBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, "S"); rc != 0) return rc;
  // Once the subplot has been drawn, the option is not even read: any text, known or not, is
  // dropped and the call succeeds.
  if (d->subplot->drawn == 0) {
    char name[kOptionTextBytes];
    int32_t length = 0;
    if (int rc = GetStringArgToBuffer(ctx, 0, name, sizeof(name), &length); rc != 0) {
      return rc == kObjTooLarge ? kUnknownOpt : rc;
    }
    if (int rc = ApplyPlotOption(d->subplot, name, length); rc != 0) return rc;
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

int LabelBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, "S[SS"); rc != 0) return rc;
  // Labels that were not given are passed on as null with length 0.
  const char* text[3] = {nullptr, nullptr, nullptr};
  int32_t length[3] = {0, 0, 0};
  // Each text's bytes pushed on top, the arguments left as they came until
  // the last has room: with each push the next argument lies one deeper,
  // at the same depth as the first.
  for (int32_t i = 0; i < nargin; ++i) {
    char* bytes = nullptr;
    if (int rc = PushStringArgBytes(ctx, nargin - 1, false, &bytes, &length[i]); rc != 0) {
      // Only the i copies pushed so far are removed, which leaves the arguments as they came.
      DropValues(ctx, 0, i);
      return rc;
    }
    text[i] = bytes;
  }
  SetSubplotLabels(d->subplot, text[0], length[0], text[1], length[1], text[2], length[2]);
  // The arguments and as many byte copies go together, six values for three labels. This must
  // follow the setter, because text points into the copies.
  DropValues(ctx, 0, 2 * nargin);
  return 0;
}

int TitleBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, "S"); rc != 0) return rc;
  char* bytes = nullptr;
  int32_t length = 0;
  // The argument itself is converted, with no copy pushed as in LabelBody, so only the arguments
  // are dropped at the end.
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &length); rc != 0) return rc;
  SetSubplotTitle(d->subplot, bytes, length);
  DropValues(ctx, 0, nargin);
  return 0;
}

// ticks(axis, t[, t2][, labels]).
int TicksBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
  int32_t axis = -1;
  const int32_t axisDepth = nargin - 1;
  if (IsCharArg(ctx, axisDepth)) {
    // There is room for one character and a terminator. A longer text does not fit, axis stays -1
    // and the call ends in kBadArg.
    char letter[2];
    int32_t length = 0;
    if (GetStringArgToBuffer(ctx, axisDepth, letter, sizeof(letter), &length) == 0 &&
        length == 1) {
      if (letter[0] == 'x' || letter[0] == 'X') axis = 0;
      if (letter[0] == 'y' || letter[0] == 'Y') axis = 1;
    }
  } else {
    double v = 0;
    if (int rc = GetRealScalarArg(ctx, axisDepth, &v); rc != 0) return rc;
    // Numbers count the axes from 1 while the element stores them from 0. Any other number, such
    // as 1.5, is refused below.
    if (v == 1) axis = 0;
    if (v == 2) axis = 1;
  }
  if (axis < 0) return kBadArg;
  // Clears flag bits 1 and 3 for x, and the same pair four places higher for y.
  SetSubplotFlags(d->subplot, 0, axis == 0 ? 0x0au : 0xa0u);
  int32_t ndims = 0, dims[kMaxDims];
  int32_t m1 = 0, m2 = 0;
  double* t1 = nullptr;
  double* t2 = nullptr;
  if (int rc = GetDoubleArray(ctx, nargin - 2, &ndims, dims, &m1, &t1, nullptr); rc != 0) {
    return rc;
  }
  // Labels can only be the last argument, so this is either -1 for none or 0.
  int32_t labelDepth = -1;
  if (nargin >= 3) {
    if (IsCharArg(ctx, nargin - 3)) {
      // A text in the third place is the labels and nothing may follow it; a fourth argument is
      // possible only after a second position array.
      if (nargin == 4) return kWrongType;
      labelDepth = 0;
    } else {
      if (int rc = GetDoubleArray(ctx, nargin - 3, &ndims, dims, &m2, &t2, nullptr); rc != 0) {
        return rc;
      }
      if (nargin == 4) {
        if (!IsCharArg(ctx, 0)) return kWrongType;
        labelDepth = 0;
      }
    }
  }
  // The labels' bytes pushed above the arguments, which stay as they came
  // until the element has its room (a push moves no value below it).
  char* bytes = nullptr;
  int32_t length = 0;
  int32_t pushed = 0;
  if (labelDepth >= 0) {
    if (int rc = PushStringArgBytes(ctx, labelDepth, false, &bytes, &length); rc != 0) return rc;
    pushed = 1;
  }
  // Removes only the pushed label bytes, if there are any, so a failed call leaves the arguments
  // untouched.
  auto fail = [&](int code) {
    DropValues(ctx, 0, pushed);
    return code;
  };
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  // Four words besides the positions: axis, m1, m2 and L.
  const int64_t n = 4 + int64_t{m1} + m2 + TextDoubles(length);
  if (int64_t{*d->used} + m1 + m2 + length + 8 >= d->capacity ||
      !ElementFits(d, kElementHeaderDoubles + n)) {
    return fail(kErrPlotOverflow);
  }
  WriteElementHeader(d, ElementCode::Ticks, -1, -1, n);
  double* e = d->list + *d->used;
  // The fields have no fixed places after m1, so a reader has to walk them in order. Three
  // positions without t2 or labels give axis, 3, t, t, t, 0, 0: seven words, matching 4 + 3 in n.
  // Both counts are written even when they are zero.
  int64_t p = kTicksAxisAt;
  e[p++] = axis;
  e[p++] = m1;
  for (int32_t i = 0; i < m1; ++i) e[p++] = t1[i];
  e[p++] = m2;
  for (int32_t i = 0; i < m2; ++i) e[p++] = t2[i];
  e[p++] = length;
  PackText(e, p, bytes, length);
  *d->used += static_cast<int32_t>(kElementHeaderDoubles + n);
  // t1, t2 and bytes point into stack values, so the drop has to wait until the element is
  // complete.
  DropValues(ctx, 0, nargin + pushed);
  return 0;
}

// legend(str[, style]).
int LegendBody(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.namedId = false}); rc != 0) return rc;
  const int32_t textDepth = nargin - 1;
  if (!IsCharArg(ctx, textDepth)) return kWrongType;
  if (nargin == 2) {
    if (!IsStyleArgument(ctx, 0)) return kWrongType;
    // Argument positions are counted from 1 here, unlike the depths, so 2 is the style.
    if (int rc = ParseStyleArgument(&args, 2); rc != 0) return rc;
  }
  // The text's bytes pushed above the arguments, which stay as they came
  // until the element has its room.
  char* bytes = nullptr;
  int32_t length = 0;
  if (int rc = PushStringArgBytes(ctx, textDepth, false, &bytes, &length); rc != 0) return rc;
  auto fail = [&](int code) {
    DropValues(ctx, 0, 1);
    return code;
  };
  const PlotStyle& base = args.base;
  const PlotStyle* styles = args.styles;
  const int32_t styleCount = args.styleCount;
  // An empty text succeeds without adding an element or setting the legend flag. It also
  // guarantees a last byte for the newline test below.
  if (length == 0) {
    DropValues(ctx, 0, nargin + 1);
    return 0;
  }
  // One row per line, where a closing newline starts no further row: "a\nb\n" gives 1 + 2 - 1 = 2.
  int64_t k = 1;
  for (int32_t i = 0; i < length; ++i) k += bytes[i] == '\n';
  if (bytes[length - 1] == '\n') --k;
  if (int rc = BeginElementList(d); rc != 0) return fail(rc);
  // This size includes the header, one style block per row and the packed text; the header itself
  // is told only what follows it.
  const int64_t size = kLegendStylesAt + kLongStyleDoubles * k + TextDoubles(length);
  if (int64_t{length} + *d->used + 8 * k + 7 >= d->capacity || !ElementFits(d, size)) {
    return fail(kErrPlotOverflow);
  }
  WriteElementHeader(d, ElementCode::Legend, -1, -1, size - kElementHeaderDoubles);
  double* e = d->list + *d->used;
  e[kLegendRowsAt] = static_cast<double>(k);
  e[kLegendTextLengthAt] = length;
  // The four box values are zeroed explicitly, so that nothing left over in the list shows
  // through.
  for (int i = 0; i < 4; ++i) e[kLegendBoxAt + i] = 0;
  // Each style block is written at its own offset by giving WriteElementStyle
  // the position kStyleBlockOffset doubles before it.
  for (int64_t i = 0; i < k; ++i) {
    // The styles are used in turn, so three rows with two styles take 0, 1, 0. Without a style
    // argument each row gets the base style.
    const PlotStyle& style = styleCount > 0 ? styles[i % styleCount] : base;
    WriteElementStyle(e, kLegendStylesAt - kStyleBlockOffset + kLongStyleDoubles * i, style,
                      false);
  }
  PackText(e, kLegendStylesAt + kLongStyleDoubles * k, bytes, length);
  *d->used += static_cast<int32_t>(size);
  // Adds the legend bit to the current option flags, so a legend command also undoes an earlier
  // "nolegend".
  SetSubplotOptionWord(d->subplot, ComposeSubplotOptionFlags(d->subplot) | kPlotLegend);
  // The extra value is the pushed copy of the text.
  DropValues(ctx, 0, nargin + 1);
  return 0;
}

}  // namespace

// The last argument of RunPlotFrame becomes the body's selector. The bodies here leave that
// parameter unnamed, so 0 is only a filler.
int ScaleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &ScaleBody, 0);
}
int AltScaleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &AltScaleBody, 0);
}
int DaspectBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &DaspectBody, 0);
}
int ScaleFactorBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &ScaleFactorBody, 0);
}
// This body and those for altscale, label, title, ticks and legend ignore nargout; only scale,
// daspect and the scale factors can return values.
int PlotOptionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotOptionBody, 0);
}
int LabelBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &LabelBody, 0);
}
int TitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &TitleBody, 0);
}
int TicksBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &TicksBody, 0);
}
int LegendBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &LegendBody, 0);
}

}  // namespace qel
