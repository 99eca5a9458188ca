// Image and pseudocolour elements.
#include "render/image_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/checked_int.h"
#include "render/plot_style.h"
#include "render/styled_polyline.h"

namespace qel {

namespace {

// Samples of one image element: planes of rows x columns, 1 or 2 bytes each.
struct ImageSource {
  const uint8_t* bytes;
  int64_t rows;
  int64_t columns;
  int planes;
  int bytesPerSample;

  // The sample at a row and column clamped to the image: the borders repeat
  // the edge pixels, so no neighbourhood reads outside the samples.
  double At(int plane, int64_t r, int64_t c) const {
    r = std::clamp<int64_t>(r, 0, rows - 1);
    c = std::clamp<int64_t>(c, 0, columns - 1);
    const int64_t index = (plane * rows + r) * columns + c;
    if (bytesPerSample == 1) return bytes[index];
    return bytes[2 * index] | (bytes[2 * index + 1] << 8);
  }
};

double CubicWeight(int i, double t) {
  switch (i) {
    case 0: return ((-0.5 * t + 1) * t - 0.5) * t;
    case 1: return (1.5 * t - 2.5) * t * t + 1;
    case 2: return ((-1.5 * t + 2) * t + 0.5) * t;
    default: return (0.5 * t - 0.5) * t * t;
  }
}

// Position of device index d of n along a source extent of `count` samples for
// the interpolating modes: the sample k and the fraction f.
void InterpolationPlace(double d, double n, int64_t count, int64_t* k, double* f) {
  const double t = n > 1 ? static_cast<double>(count - 1) / (n - 1) * d : 0;
  double kk = std::floor(t);
  double ff = t - kk;
  if (kk >= static_cast<double>(count - 1)) {
    kk = static_cast<double>(count - 2);
    ff = 1;
  }
  if (kk < 0) {
    kk = 0;
    ff = 0;
  }
  *k = static_cast<int64_t>(kk);
  *f = ff;
}

// Nearest source index of device index d of n over count samples.
int64_t NearestIndex(double d, double n, int64_t count) {
  const double v = std::floor(static_cast<double>(count) * d / n);
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<int64_t>(v);
}

}  // namespace

void ColormapLookup(const ColorMapView& map, double t, uint8_t out[4]) {
  if (map.count >= 1 && map.red != nullptr) {
    // The values rounded down are positive: truncation is their floor, with
    // no rounding call for each of a surface's faces.
    int64_t k = 0;
    if (t >= 1) k = map.count - 1;
    else if (t > 0) k = std::min<int64_t>(static_cast<int64_t>(t * map.count), map.count - 1);
    for (int plane = 0; plane < 3; ++plane) {
      const double c = map.red[plane * int64_t{map.count} + k] * 255.9999;
      out[plane] = c > 0 ? (c < 255 ? static_cast<uint8_t>(c) : 255) : 0;
    }
  } else {
    uint8_t g = 0;
    if (t >= 1) g = 255;
    else if (t > 0) g = static_cast<uint8_t>(t * 255.9999);
    out[0] = out[1] = out[2] = g;
  }
  out[3] = 255;
}

namespace {

// The element's source samples; false for an element too short for them or
// with no samples.
bool ReadImageSource(const double* list, const ElementHeader& e, int32_t* flags,
                     ImageSource* src) {
  // The fixed part before the samples.
  constexpr int64_t kFixed = kImageSamplesAt - kElementHeaderDoubles;
  if (e.n < kFixed) return false;
  const int64_t at = e.start;
  *flags = TruncateToInt32(list[at + kImageFlagsAt]);
  src->rows = TruncateToInt32(list[at + kImageRowsAt]);
  src->columns = TruncateToInt32(list[at + kImageColumnsAt]);
  src->planes = (*flags & 1) ? 3 : 1;
  src->bytesPerSample = e.code == static_cast<int32_t>(ElementCode::Image16) ? 2 : 1;
  src->bytes = reinterpret_cast<const uint8_t*>(list + at + kImageSamplesAt);
  // Counts above 2^40 samples cannot lie in any list; the bound keeps the
  // byte count below overflow.
  if (src->rows < 1 || src->columns < 1 || src->rows * src->columns > (int64_t{1} << 40)) {
    return false;
  }
  const int64_t sampleBytes = src->planes * src->bytesPerSample * src->rows * src->columns;
  return sampleBytes <= (int64_t{e.n} - kFixed) * 8;
}

// The image's rectangle on the device: its corner and extent in pixels, the
// frame it is clipped to, the output's pixel size and the image's size in
// device pixels (W by H).
struct ImageOnDevice {
  double px, py, pw, ph;
  double fx0, fx1, fy0, fy1;
  double sx, sy;
  double W, H;
};

// False when the image lies outside the frame or covers no device pixel.
// With flag 2 the image keeps whole device pixels per sample, centred in
// its rectangle.
bool PlaceImageOnDevice(const SubplotScale& s, const double* rect, const ImageSource& src,
                        int32_t flags, DrawTarget target, ImageOnDevice* d) {
  d->px = d->py = d->pw = d->ph = 0;
  const double x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  DataToPixel(&s, &x, &y, nullptr, 1, &d->px, &d->py, nullptr);
  DataDeltaToPixel(&s, &w, &h, 1, &d->pw, &d->ph);
  const double px = d->px, py = d->py, pw = d->pw, ph = d->ph;
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pw) || !std::isfinite(ph)) {
    return false;
  }
  d->fx0 = std::min(s.frame[0], s.frame[1]);
  d->fx1 = std::max(s.frame[0], s.frame[1]);
  d->fy0 = std::min(s.frame[2], s.frame[3]);
  d->fy1 = std::max(s.frame[2], s.frame[3]);
  if (std::max(px, px + pw) < d->fx0 || std::min(px, px + pw) > d->fx1) return false;
  if (std::max(py, py + ph) < d->fy0 || std::min(py, py + ph) > d->fy1) return false;

