// One element of a stored list kind read or written in one step of
// RunBytecode: c{k} of a cell array or list variable and s(k).f of a
// structure array variable, read or written, and x(k) of any of them read.
// Each takes exactly the elements and values its general instructions take
// the same way (named in its comment) and leaves everything else, unchanged,
// to them.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct OwnedSlots;

// The access at `op`: varReference x (varReferenceCreate x for a write), one
// simple subscript (see SimpleSubscript), then
//   indexBrace 1 0, then dereference or indexAssign: c{k} of a list or cell
//     array, read or written;
//   indexField 1 0 f, then dereference or indexAssign: s(k).f of a
//     structure array, read or written;
//   indexOrCallReference 1 0 1 (or nout -1): x(k) of any of them read, a
//     list holding the element or the structure of its fields.
// The variable's whole value must be the list kind, with two dimensions at
// most, and the element and field must exist. A read pushes a copy of the
// value, as AccessIndexedElement and DereferenceTop, or IndexVariableOrCall,
// push it. A write takes the value on top, which must be a plain, complex or
// typed array or a list kind of values (no value sequence), into a record
// that holds no list kind: in place when it takes as many cells, else into
// the list's spare room after the element when that room suffices, as
// StepIntoElement and StoreThroughReference place it. Element positions are kept as the
// general steps keep them. Returns the instruction after the access; null,
// with nothing done, for any other access, value or element, or without
// room for the value read (the instructions then run one by one). The
// slots come as a copy: a reference would keep the main loop's own in
// memory.
const int16_t* TakeListElementStep(EngineContext* ctx, const int16_t* op, OwnedSlots slots,
                                   Cell* varBase);

}  // namespace qel
