// Saving values off the stack and pushing them back.
#include "engine/value/saved_value.h"

#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/value_stack.h"

namespace qel {

// Moves one value between the value stack and a flat block of the caller's, with the descriptor
// words first and the cells after them. The caller asks for the size, provides that many cells and
// then saves. Pushing rebuilds a descriptor and its data from the block alone.
int GetValueSaveSize(EngineContext* ctx, int32_t depth, int32_t* cells) {
  if (cells != nullptr) *cells = DescriptorAt(ctx, depth)->cells + kSavedValueHeaderCells;
  return kOk;
}

int SaveValue(EngineContext* ctx, int32_t depth, Cell* destination) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  SavedValueHeader header{.flags = d->flags, .cells = d->cells, .extra = d->extra, .reserved = 0};
  std::memcpy(destination, &header, sizeof header);
  if (d->cells > 0) {
    std::memcpy(destination + kSavedValueHeaderCells, DataAt(ctx, depth),
                static_cast<size_t>(d->cells) * sizeof(Cell));
  }
  return kOk;
}

int PushSavedValue(EngineContext* ctx, const Cell* source) {
  SavedValueHeader header;
  std::memcpy(&header, source, sizeof header);
  if (header.cells < 0) return kWrongType;
  // The restore may fill either stack exactly.
  if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords > ctx->descCapacity) {
    return kStackOverflow;
  }
  // Both room checks come before the first write, so a refused push leaves the stacks as they
  // were. The sums are taken in 64 bits so that a large cell count cannot wrap round and pass.
  if (static_cast<int64_t>(ctx->dataUsed) + header.cells > ctx->dataCapacity) return kDataOverflow;
  if (header.cells > 0) {
    std::memcpy(ctx->dataBase + ctx->dataUsed, source + kSavedValueHeaderCells,
                static_cast<size_t>(header.cells) * sizeof(Cell));
  }
  int32_t* w = ctx->descBase + ctx->descTop;
  w[0] = header.flags;
  w[1] = header.cells;
  w[2] = header.extra;
  ctx->descTop += kDescriptorWords;
  ctx->dataUsed += header.cells;
  return kOk;
}

}  // namespace qel