  d->sx = 1;
  d->sy = 1;
  OutputPixelScale(target, &d->sx, &d->sy);
  const double sx = d->sx, sy = d->sy;
  if (!(sx > 0) || !(sy > 0)) return false;
  // W and H stay doubles: at high zoom they exceed any integer range, and
  // only the visible part of them is ever walked.
  d->W = std::trunc(std::fabs(pw) / sx);
  d->H = std::trunc(std::fabs(ph) / sy);
  const double columns = static_cast<double>(src.columns);
  const double rows = static_cast<double>(src.rows);
  if (flags & 2) {
    if (columns < d->W) {
      const double whole = std::floor(d->W / columns) * columns;
      d->px += (pw >= 0 ? 1 : -1) * (d->W - whole) * sx / 2;
      d->W = whole;
    }
    if (rows < d->H) {
      const double whole = std::floor(d->H / rows) * rows;
      const double towardsTop = s.frame[2] <= s.frame[3] ? -1 : 1;
      d->py += towardsTop * (d->H - whole) * sy / 2;
      d->H = whole;
    }
  }
  return d->W >= 1 && d->H >= 1;
}

// The device rows of the image inside the frame, [*r0d, *r1d), counted from
// the first sample row at *ys (py + ph, snapped to whole pixels where the
// output's scale is whole) in direction *dir. False when none is inside.
bool VisibleImageRows(const ImageOnDevice& d, double* ys, double* dir, double* r0d,
                      double* r1d) {
  *ys = d.py + d.ph;
  if (*ys - std::floor(*ys - 0.000001) > 0.999998) *ys += 0.000002;
  if (std::floor(d.sy + 0.5) == d.sy) *ys = std::floor(*ys + 0.5);
  *dir = d.ph < 0 ? 1 : -1;
  if (*dir > 0) {
    *r0d = std::max(0.0, std::ceil((d.fy0 - *ys) / d.sy));
    *r1d = std::min(d.H, std::ceil((d.fy1 - *ys) / d.sy));
  } else {
    *r0d = std::max(0.0, std::floor((*ys - d.fy1) / d.sy) + 1);
    *r1d = std::min(d.H, std::floor((*ys - d.fy0) / d.sy) + 1);
  }
  return *r1d > *r0d;
}

