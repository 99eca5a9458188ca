// The plot commands' records of the runtime's library: the stretches of the
// runtime's run that hold figure, plot, control-design, control-panel,
// subplot, instance, event and dialog built-ins, each record carrying its
// function. The runtime's table joins them, in the order saved images refer
// to, with its own hooks and records (plot/runtime_library.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/value/library_table_builder.h"
#include "plot/contours.h"
#include "plot/control_grids.h"
#include "plot/dialog_builtins.h"
#include "plot/error_locus.h"
#include "plot/event_context.h"
#include "plot/figure_builtins.h"
#include "plot/figure_controls.h"
#include "plot/hold_step.h"
#include "plot/images.h"
#include "plot/input_responses.h"
#include "plot/lighting_camera.h"
#include "plot/line_plots.h"
#include "plot/meshes.h"
#include "plot/response_frame.h"
#include "plot/root_plots.h"
#include "plot/scales_ticks.h"
#include "plot/shapes_bars.h"
#include "plot/subplot_builtins.h"
#include "plot/text_fonts.h"
#include "runtime/figure_commands.h"
#include "runtime/instance_builtins.h"

namespace qel {

// plotset: the option structure of plot styles, made by the option-structure
// built-in with its selector (records of the run carry none).
[[nodiscard]] int PlotsetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);

// One underscore query: the special variable V of the current event.
template <int32_t V>
int EventQuery(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return EventQueryBuiltin(ctx, nargin, nargout, context, V);
}

namespace plot_records {

// A record of the run: selector and class key 0, so that the function
// receives the LibraryCallContext (the engine's default library data).
consteval LibraryFunctionRecord Row(const char* name, LibraryFunction fn, uint8_t narginMin,
                                    uint8_t narginMax, uint8_t nargoutMin, uint8_t nargoutMax) {
  return FunctionRecordOf(name, fn, narginMin, narginMax, nargoutMin, nargoutMax);
}
// An event query: no input, one output.
template <int32_t V>
consteval LibraryFunctionRecord Query(const char* name) {
  return Row(name, &EventQuery<V>, 0, 0, 1, 1);
}
// A per-event setting: one input, no output.
consteval LibraryFunctionRecord Setter(const char* name, LibraryFunction fn) {
  return Row(name, fn, 1, 1, 0, 0);
}

}  // namespace plot_records

// From movezero to math: axes, 2-D plots, images and text.
inline constexpr LibraryFunctionRecord kDrawingRunRecords[] = {
    plot_records::Row("movezero", &MovezeroBuiltin, 3, 3, 1, 2),  // a polynomial's zero moved
    plot_records::Row("scale", &ScaleBuiltin, 0, 3, 0, 2),        // scale kind and limits
    plot_records::Row("altscale", &AltScaleBuiltin, 1, 1, 0, 0),  // alternate y axis on or off
    plot_records::Row("label", &LabelBuiltin, 1, 3, 0, 0),        // axis labels
    plot_records::Row("title", &TitleBuiltin, 1, 1, 0, 0),        // subplot title
    plot_records::Row("ticks", &TicksBuiltin, 2, 4, 0, 0),        // explicit ticks and labels
    plot_records::Row("plotoption", &PlotOptionBuiltin, 1, 1, 0, 0),  // frame, grid, legend options
    plot_records::Row("scalefactor", &ScaleFactorBuiltin, 0, 1, 0, 1),  // x, y, z scale factors
    plot_records::Row("legend", &LegendBuiltin, 1, 2, 0, 0),      // legend lines and styles
    plot_records::Row("plot", &PlotBuiltin, 1, 65, 0, 0),         // polylines
    plot_records::Row("plotset", &PlotsetBuiltin, 0, 65, 1, 1),   // plot style options
    plot_records::Row("area", &AreaBuiltin, 1, 65, 0, 0),         // filled, stacked areas
    plot_records::Row("fplot", &FplotBuiltin, 1, 65, 0, 0),       // a function sampled adaptively
    plot_records::Row("polar", &PolarBuiltin, 2, 65, 0, 0),       // polylines by angle and radius
    plot_records::Row("line", &LineBuiltin, 2, 65, 0, 0),         // straight lines a x + b y = c
    plot_records::Row("circle", &CircleBuiltin, 3, 65, 0, 0),     // circles by centre and radius
    plot_records::Row("activeregion", &ActiveRegionBuiltin, 3, 65, 0, 0),  // seen by hits only
    plot_records::Row("image", &ImageBuiltin, 1, 65, 0, 0),       // raster samples
    plot_records::Row("pcolor", &PcolorBuiltin, 1, 65, 0, 0),     // a matrix as coloured cells
    plot_records::Row("colormap", &ColormapBuiltin, 0, 1, 0, 1),  // the subplot's colour map
    plot_records::Row("contour", &ContourBuiltin, 1, 4, 0, 0),    // level lines of a matrix
    plot_records::Row("bar", &BarBuiltin, 1, 65, 0, 0),           // vertical bar series
    plot_records::Row("barh", &BarhBuiltin, 1, 65, 0, 0),         // horizontal bar series
    plot_records::Row("quiver", &QuiverBuiltin, 2, 65, 0, 0),     // a field of arrows
    plot_records::Row("text", &TextBuiltin, 1, 65, 0, 0),         // text at a point or in the panel
    plot_records::Row("fontset", &FontsetBuiltin, 0, 65, 1, 1),   // font options
    plot_records::Row("math", &MathBuiltin, 3, 65, 0, 0),         // MathML or TeX at a point
};

