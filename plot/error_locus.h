// The error locus map: erlocus stores a polynomial with uncertain
// coefficients, their weight matrix and colour levels as one element; the
// renderer draws it through DrawErlocusElement, which colours every device
// pixel of the plot area by the smallest weighted perturbation that makes
// that point a root.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "render/display_list_renderer.h"
#include "render/graphics_output.h"
#include "render/subplot_scale.h"

namespace qel {

// Most samples across or down a map: far beyond any device's pixels, so a
// degenerate scale cannot turn into an endless drawing.
inline constexpr int64_t kMaxErlocusSamples = 1 << 16;

// The squared distance E(s) of s = sigma + i omega from being a root of
// p (p0..pn) under the weights A (n x n, row by row); work: 2n doubles.
double ErrorLocusMeasure(const double* p, const double* A, int32_t n, double sigma, double omega,
                         double* work);

// Draws an ErrorLocus element (arrays as stored in it) row by row through the output's
// image slot; nothing without that slot or with too small a scratch area.
// data: unused.
void DrawErlocusElement(const double* p, const double* A, int32_t n, int32_t k,
                        const double* levels, const uint8_t* colours, double* scratch,
                        int64_t scratchLength, const SubplotScale* scale, DrawTarget target,
                        void* data);

// The record the renderer draws an ErrorLocus element through.
ErrorLocusDrawer ErrorLocusDrawerRecord();

[[nodiscard]] int ErlocusBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout,
                                 uintptr_t context);

}  // namespace qel
