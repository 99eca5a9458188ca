// The frame of the control-design response built-ins (Bode, singular
// values, Nyquist, Nichols, step, impulse, root locus): the reading of a
// system given as transfer-function rows or a state-space model, of the
// sample time, frequency vector, id, style and response options; the system
// record written before each system's curves; the call of the built-in's
// response callback once per system; and responseset with the readers of
// the response options.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/library_table_builder.h"
#include "lib/core/option_lists.h"
#include "plot/plot_frame.h"
#include "plot/state_space_model.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel {

// The system handed to a callback.
enum class ResponseSystemKind : int32_t { kTransferFunction = 0, kStateSpace = 1 };

struct ResponseSystem {
  ResponseSystemKind kind;
  // Transfer function: one row, leading zeros removed (a row of zeros keeps
  // one coefficient), highest power first.
  const double* num;
  int32_t numDegree;
  const double* den;
  int32_t denDegree;
  // State-space model (its D is never null here).
  StateSpaceModel model;
};

// What a callback receives besides the engine context.
struct ResponseCall {
  int32_t nargout;
  double* list;           // the display list (or the frame's scratch list)
  int64_t capacity;       // doubles of list
  int32_t* used;          // where the next element begins; unchanged with outputs
  bool onDataStack;       // list is the scratch list at the far end of the data stack
  const ResponseSystem* system;
  bool discrete;
  double ts;              // sample time, 1 when the built-in takes none
  int32_t optionsDepth;   // depth of the options structure, -1 without options
  const double* vector;   // the frequency vector, null when absent
  int32_t vectorCount;
  const PlotStyle* styles;  // one per curve of a model, one for a transfer-function row
  double id;
  double index;           // transfer-function row (from 1), 1 for a model
  SubplotScale* subplot;  // null when no subplot is being drawn
};

// A response built-in's work for one system. With nargout <= 0 it appends
// its elements after *used and advances it, and pushes nothing (the frame
// settles the result); with outputs it leaves *used and pushes its results,
// the first output last. 0 or an error code, returned unchanged.
using ResponseCallback = int (*)(EngineContext* ctx, const ResponseCall& call);

// Which systems a built-in takes, which records it writes, what draws it.
// A row names what it turns on: a system form without a record code is
// refused, a flag left out is off.
struct ResponseCommand {
  ElementCode tfCode = kNoElement;  // record code of a transfer-function row
  ElementCode ssCode = kNoElement;  // record code of a state-space model
  ResponseCallback callback = nullptr;
  int32_t timeKind = 0;      // 0 none, 1 proper, 2 strictly proper with D = 0
  bool singleInput = false;  // D must have one column
  bool discrete = false;     // handed to the callback
  bool sampleTime = false;   // the argument after the system is Ts
  bool vector = false;       // a frequency vector may follow the system
  bool options = false;      // response options are accepted
};

// The frame: the arguments are the top nargin values; on success they are
// replaced by the callbacks' results (one undefined value with a negative
// output count). d is the frame's drawing (list null when no subplot is being
// drawn: then half of the free data space serves as the list).
// kWrongTypeRetry, kNonScalarArg, kWrongType, kBadArg, kIncompSize,
// kBadSize, kErrPlotOverflow, the option and style codes, kDataOverflow, and
// any
// callback code.
[[nodiscard]] int RunResponseCommand(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     PlotDrawing* d, const ResponseCommand& command);

// The code of a response whose list lacks room for `doubles` after its used
// count, with the room noted for the growth (NoteGrowthNeed): a subplot's
// list grows with the figure pool (kErrPlotOverflow); the scratch list is
// half of the data stack's free room, which grows instead (kDataOverflow),
// so that a large model's response with outputs outside a drawing fits
// once the memory grows, up to the maximum.
[[nodiscard]] int ResponseListFull(EngineContext* ctx, bool onDataStack, int64_t doubles);

// Replaces the `argc` arguments below the results pushed above them (those
// above the descriptor stack's top argTop) by those results; with a
// negative output count the result is one undefined value. The codes of
// PushUndefinedValue.
[[nodiscard]] int SettleResponseResults(EngineContext* ctx, int32_t argc, int32_t argTop,
                                        int32_t nargout);

// Gathers the response options among the *argc arguments into one options
// structure (a structure of response options anywhere among them, and the
// trailing named pairs of option names); an empty structure when none.
// *argc counts the structure. kUnknownOpt and the codes of the option
// builder.
[[nodiscard]] int GatherResponseOptions(EngineContext* ctx, int32_t* argc);

// The response options from the structure at depth (nothing read when
// depth < 0). Every non-null out is first set to its default (0, 0, false,
// false, [0 0]). Delay is read for a discrete response too, which ignores
// it (WarnIgnoredDelay). Range: two elements, or none; kBadSize for another
// count. Stack as it was, also on failure.
[[nodiscard]] int ReadResponseOptions(EngineContext* ctx, int32_t depth, double* delay,
                                      double* offset, bool* negFreq, bool* tOnly,
                                      double* range);

// The warning, on descriptor 2, that a discrete response ignores its
// non-zero `delay`; nothing for 0. A response built-in writes it once its
// results are settled, after its last request for room, so that a call
// stopped for growth and run again writes it once.
[[nodiscard]] int WarnIgnoredDelay(EngineContext* ctx, double delay);

// responseset(...): the options structure of the response built-ins.
[[nodiscard]] int ResponsesetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     uintptr_t context);

// The parameter rows of the response built-ins, by built-in.
enum ResponseCommandRow : int32_t {
  kResponseBodemag,
  kResponseBodephase,
  kResponseNyquist,
  kResponseNichols,
  kResponseSigma,
  kResponseDbodemag,
  kResponseDbodephase,
  kResponseDnyquist,
  kResponseDnichols,
  kResponseDsigma,
  kResponseStep,
  kResponseDstep,
  kResponseImpulse,
  kResponseDimpulse,
  kResponseRlocus,
  kResponseCommandCount,
};

// The row of a built-in: codes and flags.
const ResponseCommand& ResponseCommandOf(int32_t row);

// The library entry of each response built-in: the response frame of
// plot_frame.h around RunResponseCommand with the built-in's row.
int BodemagBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int BodephaseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int NyquistBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int NicholsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int SigmaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DbodemagBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DbodephaseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DnyquistBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DnicholsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DsigmaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int StepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DstepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int ImpulseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int DimpulseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);
int RlocusBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context);

}  // namespace qel