// From plot3 to daspect: 3-D plots, lighting and camera. The run holds this
// stretch twice; lookup by name finds the first copy.
inline constexpr LibraryFunctionRecord kSpaceRunRecords[] = {
    plot_records::Row("plot3", &Plot3Builtin, 3, 65, 0, 0),       // 3-D polylines
    plot_records::Row("line3", &Line3Builtin, 2, 65, 0, 0),       // lines where two planes meet
    plot_records::Row("plotpoly", &PlotpolyBuiltin, 4, 65, 0, 0),  // polygons by vertices, faces
    plot_records::Row("mesh", &MeshBuiltin, 1, 65, 0, 0),         // a wire mesh over a grid
    plot_records::Row("surf", &SurfBuiltin, 1, 65, 0, 0),         // a shaded surface
    plot_records::Row("contour3", &Contour3Builtin, 1, 4, 0, 0),  // level lines at their heights
    plot_records::Row("sensor3", &Sensor3Builtin, 3, 65, 0, 0),   // 3-D drag constraints
    plot_records::Row("lightangle", &LightangleBuiltin, 2, 3, 0, 0),  // directional lights
    plot_records::Row("material", &MaterialBuiltin, 1, 1, 0, 0),  // surface reflectance
    plot_records::Row("camdolly", &CamdollyBuiltin, 1, 1, 0, 0),  // move camera and target
    plot_records::Row("camorbit", &CamorbitBuiltin, 1, 2, 0, 0),  // orbit about the target
    plot_records::Row("campan", &CampanBuiltin, 2, 2, 0, 0),      // turn about the view point
    plot_records::Row("campos", &CamposBuiltin, 0, 1, 0, 1),      // camera view point
    plot_records::Row("camproj", &CamprojBuiltin, 0, 1, 0, 1),    // orthographic or perspective
    plot_records::Row("camroll", &CamrollBuiltin, 1, 1, 0, 0),    // turn about the line of sight
    plot_records::Row("camtarget", &CamtargetBuiltin, 0, 1, 0, 1),  // camera target
    plot_records::Row("camup", &CamupBuiltin, 0, 1, 0, 1),        // camera up vector
    plot_records::Row("camva", &CamvaBuiltin, 0, 1, 0, 1),        // view angle in degrees
    plot_records::Row("camzoom", &CamzoomBuiltin, 1, 1, 0, 0),    // zoom factor
    plot_records::Row("daspect", &DaspectBuiltin, 0, 1, 0, 1),    // data aspect ratio
};

