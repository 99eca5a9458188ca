// The algebra of quaternion arrays: Hamilton arithmetic, powers,
// comparisons, norms and parts, exp, log, sqrt, sin and cos, conversions
// between quaternions and rotations, and spherical interpolation.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "lib/numeric/quaternion_array.h"

namespace qel {

// Smallest squared norm that q2rpy and q2mat normalise; below it the
// rotation is taken as none.
inline constexpr double kQuaternionEps = 2.220446049250313e-16;

// Element kernels (Hamilton's convention: i·j = k, w the real part).
Quaternion QuaternionProduct(const Quaternion& a, const Quaternion& b);
Quaternion QuaternionExp(const Quaternion& q);
Quaternion QuaternionLog(const Quaternion& q);
Quaternion QuaternionSqrt(const Quaternion& q);
Quaternion QuaternionSin(const Quaternion& q);
Quaternion QuaternionCos(const Quaternion& q);
// Rotation about x by roll, then about y by pitch, then about z by yaw
// (fixed axes), as a unit quaternion.
Quaternion RpyToQuaternionKernel(double roll, double pitch, double yaw);
// The angles of a quaternion (normalised first); rpy receives roll, pitch,
// yaw.
void QuaternionToRpyKernel(const Quaternion& q, double* rpy);
// The row-major 3x3 matrix that rotates column vectors as q·v·conj(q).
void QuaternionToMatrixKernel(const Quaternion& q, double* m);

// Built-ins of the "!quaternion" section.
int QuaternionPlus(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionMinus(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionUnaryMinus(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionUnaryPlus(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// mtimes 'T', times 't', mrdivide 'R', rdivide 'r', mldivide 'L', ldivide 'l'.
int QuaternionMultiply(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// mpower 'm', power 'p'.
int QuaternionPower(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// eq 'e', ne 'n'.
int QuaternionCompare(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// abs 'a', qnorm 'n', real 'r': double results.
int QuaternionNorm(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
// conj 'c', cos 'C', exp 'e', log 'l', qimag 'i', qinv 'v', sign 's',
// sin 'S', sqrt 'q': in place.
int QuaternionElementFunction(EngineContext* ctx, int32_t nargin, int32_t nargout,
                              uintptr_t selector);
int RpyToQuaternion(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionToRpy(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionToMatrix(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);
int QuaternionSlerp(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t selector);

}  // namespace qel