// The colour map looked up once per sample level: red, green and blue
// tables of tableSize each.
void FillLevelTable(const ColorMapView& map, int64_t tableSize, uint8_t* table) {
  for (int64_t i = 0; i < tableSize; ++i) {
    uint8_t rgba[4];
    ColormapLookup(map, static_cast<double>(i) / static_cast<double>(tableSize - 1), rgba);
    table[i] = rgba[0];
    table[tableSize + i] = rgba[1];
    table[2 * tableSize + i] = rgba[2];
  }
}

// A plane's value at source row k + fy and column l + fx: bilinear (mode 1)
// or cubic over the 4 by 4 neighbourhood.
inline double InterpolatedSample(const ImageSource& src, int mode, int plane, int64_t k,
                                 double fy, int64_t l, double fx) {
  double v = 0;
  if (mode == 1) {
    v = (1 - fy) * (1 - fx) * src.At(plane, k, l) + (1 - fy) * fx * src.At(plane, k, l + 1) +
        (1 - fx) * fy * src.At(plane, k + 1, l) + fy * fx * src.At(plane, k + 1, l + 1);
  } else {
    for (int a = 0; a < 4; ++a) {
      const double wy = CubicWeight(a, fy);
      for (int b = 0; b < 4; ++b) {
        v += wy * CubicWeight(b, fx) * src.At(plane, k - 1 + a, l - 1 + b);
      }
    }
  }
  return v;
}

// Where the samples of each device column lie in a source row: the nearest
// source column of device column j0d + i, for the V visible columns. The
// same for every row, so found once for the image.
void FillNearestColumns(const ImageSource& src, double j0d, int32_t V, double W, bool reversed,
                        int32_t* columns) {
  for (int32_t i = 0; i < V; ++i) {
    const double j = j0d + i;
    columns[i] = static_cast<int32_t>(NearestIndex(reversed ? W - 1 - j : j, W, src.columns));
  }
}

// The row buffers of source row sr at the found columns, as the nearest
// modes write them sample by sample: through the level table, or the
// levels themselves (16-bit levels over 257).
void GatherNearestRow(const ImageSource& src, int64_t sr, const int32_t* columns, int32_t V,
                      const uint8_t* table, int64_t tableSize, uint8_t* const rows[3]) {
  const bool sixteen = src.bytesPerSample == 2;
  const int64_t planeSamples = src.rows * src.columns;
  for (int plane = 0; plane < src.planes; ++plane) {
    const int64_t first = plane * planeSamples + sr * src.columns;
    uint8_t* out = rows[plane];
    if (!sixteen) {
      const uint8_t* in = src.bytes + first;
      if (table != nullptr) {
        for (int32_t i = 0; i < V; ++i) {
          const uint8_t level = in[columns[i]];
          rows[0][i] = table[level];
          rows[1][i] = table[tableSize + level];
          rows[2][i] = table[2 * tableSize + level];
        }
      } else {
        for (int32_t i = 0; i < V; ++i) out[i] = in[columns[i]];
      }
      continue;
    }
    const uint8_t* in = src.bytes + 2 * first;
    for (int32_t i = 0; i < V; ++i) {
      const uint8_t* at = in + 2 * int64_t{columns[i]};
      const int32_t level = at[0] | (at[1] << 8);
      if (table != nullptr) {
        rows[0][i] = table[level];
        rows[1][i] = table[tableSize + level];
        rows[2][i] = table[2 * tableSize + level];
      } else {
        out[i] = static_cast<uint8_t>(level / 257);
      }
    }
  }
}

}  // namespace