// From bodemag to zgrid: control-design responses and grids, in
// alphabetical order after the first four.
inline constexpr LibraryFunctionRecord kControlDesignRunRecords[] = {
    plot_records::Row("bodemag", &BodemagBuiltin, 2, 65, 0, 2),        // Bode magnitude
    plot_records::Row("bodephase", &BodephaseBuiltin, 2, 65, 0, 2),    // Bode phase
    plot_records::Row("dbodemag", &DbodemagBuiltin, 3, 65, 0, 2),      // discrete Bode magnitude
    plot_records::Row("dbodephase", &DbodephaseBuiltin, 3, 65, 0, 2),  // discrete Bode phase
    plot_records::Row("dimpulse", &DimpulseBuiltin, 3, 65, 0, 2),      // discrete impulse response
    plot_records::Row("dinitial", &DinitialBuiltin, 4, 65, 0, 2),      // discrete free response
    plot_records::Row("dlsim", &DlsimBuiltin, 4, 65, 0, 2),            // discrete input response
    plot_records::Row("dnichols", &DnicholsBuiltin, 2, 65, 0, 3),      // discrete Nichols
    plot_records::Row("dnyquist", &DnyquistBuiltin, 2, 65, 0, 3),      // discrete Nyquist
    plot_records::Row("dsigma", &DsigmaBuiltin, 5, 65, 0, 2),          // discrete singular values
    plot_records::Row("dstep", &DstepBuiltin, 3, 65, 0, 2),            // discrete step response
    plot_records::Row("erlocus", &ErlocusBuiltin, 2, 4, 0, 0),         // error locus map
    plot_records::Row("hgrid", &HgridBuiltin, 0, 1, 0, 0),             // the hgrid chart
    plot_records::Row("hstep", &HstepBuiltin, 5, 65, 0, 0),            // sampled-data loop step
    plot_records::Row("impulse", &ImpulseBuiltin, 2, 65, 0, 2),        // impulse response
    plot_records::Row("initial", &InitialBuiltin, 3, 65, 0, 2),        // free response
    plot_records::Row("lsim", &LsimBuiltin, 4, 65, 0, 2),              // response to sampled inputs
    plot_records::Row("ngrid", &NgridBuiltin, 0, 1, 0, 0),             // Nichols chart grid
    plot_records::Row("nichols", &NicholsBuiltin, 2, 65, 0, 3),        // Nichols plot
    plot_records::Row("nyquist", &NyquistBuiltin, 2, 65, 0, 3),        // Nyquist plot
    plot_records::Row("plotroots", &PlotrootsBuiltin, 1, 65, 0, 0),    // roots as crosses
    plot_records::Row("responseset", &ResponsesetBuiltin, 0, 65, 1, 1),  // response options
    plot_records::Row("rlocus", &RlocusBuiltin, 2, 65, 0, 1),          // root locus
    plot_records::Row("sgrid", &SgridBuiltin, 0, 3, 0, 0),             // s-plane grid
    plot_records::Row("sigma", &SigmaBuiltin, 4, 65, 0, 2),            // singular values
    plot_records::Row("step", &StepBuiltin, 2, 65, 0, 2),              // step response
    plot_records::Row("zgrid", &ZgridBuiltin, 0, 3, 0, 0),             // z-plane grid
};

// From subplot to vertcontrols: the subplot drawn into and the control panel.
inline constexpr LibraryFunctionRecord kControlPanelRunRecords[] = {
    plot_records::Row("subplot", &SubplotBuiltin, 1, 3, 0, 0),        // subplot later commands use
    plot_records::Row("slider", &SliderBuiltin, 3, 65, 0, 0),         // sliders, one per row
    plot_records::Row("button", &ButtonBuiltin, 2, 65, 0, 0),         // buttons, boxes, radios
    plot_records::Row("pushbutton", &PushButtonBuiltin, 1, 65, 0, 0),  // one per label line
    plot_records::Row("popupmenu", &PopupMenuBuiltin, 3, 65, 0, 0),   // a popup menu of texts
    plot_records::Row("textfield", &TextFieldBuiltin, 3, 65, 0, 0),   // numeric text fields
    plot_records::Row("settabs", &SetTabsBuiltin, 1, 1, 0, 0),        // the panel's tab stops
    plot_records::Row("vertcontrols", &VertControlsBuiltin, 1, 1, 0, 0),  // a vertical panel
};

// The second "!Zentrova" section, from subplots to firstrun: the layout,
// the instance and the window.
inline constexpr LibraryFunctionRecord kInstanceRunRecords[] = {
    SectionRecord("!Zentrova"),
    plot_records::Row("subplots", &SubplotsBuiltin, 0, 1, 0, 1),       // the grid's plots as text
    plot_records::Row("subplotprops", &SubplotpropsBuiltin, 0, 2, 0, 2),  // options and cameras
    plot_records::Row("subplotpos", &SubplotposBuiltin, 0, 1, 0, 1),   // free-layout rectangles
    plot_records::Row("subplotsize", &SubplotsizeBuiltin, 0, 2, 0, 2),  // the layout's window size
    plot_records::Row("subplotspring", &SubplotspringBuiltin, 0, 1, 0, 1),  // free-layout springs
    plot_records::Row("subplotparam", &SubplotparamBuiltin, 0, 1, 0, 1),  // subplot parameters
    plot_records::Row("zvtitle", &ZvTitleBuiltin, 0, 1, 0, 1),         // the instance's "_title"
    plot_records::Row("zvversion", &ZvVersionBuiltin, 0, 1, 0, 1),     // its "_version"
    plot_records::Row("zvhelp", &ZvHelpBuiltin, 0, 1, 0, 1),           // its "_help"
    plot_records::Row("zvwindowsize", &ZvWindowSizeBuiltin, 0, 1, 0, 1),  // the client size
    plot_records::Row("cancel", &CancelBuiltin, 0, 1, 0, 0),           // stop the running handler
    plot_records::Row("clf", &ClfBuiltin, 0, 0, 0, 0),                 // clear the figure
    plot_records::Row("redraw", &RedrawBuiltin, 0, 0, 0, 0),           // rerun the draw handlers
    plot_records::Row("idlestate", &IdleStateBuiltin, 0, 1, 0, 1),     // idle handlers on or off
    plot_records::Row("zvcurrentlanguage", &ZvCurrentLanguageBuiltin, 0, 0, 0, 2),  // language
    plot_records::Row("zvcall", &ZvcallBuiltin, 2, 64, 0, 64),         // an instance's handler
    plot_records::Row("zvcurrentinstance", &ZvcurrentinstanceBuiltin, 0, 0, 1, 1),  // its id
    plot_records::Row("zvinstances", &ZvinstancesBuiltin, 0, 0, 1, 1),  // ids of all instances
    plot_records::Row("zvinstancetitle", &ZvinstancetitleBuiltin, 1, 1, 1, 1),  // a title
    plot_records::Row("zvguicmd", &ZvguicmdBuiltin, 1, 3, 0, 2),       // figure commands by name
    plot_records::Row("firstrun", &FirstRunBuiltin, 0, 0, 1, 1),       // first run of plain code
};

