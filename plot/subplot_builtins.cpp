// The subplot built-ins of the runtime's library.
#include "plot/subplot_builtins.h"

#include <cmath>
#include <cstring>

#include "engine/interp/error_builtins.h"
#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/list_values.h"
#include "engine/value/number_format.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_util.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "render/camera.h"
#include "render/figure_data_pool.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"
#include "runtime/app_records.h"
#include "runtime/curve_stamps.h"
#include "runtime/gui_declarations.h"
#include "runtime/instances.h"
#include "runtime/name_table.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_layout.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"

namespace qel {
namespace {

constexpr int32_t kOptionColumns = 5;   // option word, x min, x max, y min, y max
constexpr int32_t kPositionColumns = 4;  // x0, x1, y0, y1
constexpr int32_t kSpringColumns = 6;
// The flags subplotprops sets: grid lines, grid kind, frame, label, legend
// and its corner, and the margin (which the option word also carries).
constexpr uint32_t kPropsFlagMask = 0x1ff044;
constexpr uint32_t kPropsScaleMask = kScaleLogX | kScaleLogY | kScaleDbY;
// subplots: room a cell's name must leave in the text buffer.
constexpr int32_t kSubplotsTextReserve = 10;

const LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<const LibraryCallContext*>(context);
}

int32_t SubplotCount(const InstanceRecord* r) {
  int64_t n = int64_t{r->gridRows} * r->gridCols;
  return n < 0 ? 0 : n > kMaxSubplots ? kMaxSubplots : static_cast<int32_t>(n);
}

// Pixels per subplot coordinate; 1 without an output.
void Spacing(const RuntimeHeader* rt, double* sx, double* sy) {
  const GraphicsOutput* out = rt->drawTarget.out;
  *sx = out != nullptr && out->layoutUnitX > 0 ? out->layoutUnitX : 1;
  *sy = out != nullptr && out->layoutUnitY > 0 ? out->layoutUnitY : 1;
}

bool YUp(const RuntimeHeader* rt) {
  return rt->drawTarget.out != nullptr && rt->drawTarget.out->yUp != 0;
}

// A double truncated toward zero into 32 bits; NaN and values beyond the
// range give 0 and the range's ends.
int64_t Truncated(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int64_t>(v);
}

// Drops the arguments of a setting call, or keeps the one argument as the
// result of a call asked for one output; the undefined value with an open
// output count.
int FinishSetter(EngineContext* ctx, int32_t nargin, int32_t nargout) {
  if (nargout == 1 && nargin == 1) return 0;
  DropValues(ctx, 0, nargin);
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

// Appends the decimal digits of a count.
void AppendCount(char* text, int32_t* used, int32_t capacity, int32_t value) {
  char digits[12];
  int32_t n = 0;
  for (uint32_t v = static_cast<uint32_t>(value < 0 ? 0 : value); n == 0 || v > 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  while (n > 0 && *used < capacity - 1) text[(*used)++] = digits[--n];
  text[*used] = '\0';
}

void AppendText(char* text, int32_t* used, int32_t capacity, const char* part) {
  while (*part != '\0' && *used < capacity - 1) text[(*used)++] = *part++;
  text[*used] = '\0';
}

// kBadSize raised with the message "Bad size" followed by what the
// built-in `name` takes (one row per subplot) and what it was given.
int RaiseRowsFault(EngineContext* ctx, const char* name, int32_t rowsWanted,
                   int32_t columnsWanted, int32_t rows, int32_t columns) {
  constexpr int32_t kCapacity = 128;
  char text[kCapacity];
  int32_t used = 0;
  text[0] = '\0';
  AppendText(text, &used, kCapacity, "Bad size: ");
  AppendText(text, &used, kCapacity, name);
  AppendText(text, &used, kCapacity, " takes ");
  AppendCount(text, &used, kCapacity, rowsWanted);
  AppendText(text, &used, kCapacity, rowsWanted == 1 ? " row" : " rows");
  AppendText(text, &used, kCapacity, " (one per subplot) of ");
  AppendCount(text, &used, kCapacity, columnsWanted);
  AppendText(text, &used, kCapacity, " columns, not ");
  AppendCount(text, &used, kCapacity, rows);
  AppendText(text, &used, kCapacity, " x ");
  AppendCount(text, &used, kCapacity, columns);
  return RaiseErrorById(ctx, "QEL:badSize", -1, text, used);
}

// Checks a real double matrix argument at depth 0 for `columns` columns
// and one row per subplot; empty is accepted (*empty set). A wrong size
// names the built-in `name`.
int CheckRows(EngineContext* ctx, int32_t depth, const InstanceRecord* r, const char* name,
              int32_t columns, double** values, bool* empty) {
  int32_t rows = 0, cols = 0;
  double* im = nullptr;
  if (int rc = GetRealMatrix(ctx, depth, &rows, &cols, values, &im); rc != 0) return rc;
  if (im != nullptr) return kWrongType;
  *empty = rows == 0 || cols == 0;
  if (*empty) return 0;
  if (cols != columns || rows != SubplotCount(r)) {
    return RaiseRowsFault(ctx, name, SubplotCount(r), columns, rows, cols);
  }
  return 0;
}

void AfterLayoutChange(RuntimeHeader* rt, int32_t instance) {
  (void)StoreLayoutVariables(rt, instance);
  if (InstanceRecord* r = FindInstance(rt, instance); r != nullptr) r->flagWord |= kInstanceRunDraw;
}

// The name of the figure a subplot shows and its byte count; 0 without
// one (a figure without draw handler still has its name).
int32_t FigureNameOf(RuntimeHeader* rt, int32_t instance, const SubplotRecord& s,
                     const char** name) {
  AppRecord figure;
  RecordText text;
  if (s.plotId < 0 || !IsFigureRecordOf(rt, instance, s.plotId) ||
      !ReadInstanceRecord(rt, instance, s.plotId, &figure) ||
      !ReadRecordString(AppRecords(rt), figure, kRecordStringAt, &text)) {
    return 0;
  }
  *name = text.text;
  return text.length;
}

// Says that a layout named more figures than an instance has subplots:
// "at most 25 subplots: 36 given, 11 not shown", on descriptor 2 and, from
// a handler, in the status bar (WriteWarning). The grid keeps at most
// kMaxSubplots cells: stored layouts hold that many subplot records.
int WarnSubplotsNotShown(EngineContext* ctx, int32_t given, int32_t notShown) {
  char line[80];
  int32_t n = 0;
  auto put = [&](const char* part) {
    while (*part != '\0') line[n++] = *part++;
  };
  put("at most ");
  FormatDecimalInt(line, &n, kMaxSubplots, {}, sizeof line);
  put(" subplots: ");
  FormatDecimalInt(line, &n, given, {}, sizeof line);
  put(" given, ");
  FormatDecimalInt(line, &n, notShown, {}, sizeof line);
  put(" not shown");
  return WriteWarning(ctx, line, n);
}

// A subplots text named figures that the application does not have, which
// leaves their subplots empty: "no figure named \"Wetter\"", with " and 2
// more" when there are others, as WarnSubplotsNotShown reports.
struct UnmatchedNames {
  static constexpr int32_t kShownBytes = 64;  // of a name, so that the warning stays one line
  int32_t count = 0;
  char first[kShownBytes];
  int32_t firstLength = 0;
};

int WarnUnmatchedNames(EngineContext* ctx, const UnmatchedNames& names) {
  char line[UnmatchedNames::kShownBytes + 48];
  int32_t n = 0;
  auto put = [&](const char* part, int32_t length) {
    for (int32_t k = 0; k < length; ++k) line[n++] = part[k];
  };
  put("no figure named \"", 17);
  put(names.first, names.firstLength);
  put("\"", 1);
  if (names.count > 1) {
    put(" and ", 5);
    FormatDecimalInt(line, &n, names.count - 1, {}, sizeof line);
    put(" more", 5);
  }
  return WriteWarning(ctx, line, n);
}

// subplots(): the plot names, tab between cells, line feed between rows.
int PushSubplotsText(EngineContext* ctx, RuntimeHeader* rt, int32_t instance) {
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t capacity = kTextBufferAllFree;
  char* text = nullptr;
  if (int rc = PushEncodedTextBuffer(ctx, &capacity, &text); rc != 0) return rc;
  int32_t n = 0;
  for (int32_t row = 0; row < r->gridRows; ++row) {
    for (int32_t col = 0; col < r->gridCols; ++col) {
      if (col > 0 || row > 0) text[n++] = col > 0 ? '\t' : '\n';
      const char* name = nullptr;
      int32_t length = FigureNameOf(rt, instance, r->subplots[row * r->gridCols + col], &name);
      for (int32_t k = 0; k < length && n < capacity; ++k) text[n++] = name[k];
      if (capacity - n < kSubplotsTextReserve) {
        FinishByteTextBuffer(ctx, 0);
        DropValues(ctx, 0, 1);
        return kDataOverflow;
      }
    }
  }
  return FinishEncodedTextBuffer(ctx, n);
}

// subplots(text). The text (8-bit, NUL-ended) lies in the value on top, at
// `offset` bytes from its data: compiling a handler while a plot is
// assigned may move the engine's data, so the address is re-read. Counts
// the figures the text names in *given, and in *notShown those of its
// cells outside the grid (reduced to kMaxSubplots cells), and the names
// that match no figure in *unmatched.
int AssignSubplotsFromText(EngineContext* ctx, RuntimeHeader* rt, int32_t instance,
                           int64_t offset, int32_t count, int32_t* given, int32_t* notShown,
                           UnmatchedNames* unmatched) {
  auto text = [&] { return reinterpret_cast<const char*>(DataAt(ctx, 0)) + offset; };
  int32_t row = 0, col = 0;
  int32_t i = 0;
  *given = 0;
  *notShown = 0;
  auto assign = [&](int32_t plotId) {
    InstanceRecord* r = FindInstance(rt, instance);
    const bool figure = plotId != kPlotNone;
    *given += figure ? 1 : 0;
    // Cells outside a reduced grid reach no subplot.
    if (row >= r->gridRows || col >= r->gridCols) {
      *notShown += figure ? 1 : 0;
      return 0;
    }
    return AssignSubplotPlot(rt, instance, row, col, plotId, false);
  };
  while (i < count) {
    char c = text()[i];
    if (c == '\t' || c == '\r' || c == '\n') {
      if (c == '\t') {
        ++col;
      } else {
        ++row;
        col = 0;
      }
      ++i;
      if (int rc = assign(kPlotNone); rc != 0) return rc;
      continue;
    }
    int32_t matched = -1;
    int32_t matchedLength = 0;
    for (GuiDeclarationWalk figure{.cls = 'f'}; NextGuiDeclaration(rt, instance, &figure) == 0;) {
      const char* name = figure.text;
      const int32_t length = figure.length;
      if (name == nullptr || length > count - i) continue;
      const char* at = text() + i;
      bool same = true;
      for (int32_t k = 0; k < length && same; ++k) same = at[k] == name[k];
      if (same && (i + length == count || static_cast<unsigned char>(at[length]) < 32)) {
        matched = figure.position;
        matchedLength = length;
        break;
      }
    }
    if (matched >= 0) {
      i += matchedLength;
      if (int rc = assign(matched); rc != 0) return rc;
    } else {
      const int32_t start = i;
      while (i < count && text()[i] != '\t' && text()[i] != '\r' && text()[i] != '\n') ++i;
      if (unmatched->count++ == 0) {
        const int32_t length = i - start;
        unmatched->firstLength = length <= UnmatchedNames::kShownBytes
                                     ? length
                                     : CutAtUtf8Boundary(text() + start, UnmatchedNames::kShownBytes);
        std::memcpy(unmatched->first, text() + start, static_cast<size_t>(unmatched->firstLength));
      }
      if (int rc = assign(kPlotUnmatched); rc != 0) return rc;
    }
  }
  return 0;
}

// The n x 5 option rows, and with cameras first the k x 17 camera rows.
int PushSubplotProps(EngineContext* ctx, RuntimeHeader* rt, int32_t instance, bool cameras) {
  InstanceRecord* r = FindInstance(rt, instance);
  int32_t n = SubplotCount(r);
  if (cameras) {
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) k += IsSubplot3D(&r->subplots[i].scale) ? 1 : 0;
    double* cam = nullptr;
    if (int rc = PushNewMatrix(ctx, k, kCameraColumns, &cam, nullptr); rc != 0) return rc;
    for (int32_t i = 0, j = 0; i < n; ++i) {
      if (!IsSubplot3D(&r->subplots[i].scale)) continue;
      double v[kCameraColumns];
      FillCameraRow(&r->subplots[i].scale, i, v);
      for (int32_t c = 0; c < kCameraColumns; ++c) cam[int64_t{j} * kCameraColumns + c] = v[c];
      ++j;
    }
  }
  double* p = nullptr;
  if (int rc = PushNewMatrix(ctx, n, kOptionColumns, &p, nullptr); rc != 0) {
    if (cameras) DropValues(ctx, 0, 1);
    return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    uint32_t w = LayoutOptionWord(rt, instance, i) & ~(0x1000u | 0x20000u | 0x400000u);
    double v[kOptionColumns] = {static_cast<double>(w), 0, 0, 0, 0};
    GetSubplotVisibleLimits(&r->subplots[i].scale, &v[1], &v[2], &v[3], &v[4]);
    for (int32_t c = 0; c < kOptionColumns; ++c) p[int64_t{i} * kOptionColumns + c] = v[c];
  }
  return 0;
}

// Row k of the option rows (stored row by row).
void ApplyOptionRow(SubplotScale* s, const double* rows, int32_t k) {
  const double* p = rows + int64_t{k} * kOptionColumns;
  uint32_t w = static_cast<uint32_t>(Truncated(p[0]));
  uint32_t sf = (w & 0x1) != 0 ? kScaleLogX : 0;
  if ((w & 0x40) != 0) {
    sf |= kScaleLogY;
  } else if ((w & 0x80) != 0) {
    sf |= kScaleDbY;
  }
  uint32_t f = (w & 0x4000) != 0 ? kPlotFullGrid : (w & 0x2000) != 0 ? kPlotBasicGrid : kPlotNoGrid;
  if ((w & 0x20) != 0) f |= kPlotXGrid;
  if ((w & 0x800) != 0) f |= kPlotYGrid;
  if ((w & 0x8000) == 0) f |= kPlotFrame;
  if ((w & 0x10000) == 0) f |= kPlotLabel;
  if ((w & 0x40000) != 0) f |= kPlotLegend;
  if ((w & 0x80000) == 0) f |= kPlotMargin;
  if ((w & 0x100000) != 0) f |= 0x40000;
  if ((w & 0x200000) != 0) f |= 0x80000;
  SetSubplotScaleChosen(s, false);
  SetSubplotScaleFlags(s, sf, kPropsScaleMask);
  SetSubplotScaleChosen(s, true);
  SetSubplotFlags(s, f, kPropsFlagMask);
  MarkSubplotGridChosen(s);
  SetSubplotLimits(s, p[1], p[2], p[3], p[4]);
}

void ApplyCameraRow(SubplotScale* s, const double* row) {
  auto at = [&](int32_t col) { return row[col]; };
  s->cameraOptions = static_cast<uint32_t>(Truncated(at(1)));
  s->orthographic = static_cast<uint8_t>(Truncated(at(2)) & 0xff);
  s->autoAspect = (Truncated(at(3)) & 0xff) != 0 ? 0 : 1;
  for (int32_t i = 0; i < 3; ++i) {
    s->viewPoint[i] = at(4 + i);
    s->target[i] = at(7 + i);
    s->upVector[i] = at(10 + i);
    s->aspect[i] = at(14 + i);
  }
  s->zoom = at(13);
  UpdateSubplotProjection(s);
}

// Clamps a spring to 0..1 (NaN: 0).
double ClampSpring(double v) { return v >= 0 ? (v <= 1 ? v : 1) : 0; }

// Normalises one triple of springs: two elastic neighbours become neutral
// beside a rigid third; three rigid springs free the last.
void NormaliseTriple(double* a, double* b, double* c) {
  if (*a == 0 && *b == 0) {
    *a = 0.5, *b = 0.5, *c = 1;
  } else if (*a == 0 && *c == 0) {
    *a = 0.5, *b = 1, *c = 0.5;
  } else if (*b == 0 && *c == 0) {
    *a = 1, *b = 0.5, *c = 0.5;
  } else if (*a == 1 && *b == 1 && *c == 1) {
    *c = 0;
  }
}

// [w, h] in subplot coordinates, or with two outputs h then w in pixels
// (w on top).
int PushSubplotSize(EngineContext* ctx, RuntimeHeader* rt, const InstanceRecord* r,
                    int32_t nargout) {
  double w = r->extent[1] - r->extent[0];
  double h = std::fabs(r->extent[2] - r->extent[3]);
  if (nargout >= 2) {
    if (int rc = PushRealScalar(ctx, h); rc != 0) return rc;
    if (int rc = PushRealScalar(ctx, w); rc != 0) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    return 0;
  }
  double sx = 1, sy = 1;
  Spacing(rt, &sx, &sy);
  double* v = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, 2, &v, nullptr); rc != 0) return rc;
  v[0] = (w + sx - 1) / sx;
  v[1] = (h + sy - 1) / sy;
  return 0;
}

}  // namespace

int SubplotsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  if (FindInstance(rt, instance) == nullptr) return kBadContext;
  if (nargin == 0) return nargout == 0 ? 0 : PushSubplotsText(ctx, rt, instance);
  if (int rc = CheckArgTypes(ctx, 1, "S"); rc != 0) return rc;
  int32_t header = 0;
  if (FindInstanceHeaderRecord(rt, instance, &header) != 0) return kBadContext;
  // A copy is narrowed to bytes, so that the argument stays as it was.
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != 0) return rc;
  char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, true, &bytes, &count); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int64_t offset = bytes - reinterpret_cast<char*>(DataAt(ctx, 0));
  int32_t cols = 1, rows = 1;
  for (int32_t i = 0, tabs = 0; i < count; ++i) {
    if (bytes[i] == '\t') {
      ++tabs;
      if (tabs + 1 > cols) cols = tabs + 1;
    } else if (bytes[i] == '\r' || bytes[i] == '\n') {
      ++rows;
      tabs = 0;
    }
  }
  ClearSubplotPlots(rt, instance);
  SetSubplotGrid(rt, instance, rows, cols);
  int32_t given = 0, notShown = 0;
  UnmatchedNames unmatched;
  int rc = AssignSubplotsFromText(ctx, rt, instance, offset, count, &given, &notShown, &unmatched);
  DropValues(ctx, 0, 1);
  if (rc != 0) return rc;
  AfterLayoutChange(rt, instance);
  if (notShown > 0) {
    if (int wrc = WarnSubplotsNotShown(ctx, given, notShown); wrc != 0) return wrc;
  }
  if (unmatched.count > 0) {
    if (int wrc = WarnUnmatchedNames(ctx, unmatched); wrc != 0) return wrc;
  }
  return FinishSetter(ctx, nargin, nargout);
}

int SubplotpropsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kBadContext;
  if (nargin > 0) {
    if (int rc = CheckArgTypes(ctx, nargin, "R[R"); rc != 0) return rc;
    double* p = nullptr;
    bool empty = false;
    if (int rc = CheckRows(ctx, nargin - 1, r, "subplotprops", kOptionColumns, &p, &empty);
        rc != 0) {
      return rc;
    }
    int32_t n = SubplotCount(r);
    double* c = nullptr;
    int32_t cameraRows = 0;
    if (!empty && nargin == 2) {
      int32_t cols = 0;
      double* im = nullptr;
      if (int rc = GetRealMatrix(ctx, 0, &cameraRows, &cols, &c, &im); rc != 0) return rc;
      if (cameraRows > 0 && cols > 0 && cols != kCameraColumns) return kBadSize;
      if (cols == 0) cameraRows = 0;
      for (int32_t j = 0; j < cameraRows; ++j) {
        int64_t k = Truncated(c[int64_t{j} * kCameraColumns]);
        if (k < 0 || k >= n) return kIndexOutOfRange;
      }
    }
    if (!empty) {
      for (int32_t k = 0; k < n; ++k) ApplyOptionRow(&r->subplots[k].scale, p, k);
      for (int32_t j = 0; j < cameraRows; ++j) {
        const double* row = c + int64_t{j} * kCameraColumns;
        ApplyCameraRow(&r->subplots[Truncated(row[0])].scale, row);
      }
      AfterLayoutChange(rt, instance);
    }
    // The results go above the arguments before these go: a refused push
    // runs the call again on its arguments, and setting the same rows again
    // changes nothing (the cameras' rows may outnumber the cells given).
    if (nargout == 0) {
      DropValues(ctx, 0, nargin);
      return 0;
    }
    if (nargout < 0) return ReplaceArguments(ctx, nargin, 1, PushUndefinedValue(ctx));
    return ReplaceArguments(ctx, nargin, nargout == 2 ? 2 : 1,
                            PushSubplotProps(ctx, rt, instance, nargout == 2));
  }
  if (nargout == 0) return 0;
  return PushSubplotProps(ctx, rt, instance, nargout == 2);
}

int SubplotposBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kBadContext;
  double sx = 1, sy = 1;
  Spacing(rt, &sx, &sy);
  double ySign = YUp(rt) ? -1 : 1;
  int32_t n = SubplotCount(r);
  if (nargin == 0) {
    if (nargout == 0) return 0;
    if (r->freeLayout == 0) return PushEmptyMatrix(ctx);
    double* v = nullptr;
    if (int rc = PushNewMatrix(ctx, n, kPositionColumns, &v, nullptr); rc != 0) return rc;
    for (int32_t k = 0; k < n; ++k) {
      double x0, x1, y0, y1;
      GetSubplotOuterRect(&r->subplots[k].scale, &x0, &x1, &y0, &y1);
      double* row = v + int64_t{k} * kPositionColumns;
      row[0] = (x0 - r->extent[0]) / sx;
      row[1] = (x1 - r->extent[0]) / sx;
      row[2] = ySign * (y0 - r->extent[2]) / sy;
      row[3] = ySign * (y1 - r->extent[2]) / sy;
    }
    return 0;
  }
  if (int rc = CheckArgTypes(ctx, 1, "R"); rc != 0) return rc;
  double* p = nullptr;
  bool empty = false;
  if (int rc = CheckRows(ctx, 0, r, "subplotpos", kPositionColumns, &p, &empty); rc != 0) {
    return rc;
  }
  if (!empty) {
    for (int32_t k = 0; k < n; ++k) {
      const double* row = p + int64_t{k} * kPositionColumns;
      SetSubplotFrame(&r->subplots[k].scale, r->extent[0] + row[0] * sx,
                      r->extent[0] + row[1] * sx, r->extent[2] + ySign * row[2] * sy,
                      r->extent[2] + ySign * row[3] * sy);
    }
    if (r->freeLayout == 0) {
      for (int32_t k = 0; k < n; ++k) r->positions[k] = {1, 1, 0, 1, 1, 0};
      r->freeLayout = 1;
    }
    AfterLayoutChange(rt, instance);
  }
  return FinishSetter(ctx, nargin, nargout);
}

int SubplotspringBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                         uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kBadContext;
  int32_t n = SubplotCount(r);
  if (nargin == 0) {
    if (nargout == 0) return 0;
    if (r->freeLayout == 0) return PushEmptyMatrix(ctx);
    double* v = nullptr;
    if (int rc = PushNewMatrix(ctx, n, kSpringColumns, &v, nullptr); rc != 0) return rc;
    for (int32_t k = 0; k < n; ++k) {
      const SubplotPosition& s = r->positions[k];
      const double row[kSpringColumns] = {s.leftSpring, s.widthSpring,  s.rightSpring,
                                          s.topSpring,  s.heightSpring, s.bottomSpring};
      for (int32_t c = 0; c < kSpringColumns; ++c) v[int64_t{k} * kSpringColumns + c] = row[c];
    }
    return 0;
  }
  if (int rc = CheckArgTypes(ctx, 1, "R"); rc != 0) return rc;
  double* s = nullptr;
  bool empty = false;
  if (int rc = CheckRows(ctx, 0, r, "subplotspring", kSpringColumns, &s, &empty); rc != 0) {
    return rc;
  }
  if (empty) return FinishSetter(ctx, nargin, nargout);
  SubplotPosition springs[kMaxSubplots];
  for (int32_t k = 0; k < n; ++k) {
    double v[kSpringColumns];
    for (int32_t c = 0; c < kSpringColumns; ++c) v[c] = ClampSpring(s[int64_t{k} * kSpringColumns + c]);
    NormaliseTriple(&v[0], &v[1], &v[2]);
    NormaliseTriple(&v[3], &v[4], &v[5]);
    springs[k] = {v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  SetFreeLayout(rt, instance, false);
  r = FindInstance(rt, instance);
  // One column now: the springs of the same subplots, slot by slot.
  for (int32_t k = 0; k < n; ++k) r->positions[k] = springs[k];
  AfterLayoutChange(rt, instance);
  if (nargout == 1) {
    // The argument as corrected.
    double* v = nullptr;
    if (int rc = PushNewMatrix(ctx, n, kSpringColumns, &v, nullptr); rc != 0) return rc;
    for (int32_t k = 0; k < n; ++k) {
      const SubplotPosition& p = springs[k];
      const double row[kSpringColumns] = {p.leftSpring, p.widthSpring,  p.rightSpring,
                                          p.topSpring,  p.heightSpring, p.bottomSpring};
      for (int32_t c = 0; c < kSpringColumns; ++c) v[int64_t{k} * kSpringColumns + c] = row[c];
    }
    DropValues(ctx, 1, 1);
    return 0;
  }
  return FinishSetter(ctx, nargin, nargout);
}

int SubplotsizeBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kBadContext;
  if (nargin > 0) {
    if (int rc = CheckArgTypes(ctx, nargin, nullptr); rc != 0) return rc;
    double w = 0, h = 0;
    bool set = true;
    if (nargin == 1) {
      int32_t ndims = 0, count = 0;
      int32_t dims[2] = {0, 0};
      double* re = nullptr;
      double* im = nullptr;
      if (int rc = GetArgDims(ctx, 0, &ndims, nullptr, &count); rc != 0) return rc;
      if (ndims > 2) return kBadSize;
      if (int rc = GetDoubleArray(ctx, 0, &ndims, dims, &count, &re, &im); rc != 0) return rc;
      if (count == 0) {
        set = false;
      } else if (count != 2) {
        return kBadSize;
      } else {
        double sx = 1, sy = 1;
        Spacing(rt, &sx, &sy);
        w = re[0] * sx;
        h = re[1] * sy;
      }
    } else {
      if (int rc = GetRealScalarArg(ctx, 1, &w); rc != 0) return rc;
      if (int rc = GetRealScalarArg(ctx, 0, &h); rc != 0) return rc;
    }
    if (set) {
      if (!(w > 0) || !(h > 0)) return kBadArg;
      ResizeFreeLayoutSubplots(rt, instance, w, h);
      AfterLayoutChange(rt, instance);
    }
    DropValues(ctx, 0, nargin);
    if (nargout < 0) return PushUndefinedValue(ctx);
  }
  if (nargout == 0) return 0;
  return PushSubplotSize(ctx, rt, FindInstance(rt, instance), nargout);
}

int SubplotparamBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = CallOf(context)->runtime;
  int32_t instance = CallOf(context)->instance;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kBadContext;
  if (nargin == 0) {
    if (nargout == 0) return 0;
    int32_t n = SubplotCount(r);
    for (int32_t i = 0; i < n; ++i) {
      if (int rc = PushSubplotParam(rt, instance, i, false); rc != 0) {
        DropValues(ctx, 0, i);
        return rc;
      }
    }
    if (int rc = PackValuesIntoList(ctx, n, false, nullptr, 0); rc != 0) {
      DropValues(ctx, 0, n);
      return rc;
    }
    return 0;
  }
  if (int rc = CheckArgTypes(ctx, 1, "E"); rc != 0) return rc;
  // The new list's elements, then the old list's elements beyond them: one
  // store of the whole list.
  if (int rc = CopyValuesToTop(ctx, 0, 1); rc != 0) return rc;
  int32_t count = 0;
  if (int rc = ExpandTopList(ctx, &count); rc != 0) {
    DropValues(ctx, 0, 1);
    return rc;
  }
  int32_t total = count;
  int rc = 0;
  if (HasValue(RuntimeStore(rt), instance, 0, kVarParams)) {
    rc = PushStoredVariable(rt, instance, 0, kVarParams);
    int32_t old = 0;
    if (rc == 0) {
      if (GetListElements(ctx, 0, &old, nullptr) != 0) old = 0;
      for (int32_t i = count + 1; rc == 0 && i <= old; ++i) {
        rc = PushListElement(ctx, total - count, i);
        if (rc == 0) ++total;
      }
      if (rc == 0) {
        // The old list lies below the elements taken from it.
        RollValues(ctx, total - count + 1, 1);
        DropValues(ctx, 0, 1);
      } else {
        DropValues(ctx, 0, total - count + 1);
        total = count;
      }
    }
  }
  if (rc == 0) rc = PackValuesIntoList(ctx, total, false, nullptr, 0);
  if (rc != 0) {
    DropValues(ctx, 0, total);
    return rc;
  }
  rc = StoreTopValue(rt, instance, 0, kVarParams);
  DropValues(ctx, 0, 1);
  if (rc != 0) return rc;
  if (InstanceRecord* q = FindInstance(rt, instance); q != nullptr) q->flagWord |= kInstanceRunDraw;
  return FinishSetter(ctx, nargin, nargout);
}

int ClfBuiltin(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t context) {
  const LibraryCallContext* call = CallOf(context);
  RuntimeHeader* rt = call->runtime;
  if (call->mode == 0 || FindInstance(rt, call->instance) == nullptr) return kBadContext;
  int32_t instance = call->instance;
  SetSubplotGrid(rt, instance, 1, 1);
  if (int rc = AssignSubplotPlot(rt, instance, 0, 0, kPlotNone, true); rc != 0) return rc;
  rt->drawing.used = 0;
  FreeDataPoolBlock(DataPool(rt), instance);
  CarryCurveStamps(rt, instance);
  rt->commandLineSubplot = 0;
  rt->drawing.subplot = 0;
  InstanceRecord* r = FindInstance(rt, instance);
  ResetSubplotScale(&r->subplots[0].scale, true);
  r->flagWord |= kInstanceRepaint;
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

int RedrawBuiltin(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t context) {
  const LibraryCallContext* call = CallOf(context);
  InstanceRecord* r = FindInstance(call->runtime, call->instance);
  if (call->mode == 0 || r == nullptr) return kBadContext;
  r->flagWord |= kInstanceRunDraw;
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

}  // namespace qel
