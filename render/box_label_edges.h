// Which edge of a 3-D axis box's outline on screen each axis's numbers
// stand beside, and whether the axis shows numbers there at all; shared by
// the label rounds and the search of their passes (render/box_labels.cpp).
#pragma once

#include "render/axes_3d.h"
#include "render/subplot_scale.h"

namespace qel::box3d {

// The box's corners on screen, corner c at (bit 0 ? x hi : x lo, bit 1 for
// y, bit 2 for z); those behind a perspective eye have none.
struct BoxCorners {
  double x[8];
  double y[8];
  bool shown[8];
};

BoxCorners ProjectBoxCorners(const SubplotScale& s, const Box3DEdges& box);

// The edge of the box's outline on screen that an axis's labels go beside,
// and the unit normal pointing away from the box.
struct LabelEdge {
  int pick = -1;  // bit 0: the edge's j at its high end, bit 1: its k; -1 none
  double nx = 0, ny = 0;
  bool vertical = false;
  double length = 0;  // on screen, pixels
};

// Edge choice: the edge that axis i's labels go beside (`other`: the
// outline's other edge along it); false where the axis shows no labels.
bool ChooseLabelEdge(const SubplotScale& s, int i, const BoxCorners& corners, bool other,
                     LabelEdge* edge);

}  // namespace qel::box3d
