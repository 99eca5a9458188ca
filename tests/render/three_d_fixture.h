// The 3-D scenes of the renderer's tests: a unit 3-D subplot and its
// drawing, meshes of single faces, grid surfaces as surf stores them, and
// views of a grid from a camera.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/display_list_renderer.h"
#include "tests/render/render_fixture.h"

namespace qel::test {

inline SubplotScale Scale3D() {
  SubplotScale s;
  InitSubplotScale(&s);
  SetSubplot3D(&s, true);
  SetSubplotLimits3D(&s, 0, 1, 0, 1, 0, 1);
  SetSubplotFrame(&s, 0, 600, 0, 400);
  s.layoutDirty = 0;
  s.plotFlags &= ~kPlotFrame;
  s.title[0] = '\0';
  return s;
}

// Draws the section and returns the element lines (between the first
// clipBegin and its clipEnd, fillRect left out).
inline std::vector<std::string> Draw3D(ListWriter& w, RecordingOutput* rec,
                                       int64_t scratch = 8192) {
  SubplotScale s = Scale3D();
  std::vector<double> memory(static_cast<size_t>(scratch));
  DrawFirstSection(w, memory, &s, rec);
  std::vector<std::string> lines;
  for (size_t i = 2; i < rec->lines.size() && rec->lines[i] != "clipEnd"; ++i) {
    lines.push_back(rec->lines[i]);
  }
  return lines;
}

// A mesh of one face over the four given vertices (z = 0.5), with
// vertex numbers packed two per double.
inline void WriteMesh(ListWriter& w, int32_t flags, const std::vector<int32_t>& face,
                      const std::vector<double>& x, const std::vector<double>& y) {
  w.Begin(ElementCode::Mesh);
  w.Style(SolidStyle(), false);
  const int32_t v = static_cast<int32_t>(x.size());
  w.Nums({static_cast<double>(flags), static_cast<double>(face.size()), static_cast<double>(v)});
  w.Nums(x);
  w.Nums(y);
  for (int32_t i = 0; i < v; ++i) w.Num(0.5);
  if (flags & kMeshZColors) w.Nums({0, 1});
  w.Num(1);
  std::vector<double> packed((face.size() + 1) / 2, 0);
  std::memcpy(packed.data(), face.data(), face.size() * sizeof(int32_t));
  w.Nums(packed);
  w.End();
}

// A surface as surf stores it: rows x columns vertices at the given
// column and row positions, heights z(x, y), the grid's faces row by row.
inline void WriteSurface(ListWriter& w, int32_t flags, const std::vector<double>& columnsAt,
                         const std::vector<double>& rowsAt, double (*z)(double, double),
                         const PlotStyle& style = SolidStyle()) {
  const int32_t c = static_cast<int32_t>(columnsAt.size());
  const int32_t r = static_cast<int32_t>(rowsAt.size());
  std::vector<double> x, y, h;
  for (int32_t i = 0; i < r; ++i) {
    for (int32_t j = 0; j < c; ++j) {
      x.push_back(columnsAt[j]);
      y.push_back(rowsAt[i]);
      h.push_back(z(columnsAt[j], rowsAt[i]));
    }
  }
  std::vector<int32_t> faces;
  for (int32_t i = 0; i + 1 < r; ++i) {
    for (int32_t j = 0; j + 1 < c; ++j) {
      const int32_t n = c * i + j;
      faces.insert(faces.end(), {n, n + 1, n + c + 1, n + c});
    }
  }
  w.Begin(ElementCode::Mesh);
  w.Style(style, false);
  w.Nums({static_cast<double>(flags), 4, static_cast<double>(x.size())});
  w.Nums(x);
  w.Nums(y);
  w.Nums(h);
  if (flags & kMeshZColors) w.Nums({-1, 1});
  w.Num(static_cast<double>(faces.size() / 4));
  std::vector<double> packed((faces.size() + 1) / 2, 0);
  std::memcpy(packed.data(), faces.data(), faces.size() * sizeof(int32_t));
  w.Nums(packed);
  w.End();
}

inline double Hills(double x, double y) { return std::sin(0.9 * x) * std::cos(0.7 * y); }

inline std::vector<double> Positions(int32_t n, double first, double step) {
  std::vector<double> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(first + step * i + 0.02 * i * i * (step > 0 ? 1 : -1));
  return v;
}

inline constexpr int32_t kSurfaceFlags = kMeshFront | kMeshBack | kMeshZColors | kMeshFilled;

// A view of a 14 x 14 grid: limits round it, a camera at `eye` from the
// target, in perspective or not.
inline SubplotScale GridScale(bool perspective, const double eye[3]) {
  SubplotScale s = Scale3D();
  SetSubplotLimits3D(&s, -1, 17, -1, 17, -1.5, 1.5);
  SetSubplotPerspective(&s, perspective);
  UpdateSubplotProjection(&s);
  double at[3];
  for (int k = 0; k < 3; ++k) at[k] = (perspective ? s.target[k] : 0) + eye[k];
  SetCameraViewPoint(&s, at);
  UpdateSubplotProjection(&s);
  return s;
}

}  // namespace qel::test
