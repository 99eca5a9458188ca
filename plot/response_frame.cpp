// The response frame, responseset and the response-option readers.
#include "plot/response_frame.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_model.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "plot/bode_plots.h"
#include "plot/nyquist_nichols.h"
#include "plot/plot_arguments.h"
#include "plot/root_locus.h"
#include "plot/time_responses.h"
#include "render/display_list.h"
#include "runtime/runtime_errors.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// Space held back at the far end of the free data stack while the callbacks
// run: the capacity is lowered over it, so that values the callbacks push
// can never reach it; the destructor gives it back.
class DataStackReserve {
 public:
  explicit DataStackReserve(EngineContext* ctx) : ctx_(ctx), saved_(ctx->dataCapacity) {}
  ~DataStackReserve() { ctx_->dataCapacity = saved_; }
  DataStackReserve(const DataStackReserve&) = delete;
  DataStackReserve& operator=(const DataStackReserve&) = delete;

  int64_t FreeCells() const { return int64_t{ctx_->dataCapacity} - ctx_->dataUsed; }
  // Takes `cells` from the far end; null when they are not free.
  Cell* Take(int64_t cells) {
    if (cells < 0 || cells > FreeCells()) return nullptr;
    ctx_->dataCapacity -= static_cast<int32_t>(cells);
    return ctx_->dataBase + ctx_->dataCapacity;
  }

 private:
  EngineContext* ctx_;
  int32_t saved_;
};

// An empty system: nothing to draw; the arguments go and each output is [].
int FinishEmptySystem(EngineContext* ctx, int32_t argc, int32_t nargout) {
  DropValues(ctx, 0, argc);
  if (nargout < 0) return PushUndefinedValue(ctx);
  for (int32_t i = 0; i < nargout; ++i) {
    if (int rc = PushEmptyMatrix(ctx); rc != kOk) {
      DropValues(ctx, 0, i);
      return rc;
    }
  }
  return kOk;
}

// A callback's failure: a scratch list short of room for work the callback
// sizes itself (a curve sampled to fit) asks for a data stack with twice its
// free room.
int ScratchShortage(EngineContext* ctx, const ResponseCall& call, int rc) {
  if (rc != kErrPlotOverflow || !call.onDataStack) return rc;
  return ResponseListFull(ctx, true, 2 * call.capacity);
}

// Leading zeros of a coefficient row skipped, at most `limit` of them.
int32_t LeadingZeros(const double* row, int32_t limit) {
  int32_t z = 0;
  while (z < limit && row[z] == 0) ++z;
  return z;
}

// The system's form read from the arguments: after a transfer function (and
// its sample time) two more plain doubles make the four matrices of a model,
// and a frequency vector may follow. Then the positional id, options and
// style.
int ReadResponseForm(EngineContext* ctx, PlotArguments* args, const ResponseCommand& command,
                     bool* stateSpace, int32_t* vectorArg) {
  int32_t k = command.sampleTime ? 3 : 2;
  *stateSpace = false;
  if (args->count >= k + 2 && IsPlainDoubleArg(ctx, args->Depth(k + 1)) &&
      IsPlainDoubleArg(ctx, args->Depth(k + 2))) {
    *stateSpace = true;
    k += 2;
  }
  *vectorArg = 0;
  if (command.vector && args->count > k && IsPlainDoubleArg(ctx, args->Depth(k + 1))) {
    *vectorArg = ++k;
  }
  if (int rc = ReadPlotTail(args, k, {.options = command.options}); rc != kOk) return rc;
  if ((*stateSpace ? command.ssCode : command.tfCode) == kNoElement) return kBadArg;
  return kOk;
}

