// Objects and classes: the class names of values, the parent parts of an
// object, the methods an object's class and its ancestors offer, and the
// core built-ins class, isobject, isa, methods, inferiorto and superiorto.
#pragma once

#include <cstdint>

#include "engine/interp/opcode_table.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_services.h"
#include "engine/value/value_model.h"

namespace qel {

// True for a list-kind extra word that is a class id rather than one of the
// plain list kinds 0..4.
constexpr bool IsObjectClassId(int32_t extra) {
  return extra < kListPlain || extra > kListSequence;
}

// The class name of the top value ("double", "int8", "char", "struct", an
// object's class...) as text that is not NUL-terminated; false for a value
// sequence, which has none. The text stays valid until the symbol pool or
// the library list changes.
bool GetValueClassName(EngineContext* ctx, const char** name, int32_t* length);

// The part of an object (data `data`, `cells` cells, class `objectClass`)
// that belongs to `wantedClass`: its data's offset in cells from `data` and
// its cell count. The object's own class is found at offset 0; parent parts
// are searched depth first, in order. kUndefField when no part has that class,
// kWrongType for an object class of 0, kDataOverflow when the free data space
// cannot hold the walk (`data` must not lie in that free space).
[[nodiscard]] int FindAncestorObjectPart(EngineContext* ctx, const Cell* data, int32_t cells,
                                         int32_t objectClass, int32_t wantedClass,
                                         int32_t* offset, int32_t* partCells);

// The user function `method` (NUL-terminated) offered to an object of class
// `objectClass` with data `data` (`cells` cells) seen from library `scope`:
// a method of its class, else of its parent parts' classes, depth first.
// *record is -1 when there is none, else *methodClass is the class that
// defines it. kDataOverflow when the walk does not fit the free data space.
[[nodiscard]] int FindObjectMethod(EngineContext* ctx, const char* method, int32_t objectClass,
                                   const Cell* data, int32_t cells, int32_t scope,
                                   int32_t* record, int32_t* methodClass);

// The data and cell count of the object at `depth`, following a variable
// reference to the value it designates; false when that is no object.
bool GetObjectOperand(EngineContext* ctx, int32_t depth, int32_t* objectClass, Cell** data,
                      int32_t* cells);

// The core built-ins, in the handler form.
int ClassHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int IsObjectHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int IsaHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
int MethodsHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);
// Selector 1: superiorto, 0: inferiorto.
int ClassPrecedenceHandler(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout);

inline constexpr CoreHandlerRow kObjectHandlerRows[] = {
    {kOpClass, ClassHandler, 0},            // class
    {kOpIsobject, IsObjectHandler, 0},         // isobject
    {kOpIsa, IsaHandler, 0},              // isa
    {kOpMethods, MethodsHandler, 0},          // methods
    {kOpInferiorto, ClassPrecedenceHandler, 0},  // inferiorto
    {kOpSuperiorto, ClassPrecedenceHandler, 1},  // superiorto
};

}  // namespace qel
