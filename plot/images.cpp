// Images, pseudocolour cells, colour maps and arrow fields: bodies run in
// the plot frame, reading their arguments in place and dropping them once
// their elements are written.
#include "plot/images.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "plot/plot_arguments.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "render/style_arguments.h"
#include "render/subplot_scale.h"
#include "runtime/runtime_errors.h"

namespace qel {

// Maps 0..1 onto 0..255 by truncation: 0.5 gives 127.95 and so 127, and 1 gives 255. NaN fails the
// first comparison and becomes 0.
uint8_t ImageSampleOf(double v) {
  // Values beyond 0..1 saturate: their low 8 bits made bands of an image
  // whose values stray a little outside the range.
  // Below 255 the conversion's truncation is trunc's, with no call for
  // each of an image's samples.
  if (!(v > 0)) return 0;
  const double t = v * 255.9;
  // The comparison must come before the conversion, because converting a double too large for
  // int32_t is undefined. Values from about 0.9965 up already reach 255.
  return t >= 255 ? 255 : static_cast<uint8_t>(static_cast<int32_t>(t));
}

namespace {

// One image plane source: doubles, singles or unsigned 8- or 16-bit
// integers (logical: 0 or 255).
struct SampleSource {
  // The kind decides how CopySamples reads data and, through SampleBytes, how wide a stored sample
  // is.
  enum Kind { kDouble, kSingle, kInt, kLogical } kind = kDouble;
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  const void* data = nullptr;
  int32_t elementSize = 0;  // bytes of an integer sample
};

// Tries the array getters in turn, double, single, then integer, and a refusal by one leads to the
// next. Only the error of the last getter is returned. The real part alone is kept, as a pointer
// that CopySamples reads later, so the argument must stay on the stack until then.
int ReadSamples(EngineContext* ctx, int32_t depth, SampleSource* s) {
  double* re = nullptr;
  double* im = nullptr;
  if (IsCharArg(ctx, depth)) return kWrongType;
  if (GetDoubleArray(ctx, depth, &s->ndims, s->dims, &s->count, &re, &im) == 0) {
    s->kind = SampleSource::kDouble;
    s->data = re;
    return 0;
  }
  float* fre = nullptr;
  float* fim = nullptr;
  if (GetSingleArray(ctx, depth, &s->ndims, s->dims, &s->count, &fre, &fim) == 0) {
    s->kind = SampleSource::kSingle;
    s->data = fre;
    return 0;
  }
  bool isUnsigned = false;
  void* data = nullptr;
  if (int rc = GetIntBlock(ctx, depth, &s->ndims, s->dims, &s->count, &s->elementSize,
                           &isUnsigned, &data);
      rc != 0) {
    return rc;
  }
  s->data = data;
  // Logical values arrive through the integer getter, so they are told apart here, before the test
  // for unsigned types could refuse them.
  if (IsLogicalArg(ctx, depth)) {
    s->kind = SampleSource::kLogical;
    s->elementSize = 1;
    return 0;
  }
  if (!isUnsigned || (s->elementSize != 1 && s->elementSize != 2)) return kWrongType;
  s->kind = SampleSource::kInt;
  return 0;
}

// Two bytes come only from 16-bit integers. Doubles, singles and logicals are reduced to one byte,
// so a 10 by 20 double matrix takes 200 bytes.
int32_t SampleBytes(const SampleSource& s) { return s.kind == SampleSource::kInt ? s.elementSize : 1; }

// Writes count samples of the source from element `first` at byte offset
// `at` of out.
void CopySamples(const SampleSource& s, int64_t first, int64_t count, unsigned char* out) {
  // The offset first counts samples, not bytes, and out already points at the plane's own place.
  // It needs room for count times SampleBytes bytes.
  switch (s.kind) {
    case SampleSource::kDouble: {
      const double* v = static_cast<const double*>(s.data) + first;
      for (int64_t i = 0; i < count; ++i) out[i] = ImageSampleOf(v[i]);
      break;
    }
    case SampleSource::kSingle: {
      const float* v = static_cast<const float*>(s.data) + first;
      for (int64_t i = 0; i < count; ++i) out[i] = ImageSampleOf(v[i]);
      break;
    }
    case SampleSource::kLogical: {
      const auto* v = static_cast<const unsigned char*>(s.data) + first;
      for (int64_t i = 0; i < count; ++i) out[i] = v[i] != 0 ? 255 : 0;
      break;
    }
    case SampleSource::kInt:
      // Integer samples are stored as they are, without scaling; 16-bit ones keep the byte order
      // of the machine.
      std::memcpy(out, static_cast<const unsigned char*>(s.data) + first * s.elementSize,
                  static_cast<size_t>(count * s.elementSize));
      break;
  }
}

// An image's one array A: a matrix, or pages whose first three are the
// red, green and blue planes (*planeCount 3).
int ReadImageArray(EngineContext* ctx, int32_t depth, SampleSource planes[3],
                   int32_t* planeCount, int64_t* rows, int64_t* cols) {
  // The whole array goes into planes[0], also when it has pages; PlotImage then finds each page by
  // its offset. For a matrix *planeCount keeps the caller's 1.
  SampleSource& a = planes[0];
  if (int rc = ReadSamples(ctx, depth, &a); rc != 0) return rc;
  if (a.ndims == 3) {
    // Pages past the third are ignored: a 4 by 5 by 4 array is drawn from its first three, while
    // one with two pages is refused.
    if (a.dims[2] < 3) return kBadSize;
    *planeCount = 3;
  } else if (a.ndims != 2) {
    return kBadSize;
  }
  *rows = a.dims[0];
  *cols = a.dims[1];
  return 0;
}

// An image's R, G and B, the first three of nargin arguments: matrices of
// one kind, element size and size.
int ReadImagePlanes(EngineContext* ctx, int32_t nargin, SampleSource planes[3], int64_t* rows,
                    int64_t* cols) {
  // Depth 0 is the last argument, so R, the first one, lies deepest at nargin - 1.
  for (int32_t p = 0; p < 3; ++p) {
    if (int rc = ReadSamples(ctx, nargin - 1 - p, &planes[p]); rc != 0) return rc;
  }
  for (int32_t p = 1; p < 3; ++p) {
    // PlotImage takes the sample width from planes[0] alone, so a plane of another kind or width
    // would be copied with the wrong size.
    if (planes[p].kind != planes[0].kind || planes[p].elementSize != planes[0].elementSize) {
      return kWrongType;
    }
  }
  for (int32_t p = 0; p < 3; ++p) {
    if (planes[p].ndims != 2) return kBadSize;
  }
  for (int32_t p = 1; p < 3; ++p) {
    if (planes[p].dims[0] != planes[0].dims[0] || planes[p].dims[1] != planes[0].dims[1]) {
      return kIncompSize;
    }
  }
  *rows = planes[0].dims[0];
  *cols = planes[0].dims[1];
  return 0;
}

// image(A [, rect] [, mode [, id]]), image(R, G, B [, rect] [, mode [, id]]).
int PlotImage(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // Arguments are taken from the end: first mode and id, then the rectangle, and what is left must
  // be one array or three. The element is then written in place, with its header first, then its
  // fields and the sample bytes packed into doubles.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, nullptr); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  int32_t argc = nargin;  // arguments not yet taken, from the first
  int mode = 0;
  bool eOption = false;
  int32_t modeDepth = -1;
  // A text next to last means that mode and id are both given, as in image(A, '1', 7). At least
  // three arguments are needed, since the image itself comes before them.
  if (argc >= 3 && IsCharArg(ctx, 1)) {
    if (int rc = GetRealScalarArg(ctx, 0, &id); rc != 0) return rc;
    modeDepth = 1;
    argc -= 2;
  } else if (argc >= 1 && IsCharArg(ctx, 0)) {
    modeDepth = 0;
    argc -= 1;
  }
  if (modeDepth >= 0) {
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, modeDepth, &text, &length); rc != 0) return rc;
    // Only the first character counts. An empty text gives 0 here, which leaves mode 0 and no
    // option.
    const char first = length > 0 ? text[0] : 0;
    eOption = first == 'e';
    mode = first == '1' ? 1 : first == '3' ? 3 : 0;
  }
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  double rect[4] = {0, 0, 0, 0};
  bool hasRect = false;
  // An even count can only mean a rectangle at the end: A with rect makes 2, and R, G, B with rect
  // make 4.
  if (argc == 2 || argc == 4) {
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (!IsPlainDoubleArg(ctx, depthOf(argc - 1))) return kWrongType;
    if (int rc = GetRealMatrix(ctx, depthOf(argc - 1), &rows, &cols, &re, &im); rc != 0) {
      return rc;
    }
    // Four values in any shape will do, a row, a column or 2 by 2, as only their number is
    // checked. Their order is xmin, xmax, ymin, ymax.
    if (int64_t{rows} * cols != 4) return kBadSize;
    std::memcpy(rect, re, sizeof(rect));
    hasRect = true;
    --argc;
  }
  if (argc < 1) return kTooFewArgin;
  if (argc != 1 && argc != 3) return kTooManyArgin;
  SampleSource planes[3];
  int32_t planeCount = 1;
  int64_t rows = 0, cols = 0;
  if (argc == 1) {
    if (int rc = ReadImageArray(ctx, depthOf(0), planes, &planeCount, &rows, &cols); rc != 0) {
      return rc;
    }
  } else {
    if (int rc = ReadImagePlanes(ctx, nargin, planes, &rows, &cols); rc != 0) return rc;
    planeCount = 3;
  }
  if (!hasRect) {
    // Without a rectangle each pixel covers one unit: 20 columns and 10 rows span 0..20 and 0..10.
    rect[1] = static_cast<double>(cols);
    rect[3] = static_cast<double>(rows);
  }
  const int32_t sampleBytes = SampleBytes(planes[0]);
  const int64_t planeSamples = rows * cols;
  const int64_t bytes = planeCount * planeSamples * sampleBytes;
  // An image that is clearly too large is refused before BeginElementList is called. The exact
  // test follows it, against the used count as it stands then.
  if (int64_t{*d->used} + bytes / 8 + 11 >= d->capacity) return kErrPlotOverflow;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  // Rounds up to whole doubles: 600 bytes take 75, 601 take 76.
  const int64_t sampleDoubles = (bytes + 7) / 8;
  if (!ElementFits(d, kImageSamplesAt + sampleDoubles)) return kErrPlotOverflow;
  const int64_t u = *d->used;
  WriteElementHeader(d, sampleBytes == 2 ? ElementCode::Image16 : ElementCode::Image8, id, 0,
                     kImageSamplesAt - kElementHeaderDoubles + sampleDoubles);
  double* e = d->list + u;
  // Bit 0 marks three planes, bit 1 the 'e' option, and mode starts at bit 2. A three-plane image
  // with mode 3 gives 1 + 12 = 13.
  e[kImageFlagsAt] = (planeCount == 3 ? 1 : 0) + (eOption ? 2 : 0) + 4 * mode;
  e[kImageRowsAt] = static_cast<double>(rows);
  e[kImageColumnsAt] = static_cast<double>(cols);
  // The argument's limits are stored as corner and extent: 0 10 0 5 becomes 0, 0, 10, 5.
  e[kImageRectAt] = rect[0];
  e[kImageRectAt + 1] = rect[2];
  e[kImageRectAt + 2] = rect[1] - rect[0];
  e[kImageRectAt + 3] = rect[3] - rect[2];
  // Clears the bytes that pad the last double, which the sample copy below does not reach.
  std::fill_n(e + kImageSamplesAt, sampleDoubles, 0.0);
  auto* samples = reinterpret_cast<unsigned char*>(e + kImageSamplesAt);
  const int64_t planeBytes = planeSamples * sampleBytes;
  for (int32_t p = 0; p < planeCount; ++p) {
    // One array of three pages, or three arrays of one plane each.
    const SampleSource& s = argc == 1 ? planes[0] : planes[p];
    // Planes are stored one after the other, not interleaved. In a single 10 by 20 by 3 array the
    // page p = 2 starts at sample 400; separate matrices each start at 0.
    CopySamples(s, argc == 1 ? p * planeSamples : 0, planeSamples, samples + p * planeBytes);
  }
  *d->used = static_cast<int32_t>(u + kImageSamplesAt + sampleDoubles);
  const double xs[2] = {rect[0], rect[1]};
  const double ys[2] = {rect[2], rect[3]};
  GrowSubplotBounds(d->subplot, xs, ys, nullptr, 2);
  FitSubplotToImage(d->subplot, rect[0], rect[1], rect[2], rect[3]);
  // The planes point into the arguments, so these may go only after the last sample is copied.
  DropValues(ctx, 0, nargin);
  return 0;
}

