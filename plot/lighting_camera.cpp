// Lights, materials, sensors and the camera commands, each a body run in
// the plot frame.
#include "plot/lighting_camera.h"

#include <cmath>
#include <cstring>

#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/numeric_array.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "lib/core/matrix_args.h"
#include "render/camera.h"
#include "render/display_list.h"
#include "runtime/runtime_errors.h"

namespace qel {
namespace {

// A double array of exactly three elements at depth: 46 for another kind,
// 21 for another count.
int ReadVector3(EngineContext* ctx, int32_t depth, double* v) {
  int32_t ndims = 0;
  int32_t dims[kMaxDims] = {};
  int32_t count = 0;
  double* re = nullptr;
  double* im = nullptr;
  // The character test and any failure of GetDoubleArray give the same code, so callers see one
  // wrong-type answer whatever the cause was.
  if (IsCharArg(ctx, depth) ||
      GetDoubleArray(ctx, depth, &ndims, dims, &count, &re, &im) != 0) {
    return kWrongTypeRetry;
  }
  // Only the total is tested, never dims, so a row and a column of three are both accepted.
  if (count != 3) return kBadSize;
  std::memcpy(v, re, 3 * sizeof(double));
  return 0;
}

// The text of the argument at depth, compared with one of the words.
bool TextIs(const char* text, int32_t length, const char* word) {
  // The length is compared first, so memcmp never reads past either text and the argument needs no
  // terminator. The match is exact and case-sensitive: "Auto" does not equal "auto".
  return static_cast<size_t>(length) == std::strlen(word) && std::memcmp(text, word, length) == 0;
}

// Whether a query result is due: one output asked for, or an open count
// without argument. After a setting call an open count gets the undefined
// value.
bool WantsResult(int32_t nargin, int32_t nargout) {
  // With nargout -1, a call without arguments gives true and a call with one argument gives false;
  // nargout 1 gives true in both cases.
  return nargout > 0 || (nargout < 0 && nargin == 0);
}

// Pushes an ASCII text as a character row of 16-bit units. The cast through unsigned char keeps a
// byte of 128 or more from being sign-extended when widened.
int PushText(EngineContext* ctx, const char* text) {
  const int32_t n = static_cast<int32_t>(std::strlen(text));
  uint16_t* units = nullptr;
  if (int rc = PushCharRow(ctx, n, &units); rc != 0) return rc;
  for (int32_t i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(text[i]);
  return 0;
}

// lightangle(az, el [, C]).
int AddLights(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (int rc = CheckArgTypes(ctx, nargin, "RR[R"); rc != 0) return rc;
  MatrixArg az, el, c;
  // Depth 0 is the last argument, so the first one lies at nargin - 1.
  if (int rc = ReadRealMatrix(ctx, nargin - 1, &az); rc != 0) return rc;
  if (int rc = ReadRealMatrix(ctx, nargin - 2, &el); rc != 0) return rc;
  if (nargin == 3) {
    if (int rc = ReadRealMatrix(ctx, 0, &c); rc != 0) return rc;
    // An empty C passes unchecked here and later counts as no colour given.
    if (c.Count() > 0) {
      if (c.cols != 3) return kBadSize;
      for (int64_t i = 0; i < c.Count(); ++i) {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(c.re[i] >= 0 && c.re[i] <= 1)) return kOutOfRangeArg;
      }
    }
  }
  const int64_t k = el.Count();
  // One colour row serves all lights, while several rows must match the number of lights: two
  // angles go with a C of 1 or 2 rows, but 3 rows give kIncompSize. For az and el only the element
  // counts are compared, not the shapes.
  if ((c.rows > 1 && k != c.rows) || az.Count() != k) return kIncompSize;
  if (int rc = BeginElementList(d); rc != 0) return rc;
  // Both limits are tested before the header is written. For one light 4 + 6 = 10, so the fixed 15
  // decides; from two lights on (16) the second test does. The sums are made in 64 bits so that a
  // large k cannot wrap.
  if (int64_t{*d->used} + 15 >= d->capacity || int64_t{*d->used} + 4 + 6 * k >= d->capacity) {
    return kErrPlotOverflow;
  }
  const int64_t u = *d->used;
  // The length passed here and the new value of used are built from kLightDoubles, so it must
  // agree with the stride of 6 in the loop below.
  WriteElementHeader(d, ElementCode::Lights, -1, -1, kLightDoubles * k);
  double* out = d->list + u + kLightsAt;
  for (int64_t i = 0; i < k; ++i) {
    const double a = az.re[i], e = el.re[i];
    // Turns the angles, in radians, into a unit vector: az 0 and el 0 give (1, 0, 0), az pi/2 and
    // el 0 give (0, 1, 0), and el pi/2 gives (0, 0, 1), up to rounding.
    out[6 * i] = std::cos(a) * std::cos(e);
    out[6 * i + 1] = std::sin(a) * std::cos(e);
    out[6 * i + 2] = std::sin(e);
    for (int ch = 0; ch < 3; ++ch) {
      // Without a colour each channel is 1, which is white. A single row is reused from index 0;
      // otherwise light i reads its own row, so i = 1, ch = 2 takes c.re[5].
      out[6 * i + 3 + ch] = c.Count() == 0 ? 1 : c.re[(c.rows > 1 ? i * 3 : 0) + ch];
    }
  }
  *d->used = static_cast<int32_t>(u + kLightsAt + kLightDoubles * k);
  // The arguments go only after the loop has finished reading az, el and c.
  DropValues(ctx, 0, nargin);
  return 0;
}

// material(p): 1 to 5 reflectance values.
int AddMaterial(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (nargin != 1) return kTooManyArgin;
  if (int rc = CheckArgTypes(ctx, 1, "R"); rc != 0) return rc;
  MatrixArg p;
  if (int rc = ReadRealMatrix(ctx, 0, &p); rc != 0) return rc;
  // This bound must come before the memcpy below, which copies as many values as p holds into the
  // fixed array.
  if (p.Count() < 1 || p.Count() > 5) return kBadSize;
  // Defaults for the values left out: p = [0.3 0.6] overwrites the first two and gives 0.3, 0.6,
  // 1, 3, 1.
  double values[kMaterialDoubles] = {0, 0.8, 1, 3, 1};
  std::memcpy(values, p.re, static_cast<size_t>(p.Count()) * sizeof(double));
  // The numbers now sit in the local array, so the argument can go before the list is touched; a
  // later overflow return finds it already dropped.
  DropValues(ctx, 0, 1);
  if (int rc = BeginElementList(d); rc != 0) return rc;
  if (int64_t{*d->used} + 15 >= d->capacity) return kErrPlotOverflow;
  const int64_t u = *d->used;
  WriteElementHeader(d, ElementCode::Material, -1, -1, kMaterialDoubles);
  std::memcpy(d->list + u + kMaterialAt, values, sizeof(values));
  *d->used = static_cast<int32_t>(u + kMaterialAt + kMaterialDoubles);
  return 0;
}

// sensor3(kind, values, id) or sensor3(kind, values, kind, values, id).
int AddSensors(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (nargin != 3 && nargin != 5) return kWrongTypeRetry;
  if (int rc = CheckArgTypes(ctx, nargin, nargin == 3 ? "Sai" : "SaSai"); rc != 0) return rc;
  double id = -1;
  if (int rc = GetRealScalarArg(ctx, 0, &id); rc != 0) return rc;
  // Integer division leaves out the closing id: 3 arguments make one pair, 5 make two.
  const int32_t pairs = nargin / 2;
  for (int32_t pair = 0; pair < pairs; ++pair) {
    // Pairs are taken in the order written. With 5 arguments the kinds lie at depths 4 and 2, each
    // with its values one depth below, and the id at 0.
    const int32_t kindDepth = nargin - 1 - 2 * pair;
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, kindDepth, &text, &length); rc != 0) return rc;
    // Only the first letter decides, in lower case, so "p" and "plane" are the same. An empty text
    // gives 0 and ends as kUnknownOpt.
    const int32_t kind = length > 0 && text[0] == 'p'   ? kPlaneSensor
                         : length > 0 && text[0] == 's' ? kSphereSensor
                                                        : 0;
    if (kind == 0) return kUnknownOpt;
    int32_t ndims = 0;
    int32_t dims[kMaxDims] = {};
    int32_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = GetDoubleArray(ctx, kindDepth - 1, &ndims, dims, &count, &re, &im); rc != 0) {
      return rc;
    }
    // A plane needs six numbers, a sphere three.
    if (count != (kind == kPlaneSensor ? 6 : 3)) return kBadSize;
    // Each pair becomes an element of its own with the same id. Since used is advanced at the end
    // of every pass, the second is appended behind the first.
    if (int rc = BeginElementList(d); rc != 0) return rc;
    if (int64_t{*d->used} + count + 6 >= d->capacity) return kErrPlotOverflow;
    const int64_t u = *d->used;
    // The length covers everything from the kind slot to the last geometry value, not just the
    // count geometry numbers.
    WriteElementHeader(d, ElementCode::Sensor3D, id, 0, kSensorGeometryAt - kSensorKindAt + count);
    d->list[u + kSensorKindAt] = kind;
    d->list[u + kSensorRolesAt] = pairs == 1 ? 3 : pair + 1;  // lone, or first and second of a pair
    std::memcpy(d->list + u + kSensorGeometryAt, re, static_cast<size_t>(count) * sizeof(double));
    *d->used = static_cast<int32_t>(u + kSensorGeometryAt + count);
  }
  DropValues(ctx, 0, nargin);
  return 0;
}

