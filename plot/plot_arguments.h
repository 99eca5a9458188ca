// The argument reader of the plot commands, the other half of the plot
// frame: the frame checks the drawing state, the reader the arguments. Every
// command opens its arguments here (types checked, the named id taken, the
// base style set). A command whose id and style may follow its data in any
// order counts its leading data arguments and hands the rest to the tail
// reader: a positional id, the response options, the style argument;
// whatever is left over is refused here. A command whose style and id stand
// in fixed slots keeps its slots (and the codes they give) and parses the
// style through the reader.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"
#include "render/plot_style.h"

namespace qel {

// The arguments as the reader counts them: `count` values on top of the
// stack, argument j (from 1) at depth count - j.
struct PlotArguments {
  EngineContext* ctx = nullptr;
  int32_t count = 0;
  double id = -1;              // the named or positional id, -1 when none
  int32_t optionsDepth = -1;   // the gathered options structure, -1 without
  PlotStyle* styles = nullptr;  // the parsed styles, on the stack: valid until it changes
  int32_t styleCount = 0;
  PlotStyle base{};            // the style a parsed one starts from and the one without

  int32_t Depth(int32_t j) const { return count - j; }
  // The style of curve i: the parsed ones in turn, else the base.
  const PlotStyle& Style(int64_t i) const {
    return styleCount > 0 ? styles[i % styleCount] : base;
  }
};

// What follows a command's data arguments.
struct PlotTailRules {
  bool options = false;       // response options are gathered into one structure
  bool unknownNamed = false;  // a leftover named argument is kUnknownNamedArg, not kBadArg
};

// How a command's arguments open.
struct PlotOpenRules {
  bool checkTypes = true;       // false: the command's data readers check the types
  const char* types = nullptr;  // the pattern of the type check; null: any plain value
  int typeFailure = 0;          // non-zero: the code of any failed type check
  bool namedId = true;          // false: the command takes no element id
};

// Checks the argument types (kWrongTypeRetry for an object or a
// library-class value, the
// pattern's codes with one) and takes the named id; the base style becomes
// the drawing's default style (the plain defaults without one). Other codes
// of the id's reader.
[[nodiscard]] int OpenPlotArguments(EngineContext* ctx, int32_t nargin, const PlotDrawing* d,
                                    PlotArguments* args, PlotOpenRules rules = {});

// The arguments of a command that resumes after a call of the user's
// function (fplot): `count` values and the drawing's base style, nothing
// checked or taken again.
PlotArguments ResumedPlotArguments(EngineContext* ctx, int32_t count, const PlotDrawing* d);

// Gathers the style options among the arguments after the first
// `leadingArgs` (FindStyleArgument), refuses a named argument that is no
// option of the command (RefuseUnknownOption: kUnknownOpt) and a
// style string given together with style options: kWrongType, with words
// that say so. The codes of the gathering.
[[nodiscard]] int GatherStyleOptions(PlotArguments* args, int32_t leadingArgs = 0);

// Reads what follows the first dataArgs arguments, when anything does:
// without a named id, the last plain double that is not a named argument's
// value is the id (removed); the response options are gathered when the
// rules ask for them (their structure stays and is counted); the style
// options are gathered and the last style argument is parsed over the base.
// Then every argument must be accounted for: kBadArg, or kUnknownNamedArg
// when the rules say so and a named-argument marker
// remains. kNonScalarArg and kWrongType of the id, the option and style
// codes.
[[nodiscard]] int ReadPlotTail(PlotArguments* args, int32_t dataArgs, PlotTailRules rules);

// Refuses arguments left over after the first dataArgs: kUnknownNamedArg
// when the rules say so and a named-argument marker lies
// among them, else kBadArg.
[[nodiscard]] int RefusePlotLeftovers(const PlotArguments& args, int32_t dataArgs,
                                      PlotTailRules rules);

// The arguments before the first text or style argument, counted from the
// first of the `count` arguments.
int32_t LeadingDataArguments(const PlotArguments& args, int32_t count);

// Parses the style argument j over the base. The style codes.
[[nodiscard]] int ParseStyleArgument(PlotArguments* args, int32_t j);

}  // namespace qel
