// Figure windows, the running handler, the instance's texts and languages,
// and movezero.
#include "plot/figure_builtins.h"

#include <cmath>
#include <cstring>

#include "engine/interp/abort_polling.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/linalg/poly_roots.h"
#include "plot/plot_frame.h"
#include "runtime/app_records.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/languages.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

LibraryCallContext* CallOf(uintptr_t context) {
  return reinterpret_cast<LibraryCallContext*>(context);
}

// 45 becomes 46 where the built-in reports a wrong type that way.
int AsWrongType(int rc) { return rc == kWrongType ? kWrongTypeRetry : rc; }

// The instance of the running code, or kBadContext.
int ContextInstance(uintptr_t context, RuntimeHeader** rt, InstanceRecord** record) {
  LibraryCallContext* call = CallOf(context);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  *rt = call->runtime;
  *record = FindInstance(*rt, call->instance);
  return *record == nullptr ? kBadContext : 0;
}

// An instance that figure, currentfigure and drawnow accept: it exists and
// has its window.
InstanceRecord* FigureInstance(RuntimeHeader* rt, int32_t id) {
  InstanceRecord* r = FindInstance(rt, id);
  return r != nullptr && r->windowCreated != 0 ? r : nullptr;
}

// A query's one output: the id with nargout 1, the undefined value with a
// negative nargout, none with 0.
int PushIdResult(EngineContext* ctx, int32_t nargout, int32_t id) {
  if (nargout == 0) return 0;
  if (nargout < 0) return PushUndefinedValue(ctx);
  return PushRealScalar(ctx, id);
}

// Later plot commands at the command line add to subplot 0 of the figure.
void MakeFigureCurrent(RuntimeHeader* rt, int32_t id) {
  rt->currentInstance = id;
  rt->commandLineSubplot = 0;
  EndInstanceDrawing(rt);
  InitLibraryCallContext(&rt->libraryCallContext, id, rt, 1);
  BeginInstanceDrawing(rt, id, false);
  SetDrawingSubplot(rt, rt->commandLineSubplot);
}

// True while a draw handler or plain code writes the open display list: a
// new figure would commit that list and end the drawing loop. Other
// handlers (init, menus) may open figures.
bool DisplayListBeingDrawn(const RuntimeHeader* rt) {
  if (rt->drawing.run != 0) return true;
  return rt->handlerRunning != 0 && rt->drawing.instance >= 0 &&
         rt->eventContext.handlerKind == Kind(AppRecordKind::kDraw);
}

// zvtitle, zvversion, zvhelp: letter 't', 'v', 'h'.
int StandardTextBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context,
                        char letter) {
  RuntimeHeader* rt = nullptr;
  InstanceRecord* r = nullptr;
  if (int rc = ContextInstance(context, &rt, &r); rc != 0) return rc;
  const int32_t id = r->id;
  if (nargin > 0) {
    if (IsCharArg(ctx, 0)) {
      char* bytes = nullptr;
      int32_t count = 0;
      if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != 0) return rc;
      if (int rc = SetStandardTextVariable(rt, id, bytes, count, letter); rc != 0) return rc;
    } else {
      // Any other value: the declaration's text is used again.
      int32_t ndims = 0, count = 0;
      int32_t dims[kMaxDims] = {};
      if (int rc = GetArgDims(ctx, 0, &ndims, dims, &count); rc != 0) return rc;
      if (int rc = SetStandardTextVariable(rt, id, nullptr, 0, letter); rc != 0) return rc;
    }
    DropValues(ctx, 0, 1);
  }
  if (nargout == 0) return 0;
  if (nargout < 0 && nargin > 0) return PushUndefinedValue(ctx);
  return PushStandardTextVariable(rt, id, letter, false);
}

// Coefficients of a monic divisor or multiplier of degree 1 (z + c1) or 2
// (z^2 + c1 z + c0).
struct Factor {
  int32_t degree;
  double c1, c0;
};