void DrawImageElement(const double* list, const ElementHeader& e, const SubplotScale& s,
                      const ColorMapView& map, double* scratch, int64_t scratchLength,
                      DrawTarget target) {
  if (!OutputDrawsImages(target)) return;
  int32_t flags = 0;
  ImageSource src;
  if (!ReadImageSource(list, e, &flags, &src)) return;
  ImageOnDevice d;
  if (!PlaceImageOnDevice(s, list + e.start + kImageRectAt, src, flags, target, &d)) return;
  const double sx = d.sx, sy = d.sy, W = d.W, H = d.H;
  const double fy0 = d.fy0, fy1 = d.fy1;

  // Device columns, counted from the image's left edge; a negative width
  // puts the first column at the right.
  const bool reversed = d.pw < 0;
  const double left = reversed ? d.px - W * sx : d.px;
  const double j0d = std::max(0.0, std::floor((d.fx0 - left) / sx));
  const double j1d = std::min(W, std::floor((d.fx1 - left) / sx) + 1);
  if (!(j1d > j0d)) return;
  const int32_t V = CheckedPixelCount(j1d - j0d);
  if (V <= 0 || !(V / 2 < scratchLength)) return;
  const double drawX = left + j0d * sx;

  // Rows of device pixels: the first sample row at py + ph, then towards py.
  double ys = 0, dir = 0, r0d = 0, r1d = 0;
  if (!VisibleImageRows(d, &ys, &dir, &r0d, &r1d)) return;

  // Scratch bytes: red, green and blue rows, then the lookup table.
  uint8_t* red = reinterpret_cast<uint8_t*>(scratch);
  uint8_t* green = red + V;
  uint8_t* blue = green + V;
  const bool sixteen = src.bytesPerSample == 2;
  const int64_t tableSize = sixteen ? 65536 : 256;
  uint8_t* table = nullptr;
  if (src.planes == 1 && map.count >= 1 &&
      scratchLength >= (3 * int64_t{V} + 7) / 8 + 3 * tableSize) {
    table = reinterpret_cast<uint8_t*>(scratch + (3 * int64_t{V} + 7) / 8);
    FillLevelTable(map, tableSize, table);
  }
  const bool grey = src.planes == 1 && table == nullptr;
  uint8_t* const rowBuffers[3] = {red, green, blue};
  // The nearest modes' source columns, where the scratch holds them past
  // the row buffers and the table; else found for each sample.
  int32_t* nearestColumns = nullptr;
  const int64_t columnsAt =
      (3 * int64_t{V} + 7) / 8 + (table != nullptr ? (3 * tableSize + 7) / 8 : 0);
  const int mode = (flags >> 2) & 3;
  if ((mode == 0 || mode == 2) && scratchLength - columnsAt >= (int64_t{V} + 1) / 2) {
    nearestColumns = reinterpret_cast<int32_t*>(scratch + columnsAt);
    FillNearestColumns(src, j0d, V, W, reversed, nearestColumns);
  }
  const double maxSample = sixteen ? 65535 : 255;

  // Stores one computed sample value (in the sample range) at column i.
  auto store = [&](int plane, int32_t i, double v) {
    int64_t level = static_cast<int64_t>(v < 0 ? 0 : (v > maxSample ? maxSample : v));
    if (src.planes == 1) {
      if (table != nullptr) {
        red[i] = table[level];
        green[i] = table[tableSize + level];
        blue[i] = table[2 * tableSize + level];
      } else {
        red[i] = static_cast<uint8_t>(sixteen ? level / 257 : level);
      }
      return;
    }
    uint8_t* row = plane == 0 ? red : (plane == 1 ? green : blue);
    row[i] = static_cast<uint8_t>(sixteen ? level / 257 : level);
  };
  // Device positions stay doubles: W may lie beyond every integer type.
  auto sourceColumn = [&](double j) { return reversed ? W - 1 - j : j; };
  const double yLo = fy0;
  const double yHi = fy1;
  const bool placeAbove = s.frame[2] >= s.frame[3];

  // The visible rows: never more than the frame holds.
  if ((r1d - r0d) > (fy1 - fy0) / sy + 2) return;
  for (double r = r0d; r < r1d;) {
    const double yr = ys + dir * r * sy;
    int32_t repeat = 1;
    if (mode == 0 || mode == 2) {
      const int64_t sr = NearestIndex(r, H, src.rows);
      if (dir > 0) {
        while (r + repeat < r1d && NearestIndex(r + repeat, H, src.rows) == sr) ++repeat;
      }
      if (nearestColumns != nullptr) {
        GatherNearestRow(src, sr, nearestColumns, V, table, tableSize, rowBuffers);
      } else {
        for (int32_t i = 0; i < V; ++i) {
          const int64_t sc = NearestIndex(sourceColumn(j0d + i), W, src.columns);
          for (int plane = 0; plane < src.planes; ++plane) store(plane, i, src.At(plane, sr, sc));
        }
      }
    } else {
      int64_t k;
      double fy;
      InterpolationPlace(r, H, src.rows, &k, &fy);
      for (int32_t i = 0; i < V; ++i) {
        int64_t l;
        double fx;
        InterpolationPlace(sourceColumn(j0d + i), W, src.columns, &l, &fx);
        for (int plane = 0; plane < src.planes; ++plane) {
          store(plane, i, std::trunc(InterpolatedSample(src, mode, plane, k, fy, l, fx)));
        }
      }
    }
    if (yr >= yLo && yr < yHi) {
      const double place = placeAbove ? yr - repeat * sy : yr;
      (void)OutputImage(target, drawX, place, V, 1, 1, repeat, red, grey ? nullptr : green,
                        grey ? nullptr : blue);
    }
    r += repeat;
  }
}

