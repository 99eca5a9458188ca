// The plot commands' rows of the runtime's library.
#include "plot/plot_library.h"

#include <cstring>

#include "render/style_arguments.h"

#include "plot/contours.h"
#include "plot/dialog_builtins.h"
#include "plot/control_grids.h"
#include "plot/error_locus.h"
#include "plot/figure_builtins.h"
#include "plot/event_context.h"
#include "plot/figure_controls.h"
#include "plot/hold_step.h"
#include "plot/images.h"
#include "plot/input_responses.h"
#include "plot/lighting_camera.h"
#include "plot/line_plots.h"
#include "plot/meshes.h"
#include "plot/plot_frame.h"
#include "plot/response_frame.h"
#include "plot/root_plots.h"
#include "plot/scales_ticks.h"
#include "plot/shapes_bars.h"
#include "plot/subplot_builtins.h"
#include "plot/text_fonts.h"
#include "runtime/figure_commands.h"
#include "runtime/instance_builtins.h"

namespace qel {
namespace {

struct PlotLibraryRow {
  const char* name;
  LibraryFunction function;
};

// plotset: the option structure of plot styles, made by the option-structure
// built-in with its selector (the master table's records carry none).
int PlotsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return kPlotsetRecord.function(ctx, nargin, nargout, kPlotsetRecord.selector);
}

// One row per built-in; the record order lives in the master table.
constexpr PlotLibraryRow kPlotLibrary[] = {
    // Figure windows, the instance and the running handler.
    {"figure", &FigureBuiltin},                 // a new figure window, or one made current
    {"currentfigure", &CurrentFigureBuiltin},   // the current figure's id
    {"drawnow", &DrawnowBuiltin},               // update a figure window now
    {"figuretitle", &FigureTitleBuiltin},       // the current figure window's title
    {"zvwindowsize", &ZvWindowSizeBuiltin},     // the window's client size
    {"cancel", &CancelBuiltin},                 // stop the running handler
    {"zvtitle", &ZvTitleBuiltin},               // the instance's "_title"
    {"zvversion", &ZvVersionBuiltin},           // the instance's "_version"
    {"zvhelp", &ZvHelpBuiltin},                 // the instance's "_help"
    {"idlestate", &IdleStateBuiltin},           // idle handlers on or off
    {"zvcurrentlanguage", &ZvCurrentLanguageBuiltin},  // name and alias of the language
    {"movezero", &MovezeroBuiltin},             // a polynomial with one zero moved
    // Plot commands.
    {"plot", &PlotBuiltin},          // polylines
    {"plotset", &PlotsetBuiltin},    // plot style options as a structure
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
    {"scale", &ScaleBuiltin},              // scale kind and limits, or their query
    {"altscale", &AltScaleBuiltin},        // the alternate y axis on or off
    {"daspect", &DaspectBuiltin},          // data aspect ratio
    {"scalefactor", &ScaleFactorBuiltin},  // x, y and z scale factors
    {"plotoption", &PlotOptionBuiltin},    // frame, margin, grid and legend options
    {"label", &LabelBuiltin},              // axis labels
    {"title", &TitleBuiltin},              // subplot title
    {"ticks", &TicksBuiltin},              // explicit ticks and tick labels
    {"legend", &LegendBuiltin},            // legend lines with their styles
    {"text", &TextBuiltin},                // text at a point or in the control panel
    {"math", &MathBuiltin},                // MathML or TeX at a point
    {"fontset", &FontsetBuiltin},          // the font option structure
    {"settabs", &SetTabsBuiltin},          // tab stops of the control panel
    {"vertcontrols", &VertControlsBuiltin},  // vertical control panel
    {"slider", &SliderBuiltin},            // sliders, one per row of values
    {"button", &ButtonBuiltin},            // push buttons, check boxes, radio buttons
    {"pushbutton", &PushButtonBuiltin},    // one push button per label line
    {"popupmenu", &PopupMenuBuiltin},      // a popup menu of texts
    {"textfield", &TextFieldBuiltin},      // numeric text fields
    {"zgrid", &ZgridBuiltin},              // z-plane damping and frequency grid
    {"sgrid", &SgridBuiltin},              // s-plane damping rays and frequency circles
    {"hgrid", &HgridBuiltin},              // the hgrid chart
    {"ngrid", &NgridBuiltin},              // Nichols chart grid
    {"erlocus", &ErlocusBuiltin},          // error locus map of uncertain coefficients
    {"hstep", &HstepBuiltin},              // step response of a sampled-data loop
    {"lsim", &LsimBuiltin},                // continuous response to sampled inputs
    {"dlsim", &DlsimBuiltin},              // discrete response to sampled inputs
    {"initial", &InitialBuiltin},          // free response from an initial state
    {"dinitial", &DinitialBuiltin},        // the same in discrete time
    {"zvguicmd", &ZvguicmdBuiltin},        // figure-window commands by name
    {"subplots", &SubplotsBuiltin},        // the grid's plots as text
    {"subplotprops", &SubplotpropsBuiltin},  // options, limits and cameras
    {"subplotpos", &SubplotposBuiltin},    // free-layout rectangles
    {"subplotspring", &SubplotspringBuiltin},  // free-layout springs
    {"subplotsize", &SubplotsizeBuiltin},  // the window size of the layout
    {"subplotparam", &SubplotparamBuiltin},  // the subplots' parameters
    {"clf", &ClfBuiltin},                  // command line: clear the figure
    {"redraw", &RedrawBuiltin},            // command line: rerun the draw handlers
    {"zvcall", &ZvcallBuiltin},            // a public handler of an instance
    {"zvcurrentinstance", &ZvcurrentinstanceBuiltin},  // the calling code's instance
    {"zvinstances", &ZvinstancesBuiltin},  // ids of all instances
    {"zvinstancetitle", &ZvinstancetitleBuiltin},  // an instance's title
    {"dialog", &DialogBuiltin},            // message and edit dialogs through the host
    {"dialogset", &DialogsetBuiltin},      // the dialog option structure
};

}  // namespace

LibraryFunction FindPlotLibraryFunction(const char* name) {
  for (const PlotLibraryRow& row : kPlotLibrary) {
    if (std::strcmp(row.name, name) == 0) return row.function;
  }
  if (LibraryFunction f = FindResponseLibraryFunction(name); f != nullptr) return f;
  return EventQueryFunction(name);
}

}  // namespace qel