// The nearest real roots of p (n coefficients) to x: r2 is the nearest
// among those other than the nearest one; false when there is no such
// second root. May move nothing: the roots lie in scratch cells. kHalted
// when the host asks to stop (the root finder polls it by its work).
int SecondNearestRealRoot(EngineContext* ctx, const double* p, int32_t n, double x, double* r2,
                          bool* found) {
  *found = false;
  if (n < 3) return 0;  // at most one root
  const int32_t degree = n - 1;
  double* scratch = nullptr;
  Cell* cells = nullptr;
  if (int rc = ReserveScratchCells(ctx, n + 2 * degree, &cells); rc != 0) return rc;
  scratch = reinterpret_cast<double*>(cells);
  double* c = scratch;
  double* rr = scratch + n;
  double* ri = rr + degree;
  for (int32_t k = 0; k < n; ++k) c[k] = p[k];
  KernelAbortCheck abort{.ctx = ctx};
  (void)FindPolyRootsLaguerre(c, degree, rr, ri, &abort);
  if (abort.halted) return kHalted;
  int32_t nearest = -1;
  double best = 1e19;
  for (int32_t k = 0; k < degree; ++k) {
    if (ri[k] != 0 || std::isnan(rr[k])) continue;
    const double d = std::fabs(rr[k] - x);
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  if (nearest < 0) return 0;
  double second = 1e19;
  best = 1e19;
  for (int32_t k = 0; k < degree; ++k) {
    if (k == nearest || ri[k] != 0 || std::isnan(rr[k])) continue;
    const double d = std::fabs(rr[k] - x);
    if (d < best) {
      best = d;
      second = rr[k];
    }
  }
  if (second >= 1e18) return 0;
  *r2 = second;
  *found = true;
  return 0;
}

// p (n coefficients, n above the divisor's degree) divided by D, keeping
// the quotient, then multiplied by M: the zero D holds moved to M's.
void DivideAndMultiply(double* p, int32_t n, const Factor& divisor, const Factor& multiplier) {
  // Synthetic division by D; the remainder places become 0.
  if (divisor.degree == 1) {
    for (int32_t k = 1; k <= n - 2; ++k) p[k] -= divisor.c1 * p[k - 1];
    p[n - 1] = 0;
  } else {
    for (int32_t k = 1; k <= n - 3; ++k) {
      p[k] -= divisor.c1 * p[k - 1];
      p[k + 1] -= divisor.c0 * p[k - 1];
    }
    p[n - 2] = 0;
    p[n - 1] = 0;
  }
  // Multiplication by M from the last coefficient down.
  if (multiplier.degree == 1) {
    for (int32_t k = n - 1; k >= 1; --k) p[k] += multiplier.c1 * p[k - 1];
  } else {
    for (int32_t k = n - 2; k >= 1; --k) {
      p[k] += multiplier.c1 * p[k - 1];
      p[k + 1] += multiplier.c0 * p[k - 1];
    }
  }
}

}  // namespace

int FigureBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  LibraryCallContext* call = CallOf(context);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  if (DisplayListBeingDrawn(rt)) return kBadContext;
  if (nargin == 0) {
    if (rt->host.createWindow == nullptr) return kErrNotSupported;
    int32_t id = 0;
    if (int rc = CreateInstance(rt, &id); rc != 0) return rc;
    InstanceRecord* r = FindInstance(rt, id);
    if (rt->host.createWindow(rt, id, &r->view, rt->host.windowData) == 0) {
      (void)DeleteInstance(rt, id);
      return kErrCannotCreateFigure;
    }
    r = FindInstance(rt, id);
    r->windowCreated = 1;
    MakeFigureCurrent(rt, id);
    if (nargout == 0) return 0;
    return PushRealScalar(ctx, id);
  }
  int32_t id = 0;
  if (int rc = GetIntScalarArg(ctx, 0, false, &id); rc != 0) return rc;
  InstanceRecord* r = FigureInstance(rt, id);
  if (r == nullptr) return kErrInvalidFigureId;
  DropValues(ctx, 0, 1);
  MakeFigureCurrent(rt, id);
  if (rt->host.windowCommand != nullptr) {
    (void)rt->host.windowCommand(rt, id, 'f', nullptr, nullptr, nullptr, r->view, rt->host.windowData);
  }
  return PushIdResult(ctx, nargout, id);
}

int CurrentFigureBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                         uintptr_t context) {
  LibraryCallContext* call = CallOf(context);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  if (nargin == 0) return PushRealScalar(ctx, rt->currentInstance);
  int32_t id = 0;
  if (int rc = GetIntScalarArg(ctx, 0, false, &id); rc != 0) return rc;
  if (FigureInstance(rt, id) == nullptr) return kErrInvalidFigureId;
  DropValues(ctx, 0, 1);
  rt->currentInstance = id;
  return PushIdResult(ctx, nargout, id);
}

int DrawnowBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t context) {
  LibraryCallContext* call = CallOf(context);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  int32_t id = rt->currentInstance;
  if (nargin > 0) {
    if (int rc = GetIntScalarArg(ctx, 0, false, &id); rc != 0) return AsWrongType(rc);
  }
  InstanceRecord* r = FigureInstance(rt, id);
  if (r == nullptr) return kErrInvalidFigureId;
  if (nargin > 0) DropValues(ctx, 0, 1);
  if (rt->host.windowCommand != nullptr) {
    (void)rt->host.windowCommand(rt, id, 'u', nullptr, nullptr, nullptr, r->view, rt->host.windowData);
  }
  return 0;
}