// The frequency vector (when given) and the sample time (when the built-in
// takes one) into the callbacks' call.
int ReadVectorAndSampleTime(EngineContext* ctx, const PlotArguments& args,
                            const ResponseCommand& command, int32_t systemArgs,
                            int32_t vectorArg, ResponseCall* call) {
  call->vector = nullptr;
  call->vectorCount = 0;
  if (vectorArg != 0) {
    double* re = nullptr;
    if (int rc = GetDoubleArray(ctx, args.Depth(vectorArg), nullptr, nullptr,
                                &call->vectorCount, &re, nullptr);
        rc != kOk) {
      return rc;
    }
    call->vector = re;
  }
  call->ts = 1;
  if (command.sampleTime) {
    if (int rc = GetRealScalarArg(ctx, args.Depth(systemArgs + 1), &call->ts); rc != kOk) {
      return rc;
    }
    // Every discrete response divides by the sample time or counts periods.
    if (!(call->ts > 0) || !std::isfinite(call->ts)) return kBadArg;
  }
  return kOk;
}

// Where the callbacks write: the subplot's list, or without one the far half
// of the free data stack, placed once the styles are held back.
int OpenResponseList(EngineContext* ctx, PlotDrawing* d, DataStackReserve* reserve,
                     int32_t* scratchUsed, ResponseCall* call) {
  if (d->list != nullptr) {
    call->list = d->list;
    call->capacity = d->capacity;
    call->used = d->used;
    return kOk;
  }
  const int64_t half = reserve->FreeCells() / 2;
  Cell* cells = reserve->Take(half);
  if (cells == nullptr) return ResponseListFull(ctx, true, 1);
  call->list = reinterpret_cast<double*>(cells);
  call->capacity = half;
  call->used = scratchUsed;
  call->onDataStack = true;
  return kOk;
}

// The record of a model: sample time, sizes and the four matrices.
int WriteStateSpaceRecord(PlotDrawing* d, const ResponseCommand& command, double id,
                          const StateSpaceModel& model, double ts) {
  const int32_t nx = model.nx, nu = model.nu, ny = model.ny;
  const int64_t n = (command.sampleTime ? 1 : 0) + 2 + (command.singleInput ? 0 : 1) +
                    int64_t{nx} * nx + int64_t{nx} * nu + int64_t{ny} * nx + int64_t{ny} * nu;
  if (!ElementFits(d, kElementHeaderDoubles + n)) return kErrPlotOverflow;
  WriteElementHeader(d, command.ssCode, id, 1, n);
  double* p = d->list + *d->used + kSystemRecordAt;
  if (command.sampleTime) *p++ = ts;
  *p++ = nx;
  *p++ = ny;
  if (!command.singleInput) *p++ = nu;
  const struct {
    const double* data;
    int64_t count;
  } blocks[4] = {{model.a, int64_t{nx} * nx},
                 {model.b, int64_t{nx} * nu},
                 {model.c, int64_t{ny} * nx},
                 {model.d, int64_t{ny} * nu}};
  for (const auto& block : blocks) {
    if (block.count > 0) std::memcpy(p, block.data, sizeof(double) * block.count);
    p += block.count;
  }
  *d->used += static_cast<int32_t>(kElementHeaderDoubles + n);
  return kOk;
}

