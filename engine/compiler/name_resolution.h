// What a name means at compile time (local variable, anonymous-function
// parameter, "+genericFun" hook, user function, index keyword, library
// function, core built-in, library class method), how calls are emitted
// with their output counts and named arguments, and the "@" forms:
// function references and anonymous functions.
#pragma once

#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

// A "+genericFun" hook: offered every name that is not a variable or a
// parameter; returns 0 to take it (the name is then passed to the hook's
// record as its first argument).
using GenericFunHook = int (*)(EngineContext* ctx, const char* name, int32_t length,
                               int32_t library, int32_t, int32_t, int32_t, uintptr_t selector);
inline constexpr char kGenericFunHookName[] = "+genericFun";

// The user function named by the longest identifier prefix of `name`
// (within maxLength) visible from `library`: that library's records first,
// then with `useList` the libraries of its use list from the last entry to
// the first. `className` (within maxClassLength) selects methods of a class;
// without it only plain functions and constructors match, and a negative
// maxClassLength accepts any class. Private functions are seen from their
// own library only, unless the context allows private access. Returns the
// record index (its class symbol in *classSymbol when given) or -1.
int32_t FindUserFunction(const EngineContext* ctx, const char* name, int32_t maxLength,
                         const char* className, int32_t maxClassLength, int32_t library,
                         bool useList, int32_t* classSymbol = nullptr);

}  // namespace qel