// From _id to _auto: the event queries, the per-event settings and the
// constant-definition query.
inline constexpr LibraryFunctionRecord kEventRunRecords[] = {
    plot_records::Query<kVarId>("_id"),         plot_records::Query<kVarNb>("_nb"),
    plot_records::Query<kVarIx>("_ix"),         plot_records::Query<kVarM>("_m"),
    plot_records::Query<kVarZ>("_z"),           plot_records::Query<kVarX>("_x"),
    plot_records::Query<kVarY>("_y"),           plot_records::Query<kVarTheta>("_theta"),
    plot_records::Query<kVarRho>("_rho"),       plot_records::Query<kVarZ0>("_z0"),
    plot_records::Query<kVarX0>("_x0"),         plot_records::Query<kVarY0>("_y0"),
    plot_records::Query<kVarTheta0>("_theta0"), plot_records::Query<kVarRho0>("_rho0"),
    plot_records::Query<kVarP0>("_p0"),         plot_records::Query<kVarZ1>("_z1"),
    plot_records::Query<kVarX1>("_x1"),         plot_records::Query<kVarY1>("_y1"),
    plot_records::Query<kVarTheta1>("_theta1"), plot_records::Query<kVarRho1>("_rho1"),
    plot_records::Query<kVarP1>("_p1"),         plot_records::Query<kVarKx>("_kx"),
    plot_records::Query<kVarKy>("_ky"),         plot_records::Query<kVarKz>("_kz"),
    plot_records::Query<kVarDx>("_dx"),         plot_records::Query<kVarDy>("_dy"),
    plot_records::Query<kVarDz>("_dz"),         plot_records::Query<kVarQ>("_q"),
    plot_records::Query<kVarParam>("_param"),   plot_records::Query<kVarEvent>("_event"),
    plot_records::Query<kVarKey>("_key"),       plot_records::Query<kVarFd>("_fd"),
    plot_records::Query<kVarWidth>("_width"),   plot_records::Query<kVarHeight>("_height"),
    plot_records::Query<kVarXData>("_xdata"),   plot_records::Query<kVarXDataType>("_xdatatype"),
    plot_records::Setter("_cursor", &EventBuiltinCursor),      // the cursor flag
    plot_records::Setter("_msg", &EventBuiltinMsg),            // a status message
    plot_records::Setter("_idletime", &EventBuiltinIdleTime),  // the next idle time
    plot_records::Setter("_idleprop", &EventBuiltinIdleProp),  // the idle share
    plot_records::Row("_auto", &AutoBuiltin, 0, 0, 1, 1),      // the running definition's index
};

// The "@ZVdlg" section: dialogs through the host.
inline constexpr LibraryFunctionRecord kDialogRunRecords[] = {
    SectionRecord("@ZVdlg"),
    plot_records::Row("dialog", &DialogBuiltin, 1, 65, 0, 64),       // message and edit dialogs
    plot_records::Row("dialogset", &DialogsetBuiltin, 0, 65, 1, 1),  // the dialog options
};

// The window built-ins' own table, registered with the host's first window
// callbacks; without its terminator.
inline constexpr LibraryFunctionRecord kWindowRecords[] = {
    SectionRecord("!Zentrova"),
    plot_records::Row("figure", &FigureBuiltin, 0, 1, 0, 1),               // new or current window
    plot_records::Row("drawnow", &DrawnowBuiltin, 0, 1, 0, 0),             // update a window now
    plot_records::Row("currentfigure", &CurrentFigureBuiltin, 0, 1, 0, 1),  // the current figure
    plot_records::Row("figuretitle", &FigureTitleBuiltin, 1, 1, 0, 0),     // its window's title
};

}  // namespace qel