// A model: read and checked, its record written when drawing, a style per
// curve held back beside the list, then the callback once.
int RunStateSpaceResponse(EngineContext* ctx, const PlotArguments& args,
                          const ResponseCommand& command, PlotDrawing* d, bool drawing,
                          DataStackReserve* reserve, int32_t* scratchUsed, ResponseCall* call) {
  StateSpaceModel model;
  const StateSpaceDepths at{args.Depth(1), args.Depth(2), args.Depth(3), args.Depth(4)};
  if (int rc = ReadStateSpaceModel(ctx, at, false, &model); rc != kOk) return rc;
  const int32_t nu = model.nu, ny = model.ny;
  const double* dm = model.d;
  if (command.singleInput && nu != 1) return kIncompSize;
  if (command.timeKind == 2) {
    for (int32_t i = 0; i < ny; ++i) {
      if (dm[i] != 0) return kBadArg;
    }
  }
  if (drawing) {
    if (int rc = WriteStateSpaceRecord(d, command, args.id, model, call->ts); rc != kOk) {
      return rc;
    }
  }
  const int32_t curves = command.singleInput ? ny : nu;
  const int64_t styleCells = (int64_t{curves} * static_cast<int64_t>(sizeof(PlotStyle)) + 7) / 8;
  Cell* styleSpace = reserve->Take(styleCells);
  if (styleSpace == nullptr) return NoteGrowthNeed(ctx, styleCells, kDataOverflow);
  auto* styles = reinterpret_cast<PlotStyle*>(styleSpace);
  for (int32_t i = 0; i < curves; ++i) styles[i] = args.Style(i);
  if (int rc = OpenResponseList(ctx, d, reserve, scratchUsed, call); rc != kOk) return rc;
  ResponseSystem system{};
  system.kind = ResponseSystemKind::kStateSpace;
  system.model = model;
  call->system = &system;
  call->styles = styles;
  call->index = 1;
  if (int rc = command.callback(ctx, *call); rc != kOk) return ScratchShortage(ctx, *call, rc);
  return kOk;
}

// The rows of a transfer function: numerators and denominators with as many
// rows, one row only with outputs.
int ReadTransferFunction(EngineContext* ctx, const PlotArguments& args, int32_t nargout,
                         MatrixArg* numArg, MatrixArg* denArg) {
  if (int rc = ReadRealMatrix(ctx, args.Depth(2), denArg); rc != kOk) return rc;
  if (int rc = ReadRealMatrix(ctx, args.Depth(1), numArg); rc != kOk) return rc;
  if (numArg->rows != denArg->rows) return kIncompSize;
  if (denArg->rows != 1 && nargout > 0) return kBadSize;
  return kOk;
}

// The record of one transfer-function row: sample time, degrees and the
// coefficients.
int WriteTransferFunctionRecord(PlotDrawing* d, const ResponseCommand& command, double id,
                                int32_t row, const ResponseSystem& system, double ts) {
  const int32_t p = system.numDegree, q = system.denDegree;
  const int64_t n = (command.sampleTime ? 1 : 0) + 2 + int64_t{p} + 1 + q + 1;
  if (!ElementFits(d, kElementHeaderDoubles + n)) return kErrPlotOverflow;
  WriteElementHeader(d, command.tfCode, id, row, n);
  double* e = d->list + *d->used + kSystemRecordAt;
  if (command.sampleTime) *e++ = ts;
  *e++ = p;
  *e++ = q;
  std::memcpy(e, system.num, sizeof(double) * (p + 1));
  std::memcpy(e + p + 1, system.den, sizeof(double) * (q + 1));
  *d->used += static_cast<int32_t>(kElementHeaderDoubles + n);
  return kOk;
}

// A transfer function row by row: leading zeros skipped, the row's record
// written when drawing, then the callback with the row's style.
int RunTransferFunctionRows(EngineContext* ctx, const PlotArguments& args,
                            const ResponseCommand& command, const MatrixArg& numArg,
                            const MatrixArg& denArg, PlotDrawing* d, bool drawing,
                            DataStackReserve* reserve, int32_t* scratchUsed,
                            ResponseCall* call) {
  const int32_t r = denArg.rows, denCols = denArg.cols;
  const int32_t numCols = numArg.cols;
  const double* num = numArg.re;
  const double* den = denArg.re;
  const int32_t p0 = numCols - 1;
  const int32_t q0 = denCols - 1;
  if ((command.timeKind == 1 && p0 > q0) || (command.timeKind == 2 && p0 >= q0)) {
    return kIncompSize;
  }
  if (int rc = OpenResponseList(ctx, d, reserve, scratchUsed, call); rc != kOk) return rc;
  for (int32_t i = 0; i < r; ++i) {
    const double* numRow = num + int64_t{i} * numCols;
    const double* denRow = den + int64_t{i} * denCols;
    const int32_t nz = LeadingZeros(numRow, p0);
    const int32_t dz = LeadingZeros(denRow, q0);
    const int32_t p = p0 - nz;
    const int32_t q = q0 - dz;
    // Leading denominator zeros can leave a row improper that passed on
    // the column counts; a time response cannot simulate it.
    if ((command.timeKind == 1 && p > q) || (command.timeKind == 2 && p >= q)) {
      return kIncompSize;
    }
    ResponseSystem system{};
    system.kind = ResponseSystemKind::kTransferFunction;
    system.num = numRow + nz;
    system.numDegree = p;
    system.den = denRow + dz;
    system.denDegree = q;
    if (drawing) {
      if (int rc = WriteTransferFunctionRecord(d, command, args.id, i + 1, system, call->ts);
          rc != kOk) {
        return rc;
      }
    }
    const PlotStyle style = args.Style(i);
    call->system = &system;
    call->styles = &style;
    call->index = i + 1;
    if (int rc = command.callback(ctx, *call); rc != kOk) return ScratchShortage(ctx, *call, rc);
  }
  return kOk;
}

}  // namespace

