// Zoom, pan and limit locking of a subplot: the zoom guard, the operations
// that rewrite the limits and fix them as the user's (axis mode 3), locking,
// and the helpers for gestures that span several subplots. Pixel arguments
// are in the output's pixels.
#pragma once

#include "render/subplot_scale.h"

namespace qel {

// The zoom guard of x and y (taken at the first check after a reset): true
// when zooming in (or out) may go ahead.
bool CheckSubplotLimits(SubplotScale* s, bool zoomIn);
// The zoom guard of x alone.
bool CanZoomSubplotX(SubplotScale* s, bool zoomIn);
// Zoom to a pixel rectangle, or by 2 about its centre for a click or a thin
// rectangle (3-D: the camera zooms by 2).
void ZoomSubplotToRect(SubplotScale* s, double px0, double px1, double py0, double py1);
// Zoom by a factor (above 1 zooms in) about a pixel point.
void ZoomSubplotAbout(SubplotScale* s, double px, double py, double factor);
// Zoom x to a pixel band, or by 2 about its centre.
void ZoomSubplotX(SubplotScale* s, double px0, double px1);
// Zoom out by 2 about a pixel point (3-D: the camera zooms by 0.5).
void ZoomSubplotOut(SubplotScale* s, double px, double py);
void ZoomSubplotXOut(SubplotScale* s, double px);
// Moves the view by the pointer's movement.
void PanSubplot(SubplotScale* s, double dx, double dy);
// Along x only, unless the scale kind is equal or pixel.
void PanSubplotX(SubplotScale* s, double dx, double dy);

void LockSubplotLimits(SubplotScale* s);
// Every user limit (mode 3) becomes a program limit (2); automatic zoom on.
void AdoptZoomedLimits(SubplotScale* s);
// Sets or clears kAxisDragFrozen in all four axis modes.
void MarkAxesLocked(SubplotScale* s, bool on);
bool AreSubplotXYLocked(const SubplotScale* s);
bool IsSubplotXLocked(const SubplotScale* s);
// True when both subplots map data to pixels alike (x alone with xOnly).
bool SubplotScalesMatch(const SubplotScale* a, const SubplotScale* b, bool xOnly);
// Moves a pixel point from one subplot's frame to another's; x and y may be null.
void TranslateBetweenSubplots(const SubplotScale* from, const SubplotScale* to, double* x,
                              double* y);

}  // namespace qel
