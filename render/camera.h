// The 3-D camera of a subplot: the projection update (data aspect, automatic
// camera, view matrix, pixel scales) and the camera operations of the camera
// commands and of the mouse in 3-D. Angles of the operations are in radians,
// view angles in degrees.
#pragma once

#include <cstdint>

#include "render/subplot_scale.h"

namespace qel {

// Camera defaults: automatic target, view point, up vector and zoom; view
// point (-3, -2, 1), target 0, up (0, 0, 1), orthographic, zoom 1, automatic
// aspect 1, 1, 1.
void ResetSubplotCamera(SubplotScale* s);

// Recomputes aspect, automatic camera and view matrix; in a 3-D subplot also
// the x and y offsets and scales.
void UpdateSubplotProjection(SubplotScale* s);

// Ratios of 5 and more round to an integer; smaller ones snap to the first
// of 1, 1.2, 1.25, 4/3, 1.5, 5/3, 1.75, 2, 2.25, 2.5, 3, 3.5, 4, 4.5 closer
// than 0.05, else stay.
double SnapAspectRatio(double v);

// camdolly: unless keepTarget the target moves by v; in perspective the view
// point moves too. Automatic bits of what moved are cleared.
void MoveCamera(SubplotScale* s, const double* v, bool keepTarget);
// A move along the view directions, in pixels of the x scale (times the
// camera distance in perspective).
void MoveCameraInView(SubplotScale* s, double right, double up, double forward, bool keepTarget);
// campan: turns the camera about the eye by a1 about the up vector, then a2
// about the right vector.
void PanCamera(SubplotScale* s, double a1, double a2);
// camorbit: moves the eye about the target by a1 about the up vector, then
// a2 about the right vector.
void OrbitCamera(SubplotScale* s, double a1, double a2);
// camroll: turns the up vector by a about the line of sight.
void RollCamera(SubplotScale* s, double a);
// camzoom: zoom times f, automatic zoom off.
void ZoomCamera(SubplotScale* s, double f);
// camproj: orthographic (true) or perspective projection.
void SetOrthographic(SubplotScale* s, bool on);
// +infinity when not 3-D or orthographic.
double GetCameraDistance(const SubplotScale* s);
// camva: 0 when not 3-D or orthographic.
double GetViewAngle(const SubplotScale* s);
// Above about 1.49e-8 degrees: perspective with that view angle; else
// orthographic.
void SetViewAngle(SubplotScale* s, double degrees);

// Four optional outputs: automatic target, view point, up vector, perspective.
void GetSubplot3DOptions(const SubplotScale* s, uint8_t* autoTarget, uint8_t* autoViewPoint,
                         uint8_t* autoUp, uint8_t* perspective);
void SetAutoTarget(SubplotScale* s, bool on);
void SetAutoViewPoint(SubplotScale* s, bool on);
void SetAutoUpVector(SubplotScale* s, bool on);
void SetSubplotPerspective(SubplotScale* s, bool on);
bool IsSubplotPerspective(const SubplotScale* s);
void SetCameraViewPoint(SubplotScale* s, const double* v);
void SetCameraTarget(SubplotScale* s, const double* v);
void SetCameraUpVector(SubplotScale* s, const double* v);

// The right-handed rotation by angle about the axis (a zero axis stands for
// z), as a row-major 3 x 3 matrix.
void AxisRotationMatrix(const double* axis, double angle, double* out);
// out = m * v; out may be v.
void MultiplyMatrixVector3(const double* m, const double* v, double* out);

}  // namespace qel