namespace {

// The opaque colour of a pseudo-colour cell's mean value v: from the colour
// map, or a grey of v (0 black, 1 white) without one.
uint32_t PseudoColorOf(const ColorMapView& map, double v) {
  uint8_t rgba[4];
  if (map.count > 0) {
    ColormapLookup(map, v, rgba);
  } else {
    const double g = std::trunc(v * 255.49);
    rgba[0] = rgba[1] = rgba[2] = static_cast<uint8_t>(g > 0 ? (g < 255 ? g : 255) : 0);
    rgba[3] = 255;
  }
  return RgbaColor(rgba[0], rgba[1], rgba[2], 255);
}

}  // namespace

void DrawPseudoColorElement(const double* list, const ElementHeader& e, const SubplotScale& s,
                            const ColorMapView& map, double* scratch, int64_t scratchLength,
                            DrawTarget target) {
  // The fixed part before the data.
  constexpr int64_t kFixed = kPseudoColorDataAt - kElementHeaderDoubles;
  if (!OutputDrawsLines(target) || e.n < kFixed) return;
  const int64_t at = e.start;
  PlotStyle style;
  ReadElementStyle(list, at, true, nullptr, &style);
  const int32_t flags = TruncateToInt32(list[at + kPseudoColorFlagsAt]);
  const int64_t R = TruncateToInt32(list[at + kPseudoColorRowsAt]);
  const int64_t C = TruncateToInt32(list[at + kPseudoColorColumnsAt]);
  if (R < 1 || C < 1 || R * C > (int64_t{1} << 40)) return;
  const bool xMatrix = (flags & 2) != 0;
  const bool xGiven = (flags & 3) != 0;
  const bool yMatrix = (flags & 8) != 0;
  const bool yGiven = (flags & 12) != 0;
  const int64_t nx = xMatrix ? R * C : C;
  const int64_t ny = yMatrix ? R * C : R;
  const int64_t stored = (xGiven ? nx : 0) + (yGiven ? ny : 0) + R * C;
  if (stored > int64_t{e.n} - kFixed) return;
  if (nx + ny > scratchLength || nx > INT32_MAX || ny > INT32_MAX) return;
  const double* data = list + at + kPseudoColorDataAt;
  const double* c = data + (xGiven ? nx : 0) + (yGiven ? ny : 0);
  double* xs = scratch;
  double* ys = scratch + nx;
  if (xGiven) {
    DataToPixel(&s, data, nullptr, nullptr, static_cast<int32_t>(nx), xs, nullptr, nullptr);
  } else {
    for (int64_t j = 0; j < C; ++j) xs[j] = static_cast<double>(j + 1);
    DataToPixel(&s, xs, nullptr, nullptr, static_cast<int32_t>(nx), xs, nullptr, nullptr);
  }
  if (yGiven) {
    DataToPixel(&s, nullptr, data + (xGiven ? nx : 0), nullptr, static_cast<int32_t>(ny), nullptr,
                ys, nullptr);
  } else {
    for (int64_t i = 0; i < R; ++i) ys[i] = static_cast<double>(i + 1);
    DataToPixel(&s, nullptr, ys, nullptr, static_cast<int32_t>(ny), nullptr, ys, nullptr);
  }
  auto X = [&](int64_t i, int64_t j) { return xMatrix ? xs[i * C + j] : xs[j]; };
  auto Y = [&](int64_t i, int64_t j) { return yMatrix ? ys[i * C + j] : ys[i]; };

  PlotStyle cell{};
  cell.flags = kStyleFill;
  for (int64_t i = 1; i < R; ++i) {
    for (int64_t j = 1; j < C; ++j) {
      const double v = (c[(i - 1) * C + j - 1] + c[(i - 1) * C + j] + c[i * C + j] +
                        c[i * C + j - 1]) / 4;
      cell.fillColor = PseudoColorOf(map, v);
      const double qx[4] = {X(i - 1, j - 1), X(i - 1, j), X(i, j), X(i, j - 1)};
      const double qy[4] = {Y(i - 1, j - 1), Y(i - 1, j), Y(i, j), Y(i, j - 1)};
      OutputPolyline(target, qx, qy, 4, cell);
    }
  }
  if (style.lineStyle == 0) return;
  auto rangeOf = [](const double* v, int64_t n, int64_t stride, double* lo, double* hi) {
    *lo = *hi = v[0];
    for (int64_t k = 1; k < n; ++k) {
      *lo = std::min(*lo, v[k * stride]);
      *hi = std::max(*hi, v[k * stride]);
    }
  };
  for (int64_t i = 0; i < R; ++i) {
    if (yMatrix) {
      DrawStyledPolyline(xMatrix ? xs + i * C : xs, ys + i * C, static_cast<int32_t>(C), style,
                         target);
    } else {
      double lo, hi;
      rangeOf(xMatrix ? xs + i * C : xs, C, 1, &lo, &hi);
      const double lx[2] = {lo, hi};
      const double ly[2] = {ys[i], ys[i]};
      DrawStyledPolyline(lx, ly, 2, style, target);
    }
  }
  for (int64_t j = 0; j < C; ++j) {
    if (xMatrix) {
      if (nx + ny + 2 * R > scratchLength) continue;
      double* cx = scratch + nx + ny;
      double* cy = cx + R;
      for (int64_t i = 0; i < R; ++i) {
        cx[i] = X(i, j);
        cy[i] = Y(i, j);
      }
      DrawStyledPolyline(cx, cy, static_cast<int32_t>(R), style, target);
    } else {
      double lo, hi;
      if (yMatrix) rangeOf(ys + j, R, C, &lo, &hi);
      else rangeOf(ys, R, 1, &lo, &hi);
      const double lx[2] = {xs[j], xs[j]};
      const double ly[2] = {lo, hi};
      DrawStyledPolyline(lx, ly, 2, style, target);
    }
  }
}

}  // namespace qel