int GatherResponseOptions(EngineContext* ctx, int32_t* argc) {
  return CollectOptionArguments(ctx, argc, -4, ResponseOptions);
}

int ReadResponseOptions(EngineContext* ctx, int32_t depth, double* delay,
                        double* offset, bool* negFreq, bool* tOnly, double* range) {
  if (delay != nullptr) *delay = 0;
  if (offset != nullptr) *offset = 0;
  if (negFreq != nullptr) *negFreq = false;
  if (tOnly != nullptr) *tOnly = false;
  if (range != nullptr) range[0] = range[1] = 0;
  if (depth < 0) return kOk;
  const int32_t top = ctx->descTop;
  // A reader that fails may leave its value pushed: the stack goes back to
  // how it was.
  auto fail = [&](int rc) {
    if (ctx->descTop > top) DropValues(ctx, 0, (ctx->descTop - top) / kDescriptorWords);
    return rc;
  };
  if (delay != nullptr) {
    if (int rc = GetNumericOption(ctx, depth, "Delay", ResponseOptions, 0, delay); rc != kOk) {
      return fail(rc);
    }
  }
  if (offset != nullptr) {
    if (int rc = GetNumericOption(ctx, depth, "Offset", ResponseOptions, 0, offset); rc != kOk) {
      return fail(rc);
    }
  }
  if (negFreq != nullptr) {
    if (int rc = GetLogicalOption(ctx, depth, "NegFreq", ResponseOptions, false, negFreq);
        rc != kOk) {
      return fail(rc);
    }
  }
  if (range != nullptr) {
    int rc = PushOptionValue(ctx, depth, "Range", ResponseOptions);
    if (rc == kOk) {
      if (rc = ConvertArgToFloatClass(ctx, 0, false, nullptr); rc != kOk) return fail(rc);
      int32_t count = 0;
      double* re = nullptr;
      if (rc = GetDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr); rc != kOk) {
        return fail(rc);
      }
      if (count == 2) {
        range[0] = re[0];
        range[1] = re[1];
      } else if (count != 0) {
        return fail(kBadSize);
      }
      DropValues(ctx, 0, 1);
    } else if (rc != kUndefField) {
      return fail(rc);
    }
  }
  if (tOnly != nullptr) {
    if (int rc = GetLogicalOption(ctx, depth, "tOnly", ResponseOptions, false, tOnly);
        rc != kOk) {
      return fail(rc);
    }
  }
  return kOk;
}

