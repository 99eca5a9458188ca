// The "!quaternion" section: the records of the quaternion library, in the
// order that fixes their global record indexes. Class key 1 marks methods of
// the quaternion class (reached through the engine's dispatch on a
// quaternion operand), -1 plain functions; both give the library's class id
// to the arrays they make.
#pragma once

#include <cstddef>

#include "engine/value/library_table_builder.h"
#include "lib/numeric/quaternion_array.h"
#include "lib/numeric/quaternion_ops.h"
#include "lib/numeric/quaternion_shape.h"

namespace qel {

// Binds the names of the quaternion built-ins to the functions that carry them out, with the
// argument and result counts each one accepts. Many names share one function and are told apart by
// the selector stored in their record, so a selector has meaning only together with its function:
// 'e' is exp for QuaternionElementFunction, eq for QuaternionCompare and numel for
// QuaternionShapeCount. Method, Function and DumpHookRecord build the entries, and the table lists
// them behind the section header. Inserting, removing or moving an entry shifts the indexes of
// those after it, and kQuaternionSectionRecordCount has to match the number of entries without the
// header.
inline constexpr int32_t kQuaternionMethod = 1;     // class key of the methods
// Used for quaternion, isquaternion and rpy2q. Dispatch on a quaternion operand would not reach
// them when they are called with plain doubles, as in building a quaternion from its components or
// testing a value that is not one.
inline constexpr int32_t kQuaternionFunction = -1;  // class key of the plain functions
// Bracket rows of any length ([q1 q2 q3]) reach horzcat and vertcat with all
// their elements at once.
static_assert(kLibraryNoLimit == 64, "cat takes up to 64 arguments, and any number beyond");

namespace quaternion_records {

// The four counts are the least and greatest number of arguments, then of results: size is entered
// as 1, 2, 1, 2 and disp, which returns nothing, as 1, 1, 0, 0. The selector can be left out when
// a function serves one name only, as for plus or qslerp. Selectors are case-sensitive:
// QuaternionMultiply gets 't' for times and 'T' for mtimes. Being consteval, the call needs
// constant arguments, so an entry cannot depend on run-time data.
consteval LibraryFunctionRecord Method(const char* name, LibraryFunction fn, uint8_t ninMin,
                                       uint8_t ninMax, uint8_t noutMin, uint8_t noutMax,
                                       uintptr_t selector = 0) {
  return FunctionRecordOf(name, fn, ninMin, ninMax, noutMin, noutMax, selector, kQuaternionMethod);
}
// Takes no result counts and no selector: the record is fixed at exactly one result and selector
// 0. A plain function that needs other values has to be entered through FunctionRecordOf directly
// or through a wider helper.
consteval LibraryFunctionRecord Function(const char* name, LibraryFunction fn, uint8_t ninMin,
                                         uint8_t ninMax) {
  return FunctionRecordOf(name, fn, ninMin, ninMax, 1, 1, 0, kQuaternionFunction);
}
// The record of the source dump hook, whose function has the hook's form.
inline LibraryFunctionRecord DumpHookRecord() {
  // The record is first made with a null function, because QuaternionDumpHook takes a buffer, its
  // capacity and a count to fill in instead of nargin and nargout, and so does not match
  // LibraryFunction. The method key ties the hook to the quaternion class.
  LibraryFunctionRecord r = FunctionRecordOf("+dump", nullptr, 0, 0, 0, 0, 0, kQuaternionMethod);
  // The hook must be stored through HookFunction, and whoever calls this entry has to use the
  // hook's parameter list, not that of a built-in. Without this assignment the entry would keep
  // its null function.
  r.function = HookFunction(&QuaternionDumpHook);
  return r;
}

}  // namespace quaternion_records

// The section: its header, then quaternion, the rest in alphabetical order
// (q2str where char would sort), then the dump hook.
inline const LibraryFunctionRecord kQuaternionLibraryRecords[] = {
    SectionRecord("!quaternion"),
    quaternion_records::Function("quaternion", QuaternionBuiltin, 0, 4),
    quaternion_records::Method("abs", QuaternionNorm, 1, 1, 1, 1, 'a'),
    quaternion_records::Method("beginning", QuaternionIndexBound, 3, 3, 1, 1, 'b'),
    quaternion_records::Method("cat", QuaternionConcatenate, 1, kLibraryNoLimit, 1, 1, 'c'),
    quaternion_records::Method("q2str", QuaternionDisplay, 1, 1, 1, 1, 's'),
    quaternion_records::Method("conj", QuaternionElementFunction, 1, 1, 1, 1, 'c'),
    quaternion_records::Method("cos", QuaternionElementFunction, 1, 1, 1, 1, 'C'),
    quaternion_records::Method("ctranspose", QuaternionPlaneWise, 1, 1, 1, 1, 'T'),
    quaternion_records::Method("cumsum", QuaternionPlaneWise, 1, 2, 1, 1, 'U'),
    quaternion_records::Method("diff", QuaternionPlaneWise, 1, 3, 1, 1, 'd'),
    quaternion_records::Method("disp", QuaternionDisplay, 1, 1, 0, 0, 'd'),
    quaternion_records::Method("double", QuaternionDouble, 1, 1, 1, 1),
    quaternion_records::Method("end", QuaternionIndexBound, 3, 3, 1, 1, 'e'),
    quaternion_records::Method("eq", QuaternionCompare, 2, 2, 1, 1, 'e'),
    quaternion_records::Method("exp", QuaternionElementFunction, 1, 1, 1, 1, 'e'),
    quaternion_records::Method("flipdim", QuaternionPlaneWise, 2, 2, 1, 1, 'F'),
    quaternion_records::Method("fliplr", QuaternionPlaneWise, 1, 1, 1, 1, 'g'),
    quaternion_records::Method("flipud", QuaternionPlaneWise, 1, 1, 1, 1, 'f'),
    quaternion_records::Method("horzcat", QuaternionConcatenate, 2, kLibraryNoLimit, 1, 1, 'h'),
    quaternion_records::Method("ipermute", QuaternionPlaneWise, 2, 2, 1, 1, 'P'),
    quaternion_records::Method("isempty", QuaternionIsEmpty, 1, 1, 1, 1),
    quaternion_records::Function("isquaternion", IsQuaternionBuiltin, 1, 1),
    quaternion_records::Method("ldivide", QuaternionMultiply, 2, 2, 1, 1, 'l'),
    quaternion_records::Method("length", QuaternionShapeCount, 1, 1, 1, 1, 'l'),
    quaternion_records::Method("log", QuaternionElementFunction, 1, 1, 1, 1, 'l'),
    quaternion_records::Method("mean", QuaternionPlaneWise, 1, 2, 1, 1, 'm'),
    quaternion_records::Method("minus", QuaternionMinus, 2, 2, 1, 1),
    quaternion_records::Method("mldivide", QuaternionMultiply, 2, 2, 1, 1, 'L'),
    quaternion_records::Method("mpower", QuaternionPower, 2, 2, 1, 1, 'm'),
    quaternion_records::Method("mrdivide", QuaternionMultiply, 2, 2, 1, 1, 'R'),
    quaternion_records::Method("mtimes", QuaternionMultiply, 2, 2, 1, 1, 'T'),
    quaternion_records::Method("ndims", QuaternionShapeCount, 1, 1, 1, 1, 'd'),
    quaternion_records::Method("ne", QuaternionCompare, 2, 2, 1, 1, 'n'),
    quaternion_records::Method("numel", QuaternionShapeCount, 1, 1, 1, 1, 'e'),
    quaternion_records::Method("permute", QuaternionPlaneWise, 2, 2, 1, 1, 'p'),
    quaternion_records::Method("plus", QuaternionPlus, 2, 2, 1, 1),
    quaternion_records::Method("power", QuaternionPower, 2, 2, 1, 1, 'p'),
    quaternion_records::Method("q2mat", QuaternionToMatrix, 1, 1, 1, 1),
    quaternion_records::Method("q2rpy", QuaternionToRpy, 1, 1, 1, 3),
    quaternion_records::Method("qimag", QuaternionElementFunction, 1, 1, 1, 1, 'i'),
    quaternion_records::Method("qinv", QuaternionElementFunction, 1, 1, 1, 1, 'v'),
    quaternion_records::Method("qnorm", QuaternionNorm, 1, 1, 1, 1, 'n'),
    quaternion_records::Method("qslerp", QuaternionSlerp, 3, 3, 1, 1),
    quaternion_records::Method("rdivide", QuaternionMultiply, 2, 2, 1, 1, 'r'),
    quaternion_records::Method("real", QuaternionNorm, 1, 1, 1, 1, 'r'),
    quaternion_records::Method("repmat", QuaternionPlaneWise, 2, 3, 1, 1, 'R'),
    quaternion_records::Method("reshape", QuaternionPlaneWise, 1, 17, 1, 1, 'r'),
    quaternion_records::Method("rot90", QuaternionPlaneWise, 1, 2, 1, 1, '9'),
    quaternion_records::Function("rpy2q", RpyToQuaternion, 3, 3),
    quaternion_records::Method("sign", QuaternionElementFunction, 1, 1, 1, 1, 's'),
    quaternion_records::Method("sin", QuaternionElementFunction, 1, 1, 1, 1, 'S'),
    quaternion_records::Method("size", QuaternionSize, 1, 2, 1, 2),
    quaternion_records::Method("sqrt", QuaternionElementFunction, 1, 1, 1, 1, 'q'),
    quaternion_records::Method("squeeze", QuaternionPlaneWise, 1, 1, 1, 1, 's'),
    quaternion_records::Method("subsasgn", QuaternionSubsasgn, 3, 3, 1, 1),
    quaternion_records::Method("subsref", QuaternionSubsref, 2, 2, 1, 1),
    quaternion_records::Method("sum", QuaternionPlaneWise, 1, 2, 1, 1, 'u'),
    quaternion_records::Method("times", QuaternionMultiply, 2, 2, 1, 1, 't'),
    quaternion_records::Method("transpose", QuaternionPlaneWise, 1, 1, 1, 1, 't'),
    quaternion_records::Method("uminus", QuaternionUnaryMinus, 1, 1, 1, 1),
    quaternion_records::Method("uplus", QuaternionUnaryPlus, 1, 1, 1, 1),
    quaternion_records::Method("vertcat", QuaternionConcatenate, 2, kLibraryNoLimit, 1, 1, 'v'),
    quaternion_records::DumpHookRecord(),
};

// The section's records after its header.
inline constexpr size_t kQuaternionSectionRecordCount = 63;

}  // namespace qel
