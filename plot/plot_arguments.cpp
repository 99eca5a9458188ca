// The argument reader of the plot commands.
#include "plot/plot_arguments.h"

#include "engine/interp/errors.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "plot/response_frame.h"
#include "render/style_arguments.h"

namespace qel {

PlotArguments ResumedPlotArguments(EngineContext* ctx, int32_t count, const PlotDrawing* d) {
  PlotArguments args;
  args.ctx = ctx;
  args.count = count;
  if (d != nullptr && d->defaultStyle != nullptr) {
    // The style is copied, so parsing a style over `base` leaves the drawing's default unchanged.
    args.base = *d->defaultStyle;
  } else {
    InitPlotStyle(&args.base);
  }
  return args;
}

int OpenPlotArguments(EngineContext* ctx, int32_t nargin, const PlotDrawing* d,
                      PlotArguments* args, PlotOpenRules rules) {
  *args = ResumedPlotArguments(ctx, nargin, d);
  if (rules.checkTypes) {
    if (int rc = CheckArgTypes(ctx, nargin, rules.types); rc != kOk) {
      return rules.typeFailure != 0 ? rules.typeFailure : rc;
    }
  }
  if (!rules.namedId) return kOk;
  return TakeElementId(ctx, &args->count, &args->id);
}

namespace {

// Without a named id: the last plain double after the first k arguments
// that is not a named argument's value is the id; it is removed.
int TakePositionalId(PlotArguments* args, int32_t k) {
  // A named id wins: a plain double after the data is then not taken as the id and stays to be
  // accounted for.
  if (args->id != -1) return kOk;
  EngineContext* ctx = args->ctx;
  for (int32_t j = args->count; j > k; --j) {
    const int32_t depth = args->Depth(j);
    if (!IsPlainDoubleArg(ctx, depth)) continue;
    // A named argument's marker lies directly below its value, hence depth + 1. The bound keeps
    // the test from looking below the command's own arguments.
    if (depth + 1 < args->count && IsNamedArgMarkerArg(ctx, depth + 1)) continue;
    if (int rc = GetRealScalarArg(ctx, depth, &args->id); rc != kOk) return rc;
    // Removal and count must change together, or Depth goes wrong. With 5 arguments, removing the
    // fourth (depth 1) moves the third from depth 2 to 1, which is 4 - 3.
    DropValues(ctx, depth, 1);
    --args->count;
    return kOk;
  }
  return kOk;
}

}  // namespace

int GatherStyleOptions(PlotArguments* args, int32_t leadingArgs) {
  EngineContext* ctx = args->ctx;
  // Style options are gathered first, so that the check for unknown options does not meet them as
  // loose named arguments.
  if (int rc = FindStyleArgument(ctx, &args->count); rc != kOk) return rc;
  if (int rc = RefuseUnknownOption(ctx, args->count, StyleOptionTable); rc != kOk) return rc;
  bool text = false;
  bool options = false;
  for (int32_t j = leadingArgs + 1; j <= args->count; ++j) {
    const int32_t depth = args->Depth(j);
    if (!IsStyleArgument(ctx, depth)) continue;
    (IsCharArg(ctx, depth) ? text : options) = true;
  }
  if (text && options) {
    return RaiseError(ctx, kWrongType, -1, 0, -1,
                      "a style string and style options cannot be combined");
  }
  return kOk;
}

int ParseStyleArgument(PlotArguments* args, int32_t j) {
  return ParseStyleOptions(args->ctx, args->Depth(j), &args->base, &args->styles,
                           &args->styleCount);
}

int ReadPlotTail(PlotArguments* args, int32_t dataArgs, PlotTailRules rules) {
  EngineContext* ctx = args->ctx;
  // `k` counts the arguments accounted for. With 2 data arguments, a style and an id, count falls
  // from 4 to 3 when the id is removed, and the style raises k to 3, so the final comparison
  // holds.
  int32_t k = dataArgs;
  if (args->count > k) {
    if (int rc = TakePositionalId(args, k); rc != kOk) return rc;
  }
  if (args->count > k) {
    if (rules.options) {
      // The gathered structure is expected on top of the stack; the depth is corrected below if a
      // style lies above it.
      args->optionsDepth = 0;
      if (int rc = GatherResponseOptions(ctx, &args->count); rc != kOk) return rc;
    }
    if (int rc = FindStyleArgument(ctx, &args->count); rc != kOk) return rc;
    for (int32_t j = args->count; j > k; --j) {
      if (!IsStyleArgument(ctx, args->Depth(j))) continue;
      if (int rc = ParseStyleArgument(args, j); rc != kOk) return rc;
      // The options structure then lies just below the style.
      if (args->Depth(j) == 0 && rules.options) args->optionsDepth = 1;
      ++k;
      // Only the last style argument is parsed and counted; a second one leaves count above k and
      // is refused.
      break;
    }
    if (rules.options) ++k;
  }
  if (args->count != k) return RefusePlotLeftovers(*args, dataArgs, rules);
  return kOk;
}

int RefusePlotLeftovers(const PlotArguments& args, int32_t dataArgs, PlotTailRules rules) {
  if (rules.unknownNamed) {
    // These depths cover just the arguments after the data: 5 arguments with 2 of data give depths
    // 0 to 2.
    for (int32_t depth = 0; depth < args.count - dataArgs; ++depth) {
      if (IsNamedArgMarkerArg(args.ctx, depth)) return kUnknownNamedArg;
    }
  }
  return kBadArg;
}

int32_t LeadingDataArguments(const PlotArguments& args, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Argument i + 1 is the first that is not data, so i is the number before it: two matrices and
    // a style string give 2.
    const int32_t depth = args.Depth(i + 1);
    if (IsCharArg(args.ctx, depth) || IsStyleArgument(args.ctx, depth)) return i;
  }
  return count;
}

}  // namespace qel
