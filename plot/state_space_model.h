// A linear system in state-space form, x' = A x + B u and y = C x + D u (or
// its discrete form), as the control-design built-ins read it from their
// arguments and as the kernels under them take it.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// The four matrices row by row: A nx x nx, B nx x nu, C ny x nx, D ny x nu.
// Without states (nx 0) B and C hold nothing: the model is the static gain
// D. A null D is zero; a null B (a model read without one) has no inputs.
struct StateSpaceModel {
  const double* a = nullptr;
  const double* b = nullptr;
  const double* c = nullptr;
  const double* d = nullptr;
  int32_t nx = 0, nu = 0, ny = 0;
};

// Where a kernel writes the matrices of a converted model (sizes as in the
// model it converts); a kernel names the ones it writes.
struct StateSpaceOutput {
  double* a = nullptr;
  double* b = nullptr;
  double* c = nullptr;
  double* d = nullptr;
};

// The stack depths of the model's arguments; -1 for an argument the
// built-in does not take (initial's short form has neither B nor D).
struct StateSpaceDepths {
  int32_t a, b, c, d;
};

// Reads the model: real matrices (kWrongType for another value) whose sizes
// agree (kIncompSize). A is n x n. D, when it holds elements, fixes ny and nu;
// otherwise (emptyDIsZero, or no D argument) nu is B's column count and ny
// C's row count, and D is zero (null). B must be n x nu and C ny x n, except
// that without states (n 0) an empty B and an empty C of any shape stand
// for the empty ones: a model with no states and a D is a static gain, as
// QEL code writes it with [] for B and C.
[[nodiscard]] int ReadStateSpaceModel(EngineContext* ctx, const StateSpaceDepths& at,
                                      bool emptyDIsZero, StateSpaceModel* model);

}  // namespace qel
