// Raw byte blocks and library-class values on the value stack.
#include "engine/value/raw_blocks.h"

#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/value_stack.h"

namespace qel {

int PushByteBlock(EngineContext* ctx, int32_t blockClass, int32_t bytes, uint8_t** address) {
  if (bytes < 0) return kBadSize;
  int32_t cells = static_cast<int32_t>((static_cast<int64_t>(bytes) + 7) / 8);
  // Like every single push, a block keeps one descriptor word and one data
  // cell free after it.
  if (static_cast<int64_t>(ctx->descTop) + kDescriptorWords >= ctx->descCapacity) {
    return kStackOverflow;
  }
  if (static_cast<int64_t>(ctx->dataUsed) + cells >= ctx->dataCapacity) {
    return NoteGrowthNeed(ctx, cells + 1, kDataOverflow);
  }
  Cell* data = nullptr;
  if (int rc = PushRawValue(ctx, kKindTypedBlock, cells, blockClass, &data); rc != 0) return rc;
  // The bytes past the requested size are zero; the caller writes the rest.
  if (cells > 0) data[cells - 1] = 0;
  if (address != nullptr) *address = reinterpret_cast<uint8_t*>(data);
  return kOk;
}

int GetByteBlockArg(EngineContext* ctx, int32_t depth, int32_t* blockClass, int32_t* bytes,
                    uint8_t** address) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  if (!IsTypedBlock(d->flags)) return kWrongType;
  if (blockClass != nullptr) *blockClass = d->extra;
  if (bytes != nullptr) *bytes = d->cells * 8;
  if (address != nullptr) *address = reinterpret_cast<uint8_t*>(DataAt(ctx, depth));
  return kOk;
}

int PushLibraryObject(EngineContext* ctx, int32_t bytes, uint8_t** address) {
  return PushByteBlock(ctx, ctx->currentLibraryClassId, bytes, address);
}

int GetLibraryObjectArg(EngineContext* ctx, int32_t depth, int32_t* bytes, uint8_t** address) {
  const ValueDescriptor* d = DescriptorAt(ctx, depth);
  // The class must be a library class: before any library call the current
  // id is not a library id, and a scratch or array block must not match it.
  if (!IsTypedBlock(d->flags) || d->extra < kClassFirstLibrary ||
      d->extra != ctx->currentLibraryClassId) {
    return kWrongType;
  }
  return GetByteBlockArg(ctx, depth, nullptr, bytes, address);
}

const char* GetLibraryClassName(EngineContext* ctx, int32_t classId) {
  if (classId <= 0 || ctx->libraryList == nullptr) return nullptr;
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    const LibraryTableEntry& table = ctx->libraryList[t];
    for (int32_t r = 0; r < table.count; ++r) {
      if (LibraryClassId(t, table.records[r].classKey) == classId) return table.records[r].name;
    }
  }
  return nullptr;
}

}  // namespace qel
