// Structure field access: reading a field of a structure, structure array
// or object (getField with a constant or computed name), and moving a
// variable reference down into a field for a nested assignment, creating
// missing fields on the way; with the growth of a value held in variable
// memory from inside, which indexed assignment shares.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"
#include "engine/value/value_model.h"

namespace qel {

// getField with a field symbol on the value on top: a structure or
// structure array (or an object inside one of its class's methods) is
// replaced by the field's value; a variable reference is moved to the field
// in place. kWrongTypeRetry for a value without fields, kInvalidFieldAccess
// for an object's field outside its methods, kUndefField for a missing field,
// kWrongVarTypeField for a field of a variable that is not a structure;
// kDataOverflow, kVarOverflow. The operands stay on the stack on failure.
[[nodiscard]] int AccessField(EngineContext* ctx, int32_t fieldSymbol, int32_t methodClass);
// getField with the name on top and the value below it. kWrongTypeRetry for a
// name that is not text, the symbol pool's kNullName and kNameTooLong.
[[nodiscard]] int AccessDynamicField(EngineContext* ctx, int32_t methodClass);
// Interns the text on top as a field name. It is read from a copy, so that
// a failure leaves the operands as they were for an object's subsref or
// subsasgn method; the text stays on top. kWrongTypeRetry for a name that is
// not text, the symbol pool's kNullName and kNameTooLong; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int InternFieldNameOnTop(EngineContext* ctx, int32_t* symbol);

// The element record keyed `fieldSymbol` among the records in `cells`
// cells at `data`. An object (value class outside 0..4) is searched in the
// part of the method class; kInvalidFieldAccess when that is not the object's
// own class. kUndefField (raised naming the field) when it is missing.
[[nodiscard]] int FindStructField(EngineContext* ctx, Cell* data, int32_t cells,
                                  int32_t fieldSymbol, int32_t valueClass, int32_t methodClass,
                                  ListElementHeader** found);
// Pushes a copy of a field's value; kDataOverflow without room,
// kStackOverflow.
[[nodiscard]] int PushStructField(EngineContext* ctx, Cell* data, int32_t cells,
                                  int32_t fieldSymbol, int32_t valueClass, int32_t methodClass);
// Pushes the field of every element of a structure array as one value
// sequence; kUndefField (no message) when no element has it; kDataOverflow,
// kStackOverflow.
[[nodiscard]] int GatherStructArrayField(EngineContext* ctx, Cell* data, int32_t cells,
                                         int32_t fieldSymbol);
// Grows by n cells the element record at `cellOffset` of the value block
// whose index is in `blockWord`, by moving the value into a new block
// (stored back through `blockWord`) with n free cells at the element's end,
// where `insertion` points. kVarOverflow when variable memory is full (nothing
// changes).
[[nodiscard]] int InsertCellsInVarBlock(EngineContext* ctx, int32_t* blockWord, int32_t cellOffset,
                                        int32_t n, Cell** insertion);

// Pushes a copy of the record the variable reference at `depth` designates.
// kIllegal for a reference outside variable memory; kStackOverflow,
// kDataOverflow.
[[nodiscard]] int PushDesignatedValue(EngineContext* ctx, int32_t depth);

}  // namespace qel
