// Reading a state-space model from a built-in's arguments.
#include "plot/state_space_model.h"

#include "engine/value/error_codes.h"
#include "lib/core/matrix_args.h"

namespace qel {
namespace {

// Reads a model's matrices from the given argument depths, takes the state count from a and the
// input and output counts from d, or from b and c without one, and writes the model only once the
// sizes agree.
bool IsEmpty(const MatrixArg& m) { return m.rows == 0 || m.cols == 0; }

}  // namespace

int ReadStateSpaceModel(EngineContext* ctx, const StateSpaceDepths& at, bool emptyDIsZero,
                        StateSpaceModel* model) {
  MatrixArg a, b, c, d;
  if (int rc = ReadRealMatrix(ctx, at.a, &a); rc != kOk) return rc;
  if (at.b >= 0) {
    if (int rc = ReadRealMatrix(ctx, at.b, &b); rc != kOk) return rc;
  }
  if (int rc = ReadRealMatrix(ctx, at.c, &c); rc != kOk) return rc;
  if (at.d >= 0) {
    if (int rc = ReadRealMatrix(ctx, at.d, &d); rc != kOk) return rc;
  }
  const int32_t n = a.rows;
  if (a.cols != n) return kIncompSize;
  // A negative depth or, under emptyDIsZero, an empty d leaves the model's d null.
  const bool givenD = at.d >= 0 && !(emptyDIsZero && IsEmpty(d));
  const int32_t nu = givenD ? d.cols : b.cols;
  const int32_t ny = givenD ? d.rows : c.rows;
  const bool noStates = n == 0;
  // Without states an empty b or c of whatever shape passes: 0x0 a, b and c with a 2x3 d give nx
  // 0, nu 3, ny 2.
  if (at.b >= 0 && !(noStates && IsEmpty(b)) && (b.rows != n || b.cols != nu)) {
    return kIncompSize;
  }
  if (!(noStates && IsEmpty(c)) && (c.rows != ny || c.cols != n)) return kIncompSize;
  *model = {.a = a.re,
            .b = at.b >= 0 ? b.re : nullptr,
            .c = c.re,
            .d = givenD ? d.re : nullptr,
            .nx = n,
            .nu = nu,
            .ny = ny};
  return kOk;
}

}  // namespace qel