// Grid coordinates along one axis: a full matrix (bit `full`), a vector of
// `along` values (bit `vector`), or absent.
int GridAxis(const MatrixArg& m, int32_t rows, int32_t cols, int32_t along, int32_t full,
             int32_t vector, int32_t* flags) {
  // The full form is tested first, so a 1 by 5 X beside a 1 by 5 C counts as full although its 5
  // values would also pass as a vector.
  if (m.rows == rows && m.cols == cols && m.Count() > 0) {
    *flags |= full;
    return 0;
  }
  // Only the count matters, so row and column vectors both pass.
  if (m.Count() == along) {
    *flags |= vector;
    return 0;
  }
  return kIncompSize;
}

// pcolor(C [, style [, id]]), pcolor(X, Y, C [, style [, id]]).
int PlotPseudocolor(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // Settles the form of the call, then checks the grid and parses the style, all before
  // BeginElementList. The element holds X, Y and C one after the other behind its fixed fields.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.types = "$R*"}); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  nargin = args.count;
  double& id = args.id;
  if (nargin < 1) return kTooFewArgin;
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  MatrixArg x, y, c;
  int32_t styleAt = -1;
  bool hasGrid = false;
  // The second argument decides: a style there means the form without a grid, so pcolor(C, 'r', 3)
  // is C, style and id.
  if (nargin == 1 || IsStyleArgument(ctx, depthOf(1))) {
    if (nargin > 3) return kTooManyArgin;
    if (int rc = ReadRealMatrix(ctx, depthOf(0), &c); rc != 0) return rc;
    if (nargin >= 2) styleAt = 1;
    if (nargin == 3) {
      if (int rc = GetRealScalarArg(ctx, depthOf(2), &id); rc != 0) return rc;
    }
  } else {
    // Two arguments without a style have no form.
    if (nargin == 2) return kWrongType;
    if (nargin > 5) return kTooManyArgin;
    if (int rc = ReadRealMatrix(ctx, depthOf(0), &x); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(1), &y); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(2), &c); rc != 0) return rc;
    hasGrid = true;
    if (nargin >= 4) styleAt = 3;
    if (nargin == 5) {
      if (int rc = GetRealScalarArg(ctx, depthOf(4), &id); rc != 0) return rc;
    }
  }
  const int32_t rows = c.rows, cols = c.cols;
  int32_t flags = 0;
  if (hasGrid) {
    // X runs along the columns and Y along the rows. A full X with a vector Y gives flags 2 + 4 =
    // 6; no grid leaves 0.
    if (int rc = GridAxis(x, rows, cols, cols, 2, 1, &flags); rc != 0) return rc;
    if (int rc = GridAxis(y, rows, cols, rows, 8, 4, &flags); rc != 0) return rc;
  }
  PlotStyle style;
  InitPlotStyle(&style);
  style.lineStyle = 0;
  if (styleAt >= 0) {
    // Parsed over the plain defaults, not the drawing's.
    InitPlotStyle(&args.base);
    if (int rc = ParseStyleArgument(&args, styleAt + 1); rc != 0) return rc;
    // A parsed style replaces the whole struct, including the lineStyle of 0 set above.
    if (args.styleCount > 0) style = args.styles[0];
  }
  const int64_t cells = int64_t{rows} * cols;
  const int64_t xCount = hasGrid ? x.Count() : 0;
  const int64_t yCount = hasGrid ? y.Count() : 0;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  // For a 3 by 4 C with vector X and Y the data take 4 + 3 + 12 = 19 doubles; full grids make it
  // 36.
  const int64_t size = kPseudoColorDataAt + xCount + yCount + cells;
  if (int64_t{*d->used} + size >= d->capacity) return kErrPlotOverflow;
  const int64_t u = *d->used;
  WriteElementHeader(d, ElementCode::PseudoColor, id, 0, size - kElementHeaderDoubles);
  WriteElementStyle(d->list, u, style, true);
  double* e = d->list + u;
  e[kPseudoColorFlagsAt] = flags;
  e[kPseudoColorRowsAt] = rows;
  e[kPseudoColorColumnsAt] = cols;
  double* data = e + kPseudoColorDataAt;
  // Without a grid both counts are 0, so these two copies do nothing and C follows the fixed
  // fields directly.
  std::copy_n(x.re, xCount, data);
  std::copy_n(y.re, yCount, data + xCount);
  std::copy_n(c.re, cells, data + xCount + yCount);
  *d->used = static_cast<int32_t>(u + size);
  if (xCount > 0) {
    GrowSubplotBounds(d->subplot, x.re, nullptr, nullptr, static_cast<int32_t>(xCount));
  } else {
    // Without X the columns are numbered from 1, so the bounds grow to 1..cols, and likewise to
    // 1..rows without Y.
    const double span[2] = {1, static_cast<double>(cols)};
    GrowSubplotBounds(d->subplot, span, nullptr, nullptr, 2);
  }
  if (yCount > 0) {
    GrowSubplotBounds(d->subplot, nullptr, y.re, nullptr, static_cast<int32_t>(yCount));
  } else {
    const double span[2] = {1, static_cast<double>(rows)};
    GrowSubplotBounds(d->subplot, nullptr, span, nullptr, 2);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

// The current subplot's part of the list: from its header (the last
// subplot header) to the used count.
int64_t SubplotPartStart(const PlotDrawing* d) {
  // Headers can only be found by walking the elements from the start of the list, each giving its
  // own length. If there is no subplot header the result stays 0.
  int64_t start = 0, at = 0;
  const int64_t used = *d->used;
  while (at + kElementHeaderDoubles <= used) {
    const double code = d->list[at + kElementCodeAt];
    const double n = d->list[at + kElementCountAt];
    // Written so that NaN fails too. A count that is negative or runs past the used part ends the
    // walk instead of leading it outside the list.
    if (!(n >= 0 && n <= static_cast<double>(used - at - kElementHeaderDoubles))) break;
    if (code == static_cast<double>(ElementCode::SubplotHeader)) start = at;
    at += kElementHeaderDoubles + static_cast<int64_t>(n);
  }
  return start;
}

// Walks the elements from start; calls f(position, code, size) for each.
template <typename F>
void ForEachElement(const PlotDrawing* d, int64_t start, F f) {
  // The used count is read once, so f must not add, remove or move elements. The size passed to f
  // includes the header.
  const int64_t used = *d->used;
  int64_t at = start;
  while (at + kElementHeaderDoubles <= used) {
    const double n = d->list[at + kElementCountAt];
    if (!(n >= 0 && n <= static_cast<double>(used - at - kElementHeaderDoubles))) break;
    const int64_t size = kElementHeaderDoubles + static_cast<int64_t>(n);
    f(at, d->list[at + kElementCodeAt], size);
    at += size;
  }
}

// colormap(M), M = colormap.
int SetColormap(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d, int32_t) {
  constexpr double kColormapCode = static_cast<double>(ElementCode::ColorMap);
  // One matrix or none, checked below; no id, no style.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args, {.checkTypes = false, .namedId = false});
      rc != 0) {
    return rc;
  }
  if (nargin > 1) return kTooManyArgin;
  if (nargin == 0) {
    if (nargout == 0) return 0;
    // The query looks only at the current subplot and keeps the last colour map found. With none,
    // the result is an empty matrix.
    int64_t last = -1;
    if (*d->used > 0) {
      ForEachElement(d, SubplotPartStart(d), [&](int64_t at, double code, int64_t) {
        if (code == kColormapCode) last = at;
      });
    }
    if (last < 0) return PushEmptyMatrix(ctx);
    const int64_t m = static_cast<int64_t>(d->list[last + kColorMapCountAt]);
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, static_cast<int32_t>(m), 3, &re, nullptr); rc != 0) return rc;
    const double* planes = d->list + last + kColorMapCountAt + 1;
    for (int64_t i = 0; i < m; ++i) {
      // The list stores the map column by column, the matrix row by row. For two colours a0 a1 b0
      // b1 c0 c1 becomes a0 b0 c0 a1 b1 c1.
      for (int64_t ch = 0; ch < 3; ++ch) re[i * 3 + ch] = planes[ch * m + i];
    }
    return 0;
  }
  if (int rc = CheckArgTypes(ctx, 1, "R"); rc != 0) return rc;
  MatrixArg map;
  if (int rc = ReadRealMatrix(ctx, 0, &map); rc != 0) return rc;
  if (map.rows > 0 && map.cols != 3) return kBadSize;
  // A matrix without rows is accepted whatever its column count, and is written as a map of 0
  // colours that replaces the earlier ones.
  const int64_t m = map.rows > 0 ? map.rows : 0;
  for (int64_t i = 0; i < map.Count(); ++i) {
    // The negated test refuses NaN as well. It runs before the list is changed, so a bad value
    // leaves the old map in place.
    if (!(map.re[i] >= 0 && map.re[i] <= 1)) return kOutOfRangeArg;
  }
  // Earlier colour maps of this subplot go; what they free counts as room.
  int64_t freed = 0;
  const int64_t partStart = *d->used > 0 ? SubplotPartStart(d) : 0;
  if (*d->used > 0) {
    // This pass only adds up sizes. Nothing moves until the new map is known to fit.
    ForEachElement(d, partStart, [&](int64_t, double code, int64_t size) {
      if (code == kColormapCode) freed += size;
    });
  }
  const int64_t size = kColorMapCountAt + 1 + 3 * m;
  // Only an empty list is begun here; otherwise the map joins the elements already present.
  if (*d->used == 0) {
    if (int rc = BeginElementList(d); rc != 0) return rc;
  }
  // With 1000 doubles used, 200 freed and a new map of 250, a capacity of 1050 is enough.
  if (int64_t{*d->used} - freed + size > d->capacity) return kErrPlotOverflow;
  if (freed > 0) {
    int64_t write = partStart;
    int64_t read = partStart;
    const int64_t used = *d->used;
    // Closes the gaps in one pass, write never passing read. With sizes 10, 20 (a colour map) and
    // 30, the third element moves from offset 30 to 10. Source and target overlap there, hence
    // memmove.
    while (read + kElementHeaderDoubles <= used) {
      const int64_t n = static_cast<int64_t>(d->list[read + kElementCountAt]);
      const int64_t elementSize = kElementHeaderDoubles + n;
      if (d->list[read + kElementCodeAt] != kColormapCode) {
        if (write != read) std::memmove(d->list + write, d->list + read, elementSize * sizeof(double));
        write += elementSize;
      }
      read += elementSize;
    }
    *d->used = static_cast<int32_t>(write);
  }
  const int64_t u = *d->used;
  WriteElementHeader(d, ElementCode::ColorMap, -1, -1, size - kElementHeaderDoubles);
  double* out = d->list + u + kColorMapCountAt;
  out[0] = static_cast<double>(m);
  for (int64_t i = 0; i < m; ++i) {
    // Turns the rows of M into three stored columns, the reverse of the copy in the query above.
    for (int64_t ch = 0; ch < 3; ++ch) out[1 + ch * m + i] = map.re[i * 3 + ch];
  }
  *d->used = static_cast<int32_t>(u + size);
  if (nargout > 0) return 0;  // M stays as the result
  DropValues(ctx, 0, 1);
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

