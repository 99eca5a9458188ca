// The plot commands' rows of the runtime's library.
#include "plot/plot_library.h"

#include <cstring>

#include "plot/event_context.h"
#include "plot/contours.h"
#include "plot/images.h"
#include "plot/lighting_camera.h"
#include "plot/line_plots.h"
#include "plot/meshes.h"
#include "plot/plot_frame.h"
#include "plot/root_plots.h"
#include "plot/shapes_bars.h"

namespace qel {
namespace {

struct PlotLibraryRow {
  const char* name;
  LibraryFunction function;
};

// One row per built-in; the record order lives in the master table.
constexpr PlotLibraryRow kPlotLibrary[] = {
    {"plot", &PlotBuiltin},          // polylines
    {"plot3", &Plot3Builtin},        // 3-D polylines
    {"area", &AreaBuiltin},          // filled, stacked areas
    {"polar", &PolarBuiltin},        // polylines from angle and radius
    {"fplot", &FplotBuiltin},        // a function sampled adaptively
    {"line", &LineBuiltin},          // straight lines a x + b y = c
    {"line3", &Line3Builtin},        // lines where two planes meet
    {"circle", &CircleBuiltin},              // circles by centre and radius
    {"activeregion", &ActiveRegionBuiltin},  // a polygon only the hit test sees
    {"bar", &BarBuiltin},                    // vertical bar series
    {"barh", &BarhBuiltin},                  // horizontal bar series
    {"plotpoly", &PlotpolyBuiltin},          // polygons from vertices and faces
    {"mesh", &MeshBuiltin},                  // a wire mesh over a grid
    {"surf", &SurfBuiltin},                  // a shaded surface over a grid
    {"lightangle", &LightangleBuiltin},      // directional lights
    {"material", &MaterialBuiltin},          // surface reflectance
    {"sensor3", &Sensor3Builtin},            // 3-D drag constraints
    {"campos", &CamposBuiltin},              // camera view point
    {"camtarget", &CamtargetBuiltin},        // camera target
    {"camup", &CamupBuiltin},                // camera up vector
    {"camdolly", &CamdollyBuiltin},          // move camera and target
    {"camorbit", &CamorbitBuiltin},          // orbit about the target
    {"campan", &CampanBuiltin},              // turn about the view point
    {"camroll", &CamrollBuiltin},            // turn about the line of sight
    {"camzoom", &CamzoomBuiltin},            // zoom factor
    {"camva", &CamvaBuiltin},                // view angle in degrees
    {"camproj", &CamprojBuiltin},            // orthographic or perspective
    {"plotroots", &PlotrootsBuiltin},        // roots of polynomials as crosses
    {"image", &ImageBuiltin},                // raster samples in a rectangle
    {"pcolor", &PcolorBuiltin},              // a matrix as coloured cells
    {"colormap", &ColormapBuiltin},          // the subplot's colour map
    {"quiver", &QuiverBuiltin},              // a field of arrows
    {"contour", &ContourBuiltin},            // level lines of a matrix
    {"contour3", &Contour3Builtin},          // level lines at their heights
    {"subplot", &SubplotBuiltin},    // the subplot later commands draw into
    {"_cursor", &EventBuiltinCursor},
    {"_msg", &EventBuiltinMsg},
    {"_idletime", &EventBuiltinIdleTime},
    {"_idleprop", &EventBuiltinIdleProp},
    {"firstrun", &FirstRunBuiltin},
    {"_auto", &AutoBuiltin},
};

}  // namespace

LibraryFunction FindPlotLibraryFunction(const char* name) {
  for (const PlotLibraryRow& row : kPlotLibrary) {
    if (std::strcmp(row.name, name) == 0) return row.function;
  }
  return EventQueryFunction(name);
}

}  // namespace qel
