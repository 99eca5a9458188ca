// The records of lists, cells and structures as the list built-ins walk
// and copy them: shared by the conversions (list_builtins.cpp) and the field
// built-ins (struct_field_builtins.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/value/list_values.h"

namespace qel {

struct EngineContext;

inline Cell* AsCell(ListElementHeader* record) { return reinterpret_cast<Cell*>(record); }
inline ListElementHeader* AsRecord(Cell* cell) { return reinterpret_cast<ListElementHeader*>(cell); }
inline int64_t RecordCells(const ListElementHeader* record) {
  return kListRecordHeaderCells + int64_t{record->cells};
}

// Copies a record with a new key; returns the cells after it.
inline Cell* CopyRecordKeyed(Cell* out, ListElementHeader* record, int32_t key) {
  int64_t cells = RecordCells(record);
  std::memcpy(out, record, static_cast<size_t>(cells) * sizeof(Cell));
  AsRecord(out)->key = key;
  return out + cells;
}

// Pushes a structure (one element) or a structure array (dims, `fields`
// records per element) of `total` record cells, writing the dimension
// record of an array; out receives the place of the first record. A
// structure array of one element is made a structure, the form field access
// works on. 109, 1, 3.
[[nodiscard]] int PushStructShell(EngineContext* ctx, int32_t ndims, const int32_t* dims,
                                  int32_t fields, int64_t elements, int64_t recordCells,
                                  Cell** out);

}  // namespace qel
