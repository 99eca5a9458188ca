// List kinds rearranged as arrays: an int32 array shaped like a list, cell
// array, structure or structure array holding the data-stack offsets of its
// elements, and the list kind gathered back from such an array once it has
// been indexed, flipped, permuted or concatenated like any other array.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// Pushes an int32 array shaped like the list-kind value at `depth` (a list
// 1 x n, or 0 x 0 when empty; a structure 1 x 1; a cell or structure array
// its dimensions) whose elements are the cell offsets of its elements (of
// each structure element's first field record), counted from the data-stack
// base (absolute) or from the value's first element record. kWrongType for
// other values; kObjTooLarge, kStackOverflow, kDataOverflow.
[[nodiscard]] int MakeListElementOffsets(EngineContext* ctx, int32_t depth, bool absolute);
// The same for a list-kind value given by its descriptor and the cell index
// of its data, for callers that walk several values without summing the
// cells above each one.
[[nodiscard]] int MakeListElementOffsetsOf(EngineContext* ctx, const ValueDescriptor& desc,
                                           int64_t dataIndex, bool absolute);

// Pushes a list-kind value built from copies of the elements named by the
// int32 offset array at `indexDepth`. With sourceDepth >= 0 the offsets are
// relative to the first element record of the list kind at that depth, and
// its field count is used; with -1 they are absolute and `fields` gives the
// records per element (-1 for lists and cell arrays). A negative field count
// gives a cell array of the offset array's dimensions; otherwise one element
// gives a structure and several a structure array. No element gives an empty
// list or an empty structure. kWrongType when the index value is not an int32
// array or the source no list kind; kObjTooLarge, kStackOverflow,
// kDataOverflow.
[[nodiscard]] int GatherListElements(EngineContext* ctx, int32_t sourceDepth, int32_t indexDepth,
                                     int32_t fields);

}  // namespace qel
