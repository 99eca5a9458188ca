// The edge of a 3-D box's outline that each axis's numbers stand beside.
#include "render/box_label_edges.h"

#include <cmath>
#include <cstdint>

#include "render/box_points.h"
#include "render/tick_labels.h"

namespace qel::box3d {

namespace {

// Of the four edges along axis i, those with every corner on one side of
// their line (in either projection; the front edges lie across the box and
// the data in it). A vertical axis takes the leftmost of them, any other
// the lowest; the labels lie on the side away from the box. `other`: the
// edge the rule takes after that one (none where the outline has one):
// where the first is crowded by other axes' labels and the title.
LabelEdge PickLabelEdge(int i, const BoxCorners& corners, bool yDown, bool other = false) {
  const double* cornerX = corners.x;
  const double* cornerY = corners.y;
  const bool* cornerShown = corners.shown;
  const int j = (i + 1) % 3;
  const int k = (i + 2) % 3;
  const int32_t skip = other ? PickLabelEdge(i, corners, yDown).pick : -1;
  if (other && skip < 0) return {};
  LabelEdge best;
  double pickX = 0, pickY = 0;
  for (int e = 0; e < 4; ++e) {
    if (e == skip) continue;
    const int c0 = (e & 1 ? 1 << j : 0) | (e & 2 ? 1 << k : 0);
    const int c1 = c0 | 1 << i;
    if (!cornerShown[c0] || !cornerShown[c1]) continue;
    const double ex = cornerX[c1] - cornerX[c0];
    const double ey = cornerY[c1] - cornerY[c0];
    const double length = std::hypot(ex, ey);
    if (!(length >= 1)) continue;  // the axis points at the viewer
    double ux = -ey / length, uy = ex / length;
    double least = 0, most = 0;
    for (int c = 0; c < 8; ++c) {
      if (!cornerShown[c]) continue;
      const double d = ux * (cornerX[c] - cornerX[c0]) + uy * (cornerY[c] - cornerY[c0]);
      least = std::fmin(least, d);
      most = std::fmax(most, d);
    }
    constexpr double kOnTheLine = 0.5;  // pixels
    if (least < -kOnTheLine && most > kOnTheLine) continue;  // corners on both sides
    if (most > kOnTheLine) {
      ux = -ux;
      uy = -uy;
    }
    const double midX = (cornerX[c0] + cornerX[c1]) / 2;
    const double midY = (cornerY[c0] + cornerY[c1]) / 2;
    const bool edgeVertical = std::fabs(ey) > std::fabs(ex);
    const bool better = best.pick < 0 || (edgeVertical ? midX < pickX
                                                       : (yDown ? midY > pickY : midY < pickY));
    if (!better) continue;
    best = {e, ux, uy, edgeVertical, length};
    pickX = midX;
    pickY = midY;
  }
  return best;
}

// Whether the edge of axis i from the box's first corner runs on screen
// within kBesideSine's angle of another axis's edge that is longer: seen along
// axis i, it is foreshortened into that edge's direction.
bool RunsBesideLongerEdge(int i, const BoxCorners& corners) {
  const double* cornerX = corners.x;
  const double* cornerY = corners.y;
  const bool* cornerShown = corners.shown;
  constexpr double kBesideSine = 0.17;  // about 10 degrees
  if (!cornerShown[0] || !cornerShown[1 << i]) return false;
  const double ix = cornerX[1 << i] - cornerX[0], iy = cornerY[1 << i] - cornerY[0];
  const double li = std::hypot(ix, iy);
  for (int m = 0; m < 3; ++m) {
    if (m == i || !cornerShown[1 << m]) continue;
    const double mx = cornerX[1 << m] - cornerX[0], my = cornerY[1 << m] - cornerY[0];
    const double lm = std::hypot(mx, my);
    if (!(lm > li) || !(li > 0)) continue;
    if (std::fabs(ix * my - iy * mx) <= kBesideSine * li * lm) return true;
  }
  return false;
}

// Whether axis i's edge is on screen under kEndOnShare of the longest axis
// edge of the box: the axis points nearly at the viewer.
bool SeenNearlyEndOn(int i, const BoxCorners& corners) {
  // Boxes are scaled to near cubes (the data aspect): an edge under a
  // quarter of another's on screen points within some 15 degrees of the
  // eye.
  constexpr double kEndOnShare = 0.25;
  auto length = [&](int m) {
    if (!corners.shown[0] || !corners.shown[1 << m]) return 0.0;
    return std::hypot(corners.x[1 << m] - corners.x[0], corners.y[1 << m] - corners.y[0]);
  };
  const double own = length(i);
  for (int m = 0; m < 3; ++m) {
    if (!(own >= kEndOnShare * length(m))) return true;
  }
  return false;
}

}  // namespace

BoxCorners ProjectBoxCorners(const SubplotScale& s, const Box3DEdges& box) {
  BoxCorners c;
  for (int k = 0; k < 8; ++k) {
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = (k >> a) & 1 ? box.hi[a] : box.lo[a];
    c.shown[k] = Project(s, p, &c.x[k], &c.y[k]);
  }
  return c;
}

bool ChooseLabelEdge(const SubplotScale& s, int i, const BoxCorners& corners, bool other,
                     LabelEdge* edge) {
  const double ch = std::fabs(s.charHeight);
  const double cw = std::fabs(s.charWidth);
  *edge = PickLabelEdge(i, corners, s.frame[2] <= s.frame[3], other);
  if (edge->pick < 0) return false;
  // An axis seen nearly end-on has an edge too short for two of its
  // labels, which would stand in another axis's column and read as its
  // values: it shows none. Labels of two characters along the edge clear
  // each other once they stand their width apart across or their height
  // apart up, whichever the edge's slope reaches first: the edge runs
  // along (-ny, nx). An edge seen across, however short in a small
  // subplot, holds two labels at its ends once it spans that much; one
  // seen end-on needs room for three, which keeps its few labels out of
  // the longer edges' rows.
  const double along = std::fmin(2 * cw / std::fabs(edge->ny), ch / std::fabs(edge->nx));
  const double labels = SeenNearlyEndOn(i, corners) ? 2 : 1;
  if (edge->length < labels * along + kTickLabelGap * cw) return false;
  // Seen along an axis (azimuth 0, 90, 180, 270), its edge runs on screen
  // beside another axis's, shorter: its labels would stand in that axis's
  // column ("0.5, 0, -2, 0" down the z labels). It shows none.
  return !RunsBesideLongerEdge(i, corners);
}

}  // namespace qel::box3d
