// The state one drawing of a display-list section shares between the
// renderer's element handlers (display_list_renderer.cpp) and its 3-D depth
// section (depth_section.cpp).
#pragma once

#include <cstdint>

#include "render/control_panel.h"
#include "render/depth_sort.h"
#include "render/display_list.h"
#include "render/display_list_renderer.h"
#include "render/graphics_output.h"
#include "render/image_elements.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// What one drawing call shares between the element handlers.
struct RenderState {
  double* list;
  int64_t length;
  double* scratch;
  int64_t scratchLength;
  int64_t* lackedScratch;
  SubplotScale* scale;
  const PlotStyle* styles[kStyleSlotCount];
  DrawTarget target;
  const ErrorLocusDrawer* erlocus;
  const CurveDataKey* curveKey;
  const CurveDataStamp* dataStamps;
  int32_t dataStampCount;
  bool axesShown;
  bool is3D;
  double far;
  ColorMapView colorMap;
  const double* lights;       // the last Lights payload of the section
  int32_t lightCount;
  const double* material;     // the last Material element met so far
  DepthSortBuffer* depthSort; // 3-D subplots only
  // A grid mesh drawn in its own order after the pass, or with gridRun
  // given to the sort in that order after the pass (MeasureDepthSection).
  const double* gridMesh;
  const double* gridMaterial;  // the material in force at it
  bool gridRun;
  // Where the depth sort refused its first primitive for want of room: the
  // element, the adds made before it, and the material and y axis in
  // force there (-1: none refused).
  int64_t refusedElement;
  int64_t refusedOffered;
  const double* refusedMaterial;
  bool refusedAltAxis;
  ControlPanel panel;
  PanelEditState edit;
  // The list's last font element drawn so far (fontChosen), which the
  // font comes back to after text set in the subplot's size.
  ElementHeader font{};
  bool fontChosen = false;
};

}  // namespace qel
