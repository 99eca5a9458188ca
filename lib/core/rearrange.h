// Built-ins that rearrange the elements of an array or generate an array
// from vectors: the flips, rot90, diag, tril and triu, repmat, meshgrid and
// ndgrid, diff, kron, sub2ind and ind2sub. Arrays keep their class (double,
// single, integer, char, logical) unless a built-in takes doubles only;
// lists, cell arrays and structures are rearranged through the array of
// their element offsets and gathered again.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"

namespace qel {

// Pushes the value at `depth` tiled counts[i] times along dimension i (a
// missing count is 1); any count below 1 gives the empty value of its
// class (an empty list for lists and cells, an empty structure for
// structures). kWrongType for values that are neither arrays nor list kinds;
// kObjTooLarge, kStackOverflow, kDataOverflow. The value itself stays.
[[nodiscard]] int PushReplicatedValue(EngineContext* ctx, int32_t depth, const int64_t* counts,
                                      int32_t ncounts);

// Handlers; selectors: flipud 1 and flipdim 0, tril 'l' and triu 'u',
// ndgrid 0 and meshgrid 1.
int FlipLeftRight(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int FlipAlongDimension(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int RotateArray90(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int BuildOrExtractDiagonal(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ExtractTriangle(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ReplicateArray(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int BuildCoordinateGrids(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeDifferences(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ComputeKroneckerProduct(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConvertSubscriptsToIndex(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int ConvertIndexToSubscripts(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kRearrangeHandlerRows[] = {
    {kOpSub2ind, ConvertSubscriptsToIndex, 0},
    {kOpInd2sub, ConvertIndexToSubscripts, 0},
    {kOpFliplr, FlipLeftRight, 0},
    {kOpFlipud, FlipAlongDimension, 1},
    {kOpFlipdim, FlipAlongDimension, 0},
    {kOpRot90, RotateArray90, 0},
    {kOpDiag, BuildOrExtractDiagonal, 0},
    {kOpTril, ExtractTriangle, 'l'},
    {kOpTriu, ExtractTriangle, 'u'},
    {kOpRepmat, ReplicateArray, 0},
    {kOpNdgrid, BuildCoordinateGrids, 0},
    {kOpMeshgrid, BuildCoordinateGrids, 1},
    {kOpDiff, ComputeDifferences, 0},
    {kOpKron, ComputeKroneckerProduct, 0},
};

}  // namespace qel
