// Variable slots of the running frame: resolving a slot number to its slot
// word (through global and persistent bindings), loading, storing, testing
// and clearing slots, binding them to globals and persistents, the frame's
// table of variable names, the clear and isdefined built-ins, and the class
// queries the overloading path asks of slots and operands.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/value_model.h"

namespace qel {

// The frame whose slots the running code names: the current frame when it
// has variables, else the nearest caller that has; -1 when none has.
int32_t OwningFrame(const EngineContext* ctx);

// The slot word of `slot` in the owning frame, or null when no frame owns
// variables or the slot is outside its variables.
int32_t* FindSlotWord(EngineContext* ctx, int32_t slot);

// The value block that holds a slot's value, following a binding; -1 when
// the variable has no value. `slotWord` is the content of the slot word.
// The spare room an element step may have left inside a stored list is
// closed first, so that the block holds the value as it is stored.
int32_t ResolveSlotBlock(const EngineContext* ctx, int32_t slotWord);

// Pushes a copy of the slot's value. kUndefVar (raised naming the
// variable), kStackOverflowVar and kDataOverflowVar (raised likewise) when the
// stacks lack room, kIllegal for a slot outside the frame's variables.
[[nodiscard]] int LoadVarSlot(EngineContext* ctx, int32_t slot);
// As LoadVarSlot, raising `undefinedCode` for an unset slot (the loadVar
// instruction reports kUndefArgin for a function's own variables, made
// precise by UnsetSlotCode).
[[nodiscard]] int LoadVarSlotAs(EngineContext* ctx, int32_t slot, int32_t undefinedCode);
// The code raised for reading an unset slot where the reader reports
// `undefinedCode`: kUndefArgin stands only for a declared input of the
// running function (an argument the caller left out); any other variable
// read before it is set gives kUndefVar.
int32_t UnsetSlotCode(EngineContext* ctx, int32_t slot, int32_t undefinedCode);
// Pops the top value into the slot. The undefined value is popped and leaves
// the slot as it was; a value sequence gives kFreeListAssignment. kVarOverflow
// when variable memory is full, with the value still on the stack and the slot
// unchanged.
[[nodiscard]] int StoreVarSlot(EngineContext* ctx, int32_t slot);
// The same for the owning frame's slot word `slotWord` and a top value that
// is neither the undefined value nor a value sequence.
[[nodiscard]] int StoreIntoSlotWord(EngineContext* ctx, int32_t* slotWord);
// The data cells of the variable in `slot` when a value of `flags`,
// `cells` and `extra` stored there keeps the variable's block (the rule of
// StoreVarSlot): the block's record is rewritten for that value, whose data
// the caller then writes, and nothing else changes. Null, with nothing
// changed, when the store needs another block (the slot unset, its block
// too small or much too large), which StoreVarSlot then finds.
Cell* StoreBlockInPlace(EngineContext* ctx, int32_t slot, int32_t flags, int32_t cells,
                        int32_t extra);
// s = [s, x] carried out on the variable itself: the reference to slot
// `slot` lies below the top value x. When the variable is a real double row
// or a char row of at least one element and x a row (or the empty matrix) of
// the same class, x is appended in the variable's block, which grows by half
// again when full, and both values are dropped: *done is true. Otherwise the
// reference is replaced by a copy of the variable's value, so that the
// general concatenation can follow, and *done is false. kVarOverflow when
// variable memory is full (stack and variable unchanged); kStackOverflowVar,
// kDataOverflowVar (raised naming the variable), kIllegal.
[[nodiscard]] int AppendToVariable(EngineContext* ctx, int32_t slot, bool* done);
// Adds `delta` to every real element of a plain double variable. kUndefVar and
// kWrongVarType (raised naming the variable), kIllegal.
[[nodiscard]] int AddToVariable(EngineContext* ctx, int32_t slot, double delta);
// Makes the slot undefined; a bound global or persistent loses its value.
void ClearVarSlot(EngineContext* ctx, int32_t slot);
// Pushes logical true when the slot holds a value. kStackOverflow,
// kDataOverflow.
[[nodiscard]] int IsVarSlotDefined(EngineContext* ctx, int32_t slot);
// Binds the slot to the global (key -1) or persistent (key = function record)
// variable of the slot's name; a new one starts as the empty matrix.
// kVarOverflow, kIllegal, and the symbol pool's errors; on failure after the
// first step the slot is left undefined.
[[nodiscard]] int DeclareGlobalVar(EngineContext* ctx, int32_t slot, int32_t key);
// The owning frame's names (32 bytes each, NUL-padded) and slot count; null
// and 0 when no frame owns variables or its names are not kept.
void GetFrameVariableTable(const EngineContext* ctx, const char** names, int32_t* count);
// The same for the base frame (the command line's variables).
void GetBaseFrameVariableTable(const EngineContext* ctx, const char** names, int32_t* count);
// The names table and slot count of the variable that an assignment through
// a method is for, when the running code's frames have no names of their
// own (the frames that a library class's subsasgn and the indexed
// assignment of its parts run in): the deepest variable reference of the
// outermost such frame without slots designates a slot of the first frame
// outside them, when that one has names. False when there is none.
bool GetAssignedVariableSlot(const EngineContext* ctx, const char** names, int32_t* count,
                             int32_t* slot);
// The clear built-in over the top n text arguments (none: every slot).
// kWrongType, kBadContext for "-f" inside a user function.
[[nodiscard]] int ClearVariables(EngineContext* ctx, int32_t n);

// The extra word of a slot's value when it is a list kind (ListKind or an
// object's class), or a typed block (BlockClass); 0 otherwise.
int32_t GetSlotListKind(EngineContext* ctx, int32_t slot);
int32_t GetSlotBlockClass(EngineContext* ctx, int32_t slot);
// Object class of the operand at `depth` (a reference is followed to the part
// it designates); results 0..4 mean no object.
int32_t GetOperandObjectClass(EngineContext* ctx, int32_t depth);
// Block class of the operand at `depth` (the extra word of a plain value; for
// a reference, that of the designated typed block, else 0).
int32_t GetOperandBlockClass(EngineContext* ctx, int32_t depth);
// True when the operand at `depth` (or the part a reference designates) is a
// typed block of a library class.
bool IsLibraryClassOperand(EngineContext* ctx, int32_t depth);

// The clear (91) and isdefined (230) built-ins in the handler form; isdefined
// receives its slot operand as `nin`.
int ClearHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int IsDefinedHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
inline constexpr CoreHandlerRow kVariableSlotHandlerRows[] = {
    {kOpClear, ClearHandler, 0},       // clear
    {kOpIsdefined, IsDefinedHandler, 0},  // isdefined
};

}  // namespace qel