int RunResponseCommand(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                       const ResponseCommand& command) {
  PlotArguments args;
  if (int rc = OpenPlotArguments(ctx, nargin, d, &args); rc != kOk) return rc;
  bool stateSpace = false;
  int32_t vectorArg = 0;
  if (int rc = ReadResponseForm(ctx, &args, command, &stateSpace, &vectorArg); rc != kOk) {
    return rc;
  }
  ResponseCall call{};
  const int32_t systemArgs = stateSpace ? 4 : 2;
  if (int rc = ReadVectorAndSampleTime(ctx, args, command, systemArgs, vectorArg, &call);
      rc != kOk) {
    return rc;
  }

  // A discrete response warns of a Delay it ignores once, after its last
  // request for room (a call stopped for growth runs again from its start),
  // read here while the options lie where the arguments put them.
  double ignoredDelay = 0;
  if (command.discrete) {
    if (int rc = ReadResponseOptions(ctx, args.optionsDepth, &ignoredDelay, nullptr, nullptr,
                                     nullptr, nullptr);
        rc != kOk) {
      return rc;
    }
  }

  const bool drawing = nargout <= 0;
  if (drawing) {
    if (int rc = BeginElementList(d); rc != kOk) return rc;
  }
  // From here the stack below the callbacks' results stays as it is.
  const int32_t argTop = ctx->descTop;
  DataStackReserve reserve(ctx);
  int32_t scratchUsed = 0;
  call.nargout = nargout;
  call.discrete = command.discrete;
  call.optionsDepth = args.optionsDepth;
  call.id = args.id;
  call.subplot = d->subplot;

  if (stateSpace) {
    if (int rc = RunStateSpaceResponse(ctx, args, command, d, drawing, &reserve, &scratchUsed,
                                       &call);
        rc != kOk) {
      return rc;
    }
  } else {
    MatrixArg numArg, denArg;
    if (int rc = ReadTransferFunction(ctx, args, nargout, &numArg, &denArg); rc != kOk) {
      return rc;
    }
    if (denArg.rows == 0 || numArg.cols == 0 || denArg.cols == 0) {
      return FinishEmptySystem(ctx, args.count, nargout);
    }
    if (int rc = RunTransferFunctionRows(ctx, args, command, numArg, denArg, d, drawing,
                                         &reserve, &scratchUsed, &call);
        rc != kOk) {
      return rc;
    }
  }
  if (int rc = SettleResponseResults(ctx, args.count, argTop, nargout); rc != kOk) return rc;
  return WarnIgnoredDelay(ctx, ignoredDelay);
}

int WarnIgnoredDelay(EngineContext* ctx, double delay) {
  if (delay == 0) return kOk;
  static constexpr char kWarning[] = "Delay option is ignored for discrete-time responses.";
  if (int rc = FdWrite(ctx, 2, kWarning, static_cast<int32_t>(sizeof(kWarning) - 1)); rc != kOk) {
    return rc;
  }
  return FdWriteNewline(ctx, 2);
}

int ResponseListFull(EngineContext* ctx, bool onDataStack, int64_t doubles) {
  if (!onDataStack) return NoteGrowthNeed(ctx, doubles, kErrPlotOverflow);
  // The list is half of the free room: the room must hold it twice.
  return NoteGrowthNeed(ctx, 2 * doubles, kDataOverflow);
}

int SettleResponseResults(EngineContext* ctx, int32_t argc, int32_t argTop, int32_t nargout) {
  const int32_t results = (ctx->descTop - argTop) / kDescriptorWords;
  if (nargout < 0) {
    return ReplaceArguments(ctx, results + argc, 1, PushUndefinedValue(ctx));
  }
  DropValues(ctx, results, argc);
  return kOk;
}

int ResponsesetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  return BuildOptionStructure(ctx, nargin, nargout, 'r');
}

