// Simulated and initial-condition responses: lsim and dlsim (the response
// of a transfer function or a state-space model to sampled inputs) and
// initial and dinitial (the free response of a model from an initial
// state, through the impulse response).
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "plot/plot_frame.h"
#include "plot/state_space_model.h"

namespace qel {

struct KernelAbortCheck;

// Most points of a state-space lsim grid refined by the input's steps.
inline constexpr int64_t kMaxStateSpaceGrid = 1000;
// Free data-stack bytes lsim and dlsim keep for their results and styles.
inline constexpr int32_t kInputResponseReserveBytes = 512;

// The simulated curve of a transfer function, written as [count, x, y] at
// out (room doubles): num (degree m) over den (degree n) driven by the n
// samples u at step dt over [t0, t1] shifted by delay; stairs doubles the
// points. A step that is not positive gives count 0. 0, kErrPlotOverflow,
// or kHalted when `abort` (may be null) says stop.
[[nodiscard]] int SimulateTransferFunctionInput(const double* num, int32_t m, const double* den,
                                                int32_t n, const double* u, int64_t samples,
                                                double dt, double t0, double t1, double delay,
                                                bool stairs, double* out, int64_t room,
                                                KernelAbortCheck* abort = nullptr);

// A state-space model from x0 (null: 0) driven by samples rows of its nu
// inputs (row-major). Writes the count at out[0], then the rows
// [t, y1, ..., yny] of count points each. work: 2 nx doubles. 0,
// kErrPlotOverflow, or kHalted when `abort` (may be null) says stop.
[[nodiscard]] int SimulateStateSpaceInput(const StateSpaceModel& model, const double* x0,
                                          const double* u, int64_t samples, double dt, double t0,
                                          double t1, double delay, bool stairs, double* out,
                                          int64_t room, double* work,
                                          KernelAbortCheck* abort = nullptr);

// Replaces the curve rows [count, t, y1..yrows-1] at out by their values at
// the given times (0 before the first time, the last value after the end,
// linear in between). room: doubles available at out. 0 or kErrPlotOverflow.
[[nodiscard]] int ResampleCurveAtTimes(double* out, int32_t rows, const double* times,
                                       int64_t count, int64_t room);

// lsim (discrete false) and dlsim (true) inside the response frame.
[[nodiscard]] int RunInputResponse(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                   PlotDrawing* d, int32_t discrete);
[[nodiscard]] int LsimBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t context);
[[nodiscard]] int DlsimBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                               uintptr_t context);

// initial (discrete false) and dinitial (true) inside the response frame:
// the free response C A^k x0 (or C e^(At) x0) through the impulse response,
// after a system record (InitialSs or DiscreteInitialSs).
[[nodiscard]] int RunInitialResponse(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                     PlotDrawing* d, int32_t discrete);
[[nodiscard]] int InitialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);
[[nodiscard]] int DinitialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                  uintptr_t context);

}  // namespace qel