int FigureTitleBuiltin(EngineContext* ctx, int32_t, int32_t, uintptr_t context) {
  LibraryCallContext* call = CallOf(context);
  if (call == nullptr || call->runtime == nullptr) return kBadContext;
  RuntimeHeader* rt = call->runtime;
  InstanceRecord* r = FindInstance(rt, rt->currentInstance);
  if (r == nullptr) return kIllegal;
  char* text = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, true, &text, &count); rc != 0) {
    return AsWrongType(rc);
  }
  if (rt->host.windowCommand != nullptr) {
    (void)rt->host.windowCommand(rt, r->id, 't', text, nullptr, nullptr, r->view, rt->host.windowData);
  }
  DropValues(ctx, 0, 1);
  return 0;
}

int ZvWindowSizeBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = nullptr;
  InstanceRecord* r = nullptr;
  if (int rc = ContextInstance(context, &rt, &r); rc != 0) return rc;
  if (nargin > 0) {
    // The count first, so that a refused argument is left as it came.
    int32_t ndims0 = 0, count0 = 0;
    int32_t dims0[kMaxDims] = {};
    if (int rc = GetArgDims(ctx, 0, &ndims0, dims0, &count0); rc != 0) return AsWrongType(rc);
    if (count0 != 0 && count0 != 2) return kBadSize;
    // Checked conversion: a size outside 32 bits is refused, not wrapped.
    if (int rc = ConvertArgToIntegerClass(ctx, 0, 4, false, true); rc != 0) {
      return AsWrongType(rc);
    }
    int32_t ndims = 0, count = 0, elementSize = 0;
    int32_t dims[kMaxDims] = {};
    bool isUnsigned = false;
    void* data = nullptr;
    if (int rc = GetIntBlock(ctx, 0, &ndims, dims, &count, &elementSize, &isUnsigned, &data);
        rc != 0) {
      return AsWrongType(rc);
    }
    if (count != 0 && count != 2) return kBadSize;
    if (count == 2) {
      int32_t size[2] = {};
      std::memcpy(size, data, sizeof size);
      if (rt->host.windowCommand != nullptr && r->keepWindowSize == 0) {
        (void)rt->host.windowCommand(rt, r->id, 'S', nullptr, &size[0], &size[1], r->view,
                                rt->host.windowData);
      }
      r->keepWindowSize = 0;
    }
    DropValues(ctx, 0, 1);
  }
  if (nargout == 0) return 0;
  if (nargout < 0 && nargin > 0) return PushUndefinedValue(ctx);
  int32_t width = 0, height = 0;
  if (rt->host.windowCommand == nullptr ||
      rt->host.windowCommand(rt, r->id, 's', nullptr, &width, &height, r->view, rt->host.windowData) == 0) {
    return PushEmptyMatrix(ctx);
  }
  double* re = nullptr;
  if (int rc = PushNewMatrix(ctx, 1, 2, &re, nullptr); rc != 0) return rc;
  re[0] = width;
  re[1] = height;
  return 0;
}

int CancelBuiltin(EngineContext* ctx, int32_t nargin, int32_t, uintptr_t context) {
  LibraryCallContext* call = CallOf(context);
  if (nargin > 0) {
    bool go = true;
    if (int rc = PopBoolScalar(ctx, &go); rc != 0) return rc;
    // false: the handler call takes the stop as a quiet one and returns 0.
    if (!go && call != nullptr && call->runtime != nullptr) call->runtime->cancelRequested = 1;
  }
  return kCancel;
}

int ZvTitleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return StandardTextBuiltin(ctx, nargin, nargout, context, 't');
}
int ZvVersionBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return StandardTextBuiltin(ctx, nargin, nargout, context, 'v');
}
int ZvHelpBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return StandardTextBuiltin(ctx, nargin, nargout, context, 'h');
}

int IdleStateBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = nullptr;
  InstanceRecord* r = nullptr;
  if (int rc = ContextInstance(context, &rt, &r); rc != 0) return rc;
  if (nargin > 0) {
    bool on = false;
    if (int rc = PopBoolScalar(ctx, &on); rc != 0) return rc;
    r->idleEnabled = on ? 1 : 0;
  }
  if (nargout == 0) return 0;
  if (nargout < 0 && nargin > 0) return PushUndefinedValue(ctx);
  return PushLogicalScalar(ctx, r->idleEnabled != 0 ? 1 : 0);
}