namespace {

// One row per response built-in, in the order of ResponseCommandRow. The
// callbacks come with the plots that draw them.
constexpr ResponseCommand kResponseCommands[kResponseCommandCount] = {
    // bodemag
    {.tfCode = ElementCode::BodeMagnitudeTf, .ssCode = ElementCode::BodeMagnitudeSs,
     .callback = &BodeMagnitudeCallback, .singleInput = true, .vector = true, .options = true},
    // bodephase
    {.tfCode = ElementCode::BodePhaseTf, .ssCode = ElementCode::BodePhaseSs,
     .callback = &BodePhaseCallback, .singleInput = true, .vector = true, .options = true},
    // nyquist
    {.tfCode = ElementCode::NyquistTf, .callback = &NyquistCallback, .singleInput = true,
     .vector = true, .options = true},
    // nichols
    {.tfCode = ElementCode::NicholsTf, .callback = &NicholsCallback, .singleInput = true,
     .vector = true, .options = true},
    // sigma
    {.ssCode = ElementCode::SigmaSs, .callback = &SingularValueCallback, .vector = true,
     .options = true},
    // dbodemag
    {.tfCode = ElementCode::DiscreteBodeMagnitudeTf, .ssCode = ElementCode::DiscreteBodeMagnitudeSs,
     .callback = &BodeMagnitudeCallback, .singleInput = true, .discrete = true, .sampleTime = true,
     .vector = true, .options = true},
    // dbodephase
    {.tfCode = ElementCode::DiscreteBodePhaseTf, .ssCode = ElementCode::DiscreteBodePhaseSs,
     .callback = &BodePhaseCallback, .singleInput = true, .discrete = true, .sampleTime = true,
     .vector = true, .options = true},
    // dnyquist
    {.tfCode = ElementCode::DiscreteNyquistTf, .callback = &NyquistCallback, .singleInput = true,
     .discrete = true, .vector = true, .options = true},
    // dnichols
    {.tfCode = ElementCode::DiscreteNicholsTf, .callback = &NicholsCallback, .singleInput = true,
     .discrete = true, .vector = true, .options = true},
    // dsigma
    {.ssCode = ElementCode::DiscreteSigmaSs, .callback = &SingularValueCallback, .discrete = true,
     .sampleTime = true, .vector = true, .options = true},
    // step
    {.tfCode = ElementCode::StepTf, .ssCode = ElementCode::StepSs,
     .callback = &StepResponseCallback, .timeKind = 1, .singleInput = true, .options = true},
    // dstep
    {.tfCode = ElementCode::DiscreteStepTf, .ssCode = ElementCode::DiscreteStepSs,
     .callback = &StepResponseCallback, .timeKind = 1, .singleInput = true, .discrete = true,
     .sampleTime = true, .options = true},
    // impulse
    {.tfCode = ElementCode::ImpulseTf, .ssCode = ElementCode::ImpulseSs,
     .callback = &ImpulseResponseCallback, .timeKind = 2, .singleInput = true, .options = true},
    // dimpulse
    {.tfCode = ElementCode::DiscreteImpulseTf, .ssCode = ElementCode::DiscreteImpulseSs,
     .callback = &ImpulseResponseCallback, .timeKind = 1, .singleInput = true, .discrete = true,
     .sampleTime = true, .options = true},
    // rlocus
    {.tfCode = ElementCode::RootLocusTf, .callback = &RootLocusCallback, .singleInput = true},
};

int ResponseBody(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                 int32_t row) {
  return RunResponseCommand(ctx, nargin, nargout, d, kResponseCommands[row]);
}

int RunRow(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context,
           ResponseCommandRow row) {
  return RunResponseFrame(ctx, nargin, nargout, context, &ResponseBody, row);
}

}  // namespace

const ResponseCommand& ResponseCommandOf(int32_t row) { return kResponseCommands[row]; }

int BodemagBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseBodemag);
}
int BodephaseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseBodephase);
}
int NyquistBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseNyquist);
}
int NicholsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseNichols);
}
int SigmaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseSigma);
}
int DbodemagBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDbodemag);
}
int DbodephaseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDbodephase);
}
int DnyquistBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDnyquist);
}
int DnicholsBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDnichols);
}
int DsigmaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDsigma);
}
int StepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseStep);
}
int DstepBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDstep);
}
int ImpulseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseImpulse);
}
int DimpulseBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseDimpulse);
}
int RlocusBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunRow(ctx, nargin, nargout, context, kResponseRlocus);
}

}  // namespace qel