// quiver's arrays in the form its arguments take, and where its scale
// and style are (negative when not given).
struct QuiverArguments {
  // scaleAt and styleAt count arguments from 0 at the first one, while the stack counts depth from
  // the last.
  MatrixArg x, y, u, v;
  bool hasGrid = false;
  int32_t scaleAt = -1, styleAt = -1;
};

// Tells quiver's forms apart (U, V with or without X, Y; the fourth a
// style or V) and reads its arrays.
int ReadQuiverArguments(EngineContext* ctx, int32_t nargin, QuiverArguments* q) {
  // Needs at least two arguments, which PlotQuiver checks first. With four, the last one decides:
  // quiver(U, V, s, 'r') has a style there, quiver(X, Y, U, V) an array.
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  if (nargin < 4) {
    if (int rc = ReadRealMatrix(ctx, depthOf(0), &q->u); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(1), &q->v); rc != 0) return rc;
    if (nargin == 3) q->scaleAt = 2;
  } else if (IsStyleArgument(ctx, depthOf(3))) {
    if (nargin > 4) return kTooManyArgin;
    if (int rc = ReadRealMatrix(ctx, depthOf(0), &q->u); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(1), &q->v); rc != 0) return rc;
    q->scaleAt = 2;
    q->styleAt = 3;
  } else {
    if (nargin > 6) return kTooManyArgin;
    if (int rc = ReadRealMatrix(ctx, depthOf(0), &q->x); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(1), &q->y); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(2), &q->u); rc != 0) return rc;
    if (int rc = ReadRealMatrix(ctx, depthOf(3), &q->v); rc != 0) return rc;
    q->hasGrid = true;
    if (nargin >= 5) q->scaleAt = 4;
    if (nargin == 6) q->styleAt = 5;
  }
  return 0;
}