// campos, camtarget, camup: selector 'p', 't', 'u'.
int CameraVector(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                 int32_t selector) {
  SubplotScale* s = d->subplot;
  // Points straight into the subplot, so the memcpy below changes the camera itself and the query
  // reads its current state. Any selector other than 'p' and 't' means the up vector, here and in
  // setAuto; the two choices must stay in step.
  double* vector = selector == 'p' ? s->viewPoint : selector == 't' ? s->target : s->upVector;
  auto setAuto = [&](bool on) {
    if (selector == 'p') {
      SetAutoViewPoint(s, on);
    } else if (selector == 't') {
      SetAutoTarget(s, on);
    } else {
      SetAutoUpVector(s, on);
    }
  };
  if (nargin > 1) return kTooManyArgin;
  if (nargin == 1) {
    if (IsCharArg(ctx, 0)) {
      char* text = nullptr;
      int32_t length = 0;
      if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
      if (TextIs(text, length, "auto")) {
        // Only the flag changes here; the UpdateSubplotProjection call further down brings the
        // vector up to date.
        setAuto(true);
      } else if (TextIs(text, length, "manual")) {
        // The automatic value of this moment is the one kept.
        UpdateSubplotProjection(s);
        setAuto(false);
      } else {
        return kUnknownOpt;
      }
    } else {
      // Read into a local first, so a rejected argument leaves the camera vector as it was.
      double v[3];
      if (int rc = ReadVector3(ctx, 0, v); rc != 0) return rc;
      std::memcpy(vector, v, sizeof(v));
      setAuto(false);
    }
    DropValues(ctx, 0, 1);
  }
  // Must run before the result is copied, because a vector in automatic mode is brought up to date
  // here.
  UpdateSubplotProjection(s);
  if (WantsResult(nargin, nargout)) {
    double* re = nullptr;
    if (int rc = PushNewMatrix(ctx, 3, 1, &re, nullptr); rc != 0) return rc;
    std::memcpy(re, vector, 3 * sizeof(double));
    return 0;
  }
  // After a setting call an open count gets the undefined value, while nargout 0 pushes nothing.
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

// camdolly(d): the camera and its target move by d.
int CameraDolly(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t) {
  if (nargin != 1) return kTooManyArgin;
  double v[3];
  if (int rc = ReadVector3(ctx, 0, v); rc != 0) return rc;
  MoveCamera(d->subplot, v, false);
  DropValues(ctx, 0, 1);
  return 0;
}

// camorbit(a [, b]), campan(a, b), camroll(a), camzoom(f): selector 'o',
// 'p', 'r', 'z'. Angles in radians.
int CameraMotion(EngineContext* ctx, int32_t nargin, int32_t, PlotDrawing* d, int32_t selector) {
  // The accepted counts are 1 or 2 for 'o', exactly 2 for 'p', and exactly 1 for 'r' and 'z'.
  const int32_t most = selector == 'o' || selector == 'p' ? 2 : 1;
  const int32_t least = selector == 'p' ? 2 : 1;
  if (nargin < least) return kTooFewArgin;
  if (nargin > most) return kTooManyArgin;
  double a = 0, b = 0;
  // The first argument is the deepest: depth 1 of two, depth 0 when alone. In the latter case b
  // stays 0, so camorbit(a) orbits by a and 0.
  if (int rc = GetRealScalarArg(ctx, nargin - 1, &a); rc != 0) return rc;
  if (nargin == 2) {
    if (int rc = GetRealScalarArg(ctx, 0, &b); rc != 0) return rc;
  }
  DropValues(ctx, 0, nargin);
  switch (selector) {
    case 'o': OrbitCamera(d->subplot, a, b); break;
    case 'p': PanCamera(d->subplot, a, b); break;
    case 'r': RollCamera(d->subplot, a); break;
    default: ZoomCamera(d->subplot, a); break;
  }
  return 0;
}

// camva(deg), deg = camva.
int CameraViewAngle(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                    int32_t) {
  if (nargin > 1) return kTooManyArgin;
  if (nargin == 1) {
    double degrees = 0;
    int rc = GetRealScalarArg(ctx, 0, &degrees);
    // Only the wrong-type code is exchanged for its retry form; other errors pass through
    // unchanged.
    if (rc == kWrongType) return kWrongTypeRetry;
    if (rc != 0) return rc;
    SetViewAngle(d->subplot, degrees);
    DropValues(ctx, 0, 1);
  }
  // The angle is read back from the subplot, so a call with both an argument and an output returns
  // the value in force after the setting.
  if (WantsResult(nargin, nargout)) return PushRealScalar(ctx, GetViewAngle(d->subplot));
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

// camproj(kind), kind = camproj.
int CameraProjection(EngineContext* ctx, int32_t nargin, int32_t nargout, PlotDrawing* d,
                     int32_t) {
  if (nargin > 1) return kTooManyArgin;
  if (nargin == 1) {
    if (!IsCharArg(ctx, 0)) return kWrongTypeRetry;
    char* text = nullptr;
    int32_t length = 0;
    if (int rc = GetStringArg(ctx, 0, &text, &length); rc != 0) return rc;
    // Either the single letter or the whole word is taken; a shortening such as "ortho" gives
    // kUnknownOpt.
    if (TextIs(text, length, "o") || TextIs(text, length, "orthographic")) {
      SetOrthographic(d->subplot, true);
    } else if (TextIs(text, length, "p") || TextIs(text, length, "perspective")) {
      SetOrthographic(d->subplot, false);
    } else {
      return kUnknownOpt;
    }
    // Dropped only after the last comparison, since text came from this argument.
    DropValues(ctx, 0, 1);
  }
  if (WantsResult(nargin, nargout)) {
    return PushText(ctx, IsSubplotPerspective(d->subplot) ? "perspective" : "orthographic");
  }
  return nargout < 0 ? PushUndefinedValue(ctx) : 0;
}

}  // namespace

int LightangleBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &AddLights, 0);
}
int MaterialBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &AddMaterial, 0);
}
int Sensor3Builtin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  // The closing false means that adding sensors does not mark the instance.
  return RunPlotFrame(ctx, nargin, nargout, context, &AddSensors, 0, false);
}
// The queries mark the instance only when they changed something.
int CamposBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraVector, 'p', nargin > 0);
}
int CamtargetBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraVector, 't', nargin > 0);
}
int CamupBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraVector, 'u', nargin > 0);
}
int CamdollyBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraDolly, 0);
}
int CamorbitBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraMotion, 'o');
}
int CampanBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  // Here 'p' stands for panning, as CameraMotion reads it; the same letter passed to CameraVector
  // picks the view point.
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraMotion, 'p');
}
int CamrollBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraMotion, 'r');
}
int CamzoomBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  // CameraMotion has no case of its own for 'z'; it reaches the zoom through the default branch.
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraMotion, 'z');
}
int CamvaBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraViewAngle, 0, nargin > 0);
}
int CamprojBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t context) {
  return RunPlotFrame(ctx, nargin, nargout, context, &CameraProjection, 0, nargin > 0);
}

}  // namespace qel