int ZvCurrentLanguageBuiltin(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t context) {
  RuntimeHeader* rt = nullptr;
  InstanceRecord* r = nullptr;
  if (int rc = ContextInstance(context, &rt, &r); rc != 0) return rc;
  if (nargout == 0) return 0;
  int32_t position = 0, nameLength = 0, aliasLength = 0;
  const char* name = nullptr;
  const char* alias = nullptr;
  if (int rc = GetCurrentLanguage(rt, r->id, &position, &name, &nameLength, &alias, &aliasLength);
      rc != 0) {
    return rc;
  }
  if (nargout >= 2) {
    if (int rc = PushEncodedText(ctx, aliasLength, alias != nullptr ? alias : ""); rc != 0) {
      return rc;
    }
  }
  if (int rc = PushEncodedText(ctx, nameLength, name != nullptr ? name : ""); rc != 0) {
    if (nargout >= 2) DropValues(ctx, 0, 1);
    return rc;
  }
  return 0;
}

int MovezeroBuiltin(EngineContext* ctx, int32_t, int32_t nargout, uintptr_t) {
  // znew, zold: single numbers, real or complex.
  double zn[2] = {}, zo[2] = {};
  for (double* z : {zn, zo}) {
    const int32_t depth = z == zn ? 0 : 1;
    int32_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetRealMatrix(ctx, depth, &rows, &cols, &re, &im); rc != 0) return rc;
    if (int64_t{rows} * cols != 1) return kBadArg;
    z[0] = re[0];
    z[1] = im != nullptr ? im[0] : 0;
  }
  const double xn = zn[0], yn = zn[1], xo = zo[0], yo = zo[1];
  int32_t rows = 0, cols = 0;
  double* pr = nullptr;
  double* pi = nullptr;
  if (int rc = GetRealMatrix(ctx, 2, &rows, &cols, &pr, &pi); rc != 0) return rc;
  const int64_t count = int64_t{rows} * cols;
  if (count > 0 && rows > 1 && cols > 1) return kNonVector;
  const auto n = static_cast<int32_t>(count);
  if (pi != nullptr && n > 0) {
    double sre = 0, sim = 0;
    for (int32_t k = 0; k < n; ++k) {
      sre += std::fabs(pr[k]);
      sim += std::fabs(pi[k]);
    }
    if (sim / sre > 1e-6 && sim > 0.001 * n) return kWrongType;
  }

  // The divisor D (the factor of zold) and the multiplier M (of znew).
  Factor divisor{1, -xo, 0}, multiplier{1, -xn, 0};
  double newRe = xn, newIm = 0;
  if (n > 0) {
    if (yo != 0) {
      divisor = {2, -2 * xo, xo * xo + yo * yo};
      if (yo * yn >= 0) {
        multiplier = {2, -2 * xn, xn * xn + yn * yn};
        newIm = yn;
      } else {
        multiplier = {2, -(xo + xn), xo * xn};
      }
    } else if (yn > 0) {
      double r2 = 0;
      bool found = false;
      if (int rc = SecondNearestRealRoot(ctx, pr, n, xo, &r2, &found); rc != 0) return rc;
      if (found) {
        divisor = {2, -(xo + r2), xo * r2};
        multiplier = {2, -2 * xn, xn * xn + yn * yn};
        newIm = yn;
      }
    }
    // The move needs a coefficient more than the divisor's degree.
    if (n < divisor.degree + 1) return kBadArg;
  }

  // The result is a new matrix of p's shape; the arguments stay intact
  // until it is complete.
  double* p = nullptr;
  if (n > 0) {
    if (int rc = PushNewMatrix(ctx, rows, cols, &p, nullptr); rc != 0) return rc;
    if (int rc = GetRealMatrix(ctx, 3, &rows, &cols, &pr, &pi); rc != 0) {
      DropValues(ctx, 0, 1);
      return rc;
    }
    for (int32_t k = 0; k < n; ++k) p[k] = pr[k];
    DivideAndMultiply(p, n, divisor, multiplier);
    // Only the result stays.
    DropValues(ctx, 1, 3);
  } else {
    // An empty p is its own result.
    DropValues(ctx, 0, 2);
  }
  if (nargout == 2) {
    // The new zero; for an empty p the empty matrix.
    int rc = n > 0 ? PushComplexScalar(ctx, newRe, newIm) : PushEmptyMatrix(ctx);
    if (rc != 0) return rc;
    ReverseTopValues(ctx, 2);
  }
  return 0;
}

}  // namespace qel