// quiver(U, V [, s]), quiver(U, V, s, style), quiver(X, Y, U, V [, s [, style]]).
int PlotQuiver(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  // Each arrow becomes two polylines, a shaft and a head, with lengths scaled to the grid spacing.
  // The spacing and the longest vector must therefore be known before the first arrow is written.
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != 0) return rc;
  if (int rc = FindStyleArgument(ctx, &args.count); rc != 0) return rc;
  if (int rc = RefuseUnknownOption(ctx, args.count, StyleOptionTable); rc != 0) return rc;
  nargin = args.count;
  const double id = args.id;
  if (nargin < 2) return kTooFewArgin;
  auto depthOf = [&](int32_t i) { return nargin - 1 - i; };
  QuiverArguments q;
  if (int rc = ReadQuiverArguments(ctx, nargin, &q); rc != 0) return rc;
  const MatrixArg& x = q.x;
  const MatrixArg& y = q.y;
  const MatrixArg& u = q.u;
  const MatrixArg& v = q.v;
  const bool hasGrid = q.hasGrid;
  const int32_t scaleAt = q.scaleAt, styleAt = q.styleAt;
  if (u.rows != v.rows || u.cols != v.cols) return kIncompSize;
  const int32_t rows = u.rows, cols = u.cols;
  const bool xFull = hasGrid && x.rows == rows && x.cols == cols;
  const bool yFull = hasGrid && y.rows == rows && y.cols == cols;
  // X may be as large as U or hold one value for each column; Y likewise, with one for each row.
  if (hasGrid && !xFull && x.Count() != cols) return kIncompSize;
  if (hasGrid && !yFull && y.Count() != rows) return kIncompSize;
  double s = 1;
  if (scaleAt >= 0) {
    if (int rc = GetRealScalarArg(ctx, depthOf(scaleAt), &s); rc != 0) return rc;
  }
  PlotStyle style = *d->defaultStyle;
  if (styleAt >= 0) {
    if (int rc = ParseStyleArgument(&args, styleAt + 1); rc != 0) return rc;
    if (args.styleCount > 0) style = args.styles[0];
  }
  const int64_t count = int64_t{rows} * cols;
  // An empty field draws nothing and succeeds. Returning here also means that the grid arrays are
  // not empty below, where the results of minmax_element are dereferenced.
  if (count == 0) {
    DropValues(ctx, 0, nargin);
    return 0;
  }
  if (int rc = BeginElementList(d); rc != 0) return rc;
  // Without a grid the arrow of row 0, column 2 starts at x = 3, y = 1.
  auto baseX = [&](int64_t i, int64_t j) {
    return !hasGrid ? static_cast<double>(j + 1) : xFull ? x.re[i * cols + j] : x.re[j];
  };
  auto baseY = [&](int64_t i, int64_t j) {
    return !hasGrid ? static_cast<double>(i + 1) : yFull ? y.re[i * cols + j] : y.re[i];
  };
  double xmin = 1, xmax = cols, ymin = 1, ymax = rows;
  if (hasGrid) {
    const auto [xlo, xhi] = std::minmax_element(x.re, x.re + x.Count());
    const auto [ylo, yhi] = std::minmax_element(y.re, y.re + y.Count());
    xmin = *xlo, xmax = *xhi, ymin = *ylo, ymax = *yhi;
  }
  // A single row or column has no spacing of its own: it takes the other
  // one, or 1.
  double dx = cols > 1 ? (xmax - xmin) / (cols - 1) : 0;
  double dy = rows > 1 ? (ymax - ymin) / (rows - 1) : 0;
  if (cols <= 1) dx = rows > 1 ? dy : 1;
  if (rows <= 1) dy = cols > 1 ? dx : 1;
  // Leaves a margin of one spacing on each side, for arrows that start at the edge and point
  // outwards.
  const double corners[2][2] = {{xmin - dx, xmax + dx}, {ymin - dy, ymax + dy}};
  GrowSubplotBounds(d->subplot, corners[0], corners[1], nullptr, 2);
  const double g = dx > dy ? dy : dx;
  const double head = 0.3 * g * (s == 0 ? 1 : s);
  // The tiny starting value keeps lmax above zero, so a field of zero vectors does not divide by
  // zero. A NaN length loses the comparison in std::max and does not disturb the maximum.
  double lmax2 = 0x1p-52;
  for (int64_t k = 0; k < count; ++k) {
    lmax2 = std::max(lmax2, u.re[k] * u.re[k] + v.re[k] * v.re[k]);
  }
  const double lmax = std::sqrt(lmax2);
  // The longest arrow gets 0.9 of the smaller spacing times s. With g = 1, s = 1 and lmax = 5 the
  // factor is 0.18, so the vector (3, 4) is drawn 0.9 long. A scale of 0 draws the vectors at
  // their own length.
  const double factor = s == 0 ? 1 : g / lmax * s * 0.9;
  const double h = head / lmax;
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      // Room for shaft and head is tested together, so an arrow is not left without its head.
      if (!ElementFits(d, CurveElementDoubles(2, 2) + CurveElementDoubles(2, 3))) {
        return kErrPlotOverflow;
      }
      const double uv = u.re[i * cols + j], vv = v.re[i * cols + j];
      const double bx = baseX(i, j), by = baseY(i, j);
      const double x1 = bx + factor * uv, y1 = by + factor * vv;
      // The shaft, two points; the head, three.
      const int64_t shaftAt = *d->used;
      // Points are stored as all x values, then all y values, behind the place that WriteCurveHead
      // fills next.
      const double shaft[4] = {bx, x1, by, y1};
      std::copy_n(shaft, 4, d->list + shaftAt + kCurvePointsAt);
      const int64_t tipAt =
          shaftAt + WriteCurveHead(d->list, shaftAt, ElementCode::Polyline, id, -1, style, 2, 2);
      *d->used = static_cast<int32_t>(tipAt);
      const double hx = h * uv, hy = h * vv;
      // The barbs start h times the vector behind the tip and half that to each side. For (3, 4)
      // with factor 0.18 and h = 0.06 the tip is (0.54, 0.72) from the base, the barbs (0.24,
      // 0.57) and (0.48, 0.39).
      const double tip[6] = {x1 - hx - hy / 2, x1, x1 - hx + hy / 2,
                             y1 - hy + hx / 2, y1, y1 - hy - hx / 2};
      std::copy_n(tip, 6, d->list + tipAt + kCurvePointsAt);
      *d->used = static_cast<int32_t>(
          tipAt + WriteCurveHead(d->list, tipAt, ElementCode::Polyline, id, -1, style, 2, 3));
    }
  }
  // U, V and the grid are read in place until the last arrow, so they are dropped only now.
  DropValues(ctx, 0, nargin);
  return 0;
}

}  // namespace

int ImageBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotImage, 0);
}
int PcolorBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotPseudocolor, 0);
}
int ColormapBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  // The last argument is true only when a map is being set; the query M = colormap passes false.
  return RunPlotFrame(ctx, nargin, nargout, context, &SetColormap, 0, nargin > 0);
}
int QuiverBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &PlotQuiver, 0);
}

}  // namespace qel
