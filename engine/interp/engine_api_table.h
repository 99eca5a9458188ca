// The engine API table: the 123 operations, in a fixed slot order, through
// which library code compiled apart from the engine calls it. Every context
// points at the one static instance; the slot order is part of the
// interface and never changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/interp/abort_polling.h"
#include "engine/interp/calls.h"
#include "engine/interp/errors.h"
#include "engine/interp/interpreter.h"
#include "engine/value/arg_check.h"
#include "engine/value/call_frames.h"
#include "engine/value/engine_context.h"
#include "engine/value/engine_instance.h"
#include "engine/value/engine_services.h"
#include "engine/value/host_interface.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/named_args.h"
#include "engine/value/numeric_array.h"
#include "engine/value/raw_blocks.h"
#include "engine/value/saved_value.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {

// Forms of the operations whose slots this header types itself.
using GetFunctionInfoFn = int (*)(EngineContext* ctx, const char* name, const char* className,
                                  int32_t library, bool useList, int32_t* nin, int32_t* nout,
                                  bool* takesVarargin, bool* givesVarargout);
using CallFunctionArgFn = int (*)(EngineContext* ctx, int32_t depth, int32_t nin, int32_t nout,
                                  bool continuation);
using PrepareFunctionCallFn = int (*)(EngineContext* ctx, const char* name, int32_t library,
                                      int32_t nin, int32_t nout, bool userFunctionsOnly,
                                      bool builtinsOnly, bool saveCallerPosition);
using CompileStringInCallerScopeFn = int (*)(EngineContext* ctx, const char* text, int32_t length,
                                             int32_t* values);
using IsSafeExpressionCodeFn = bool (*)(EngineContext* ctx);
using LeaveStringFrameFn = int (*)(EngineContext* ctx);

// Code compiled against this struct holds byte offsets into it, so a field's place is its
// contract: with 8-byte pointers getFunctionInfo is read at byte 8 and exportArgsForExtension at
// byte 976. A field inserted in the middle would shift the later ones, and library code already
// built would then call the wrong function.
struct EngineApiTable {
  // Lookups, calls and the interpreter.
  decltype(&GetEngineVersionText) getEngineVersionText;                // 0
  // Typed by an alias, so this header does not need the function's own declaration. The alias
  // meets the real function in the table's initializer in engine_api_table.cpp, and a parameter
  // list that differs fails to compile there.
  GetFunctionInfoFn getFunctionInfo;                                   // 1
  // A call through a slot must spell out its arguments in full, since default arguments are not
  // part of a function pointer type. Here that means all five, continuation included.
  CallFunctionArgFn callFunctionArg;                                   // 2
  // decltype(&F) needs exactly one function of that name. If the engine function gained an
  // overload, the expression would be ambiguous and this line would stop compiling; the slot would
  // then need an alias such as those above.
  decltype(&FindLibraryFunctionRecord) findLibraryFunctionRecord;      // 3
  // The operand of decltype is not evaluated, so naming the engine function here takes no address.
  // Library code can include this struct and call through it without linking against the engine
  // functions it names.
  decltype(&GetLibraryRecordByIndex) getLibraryRecordByIndex;          // 4
  decltype(&CallLibraryFunctionByPointer) callLibraryFunctionByPointer;  // 5
  // The alias ends in three adjacent bool parameters: userFunctionsOnly, builtinsOnly,
  // saveCallerPosition. Exchanging two of them at a call site still compiles, so their order has
  // to be checked by eye.
  PrepareFunctionCallFn prepareFunctionCall;                           // 6
  // text comes with an explicit length. values is a pointer the callee can write through, separate
  // from the int result.
  CompileStringInCallerScopeFn compileStringInCallerScope;             // 7
  // Of the six operations typed by an alias this is the one that returns bool; the other five
  // return int. Its result is a yes or no answer and must not be handled as an error code.
  IsSafeExpressionCodeFn isSafeExpressionCode;                         // 8
  // The last slot typed by an alias. From slot 10 on, the types come from the engine functions'
  // declarations or from EngineServices.
  LeaveStringFrameFn leaveStringFrame;                                 // 9
  decltype(&ClearErrorState) clearErrorState;                          // 10
  decltype(&RunBytecode) runBytecode;                                  // 11
  decltype(&RaiseErrorById) raiseErrorById;                            // 12
  // Frames and abort polling.
  decltype(&IsInUserFunction) isInUserFunction;                        // 13
  decltype(&PollAbort) pollAbort;                                      // 14
  decltype(&GetDescriptorStackTop) getDescriptorStackTop;              // 15
  decltype(&UnwindFrames) unwindFrames;                                // 16
  decltype(&GetCodePosition) getCodePosition;                          // 17
  decltype(&SetCodePosition) setCodePosition;                          // 18
  // Argument checks and pushes.
  decltype(&CheckArgTypes) checkArgTypes;                              // 19
  decltype(&PushRealScalar) pushRealScalar;                            // 20
  decltype(&PushInfinity) pushInfinity;                                // 21
  decltype(&PushNaN) pushNaN;                                          // 22
  decltype(&PushLogicalScalar) pushLogicalScalar;                      // 23
  decltype(&PushComplexScalar) pushComplexScalar;                      // 24
  decltype(&PushEmptyMatrix) pushEmptyMatrix;                          // 25
  decltype(&PushUndefinedValue) pushUndefinedValue;                    // 26
  decltype(&PushNamedArgMarker) pushNamedArgMarker;                    // 27
  decltype(&PushTokenValue) pushTokenValue;                            // 28
  decltype(&GetTokenValueArg) getTokenValueArg;                        // 29
  decltype(&PushNewMatrix) pushNewMatrix;                              // 30
  // Numeric arrays.
  decltype(&PushNdDoubleArray) pushNdDoubleArray;                      // 31
  // The numbering runs through the whole struct and does not restart in a group: the numeric
  // arrays begin at 31 because slots 0 to 30 lie before them.
  decltype(&PushNdSingleArray) pushNdSingleArray;                      // 32
  decltype(&PushIntegerArray) pushIntegerArray;                        // 33
  decltype(&PushCharArray) pushCharArray;                              // 34
  decltype(&PushCharRow) pushCharRow;                                  // 35
  decltype(&PushLogicalArray) pushLogicalArray;                        // 36
  // Scalar and matrix readers.
  decltype(&PopDoubleMatrix) popDoubleMatrix;                          // 37
  decltype(&PopRealScalar) popRealScalar;                              // 38
  decltype(&PopComplexScalar) popComplexScalar;                        // 39
  decltype(&GetIntScalarArg) getIntScalarArg;                          // 40
  decltype(&PopIntScalar) popIntScalar;                                // 41
  decltype(&PopBoolScalar) popBoolScalar;                              // 42
  decltype(&PopTruthValue) popTruthValue;                              // 43
  decltype(&GetRealMatrix) getRealMatrix;                              // 44
  decltype(&GetRealScalarArg) getRealScalarArg;                        // 45
  decltype(&GetBoolScalarArg) getBoolScalarArg;                        // 46
  // Array readers and class conversion.
  decltype(&GetArgDims) getArgDims;                                    // 47
  decltype(&GetDoubleArray) getDoubleArray;                            // 48
  // Each field is named after its function with the first letter in lower case. Keep to this when
  // adding one: where two functions share a signature, the compiler accepts either in either slot,
  // and the matching names in the initializer are what shows a mix-up.
  decltype(&GetSingleArray) getSingleArray;                            // 49
  decltype(&GetIntBlock) getIntBlock;                                  // 50
  decltype(&ConvertArgsToCommonClass) convertArgsToCommonClass;        // 51
  decltype(&GetElementwiseOperands) getElementwiseOperands;            // 52
  decltype(&DropImaginaryPart) dropImaginaryPart;                      // 53
  decltype(&MakeTopComplex) makeTopComplex;                            // 54
  decltype(&IsCharArg) isCharArg;                                      // 55
  decltype(&IsLogicalArg) isLogicalArg;                                // 56
  decltype(&ConvertArgToFloatClass) convertArgToFloatClass;            // 57
  decltype(&ConvertArgToIntegerClass) convertArgToIntegerClass;        // 58
  decltype(&ConvertArgToLogical) convertArgToLogical;                  // 59
  // Text values.
  decltype(&PushByteString) pushByteString;                            // 60
  decltype(&PushWideString) pushWideString;                            // 61
  decltype(&PushByteTextBuffer) pushByteTextBuffer;                    // 62
  decltype(&FinishByteTextBuffer) finishByteTextBuffer;                // 63
  decltype(&PushWideTextBuffer) pushWideTextBuffer;                    // 64
  decltype(&FinishWideTextBuffer) finishWideTextBuffer;                // 65
  decltype(&PushUtf8TextBuffer) pushUtf8TextBuffer;                    // 66
  decltype(&FinishUtf8TextBuffer) finishUtf8TextBuffer;                // 67
  decltype(&PushUtf8Text) pushUtf8Text;                                // 68
  decltype(&PopStringToBuffer) popStringToBuffer;                      // 69
  decltype(&GetStringArgToBuffer) getStringArgToBuffer;                // 70
  decltype(&GetStringArg) getStringArg;                                // 71
  decltype(&ConvertStringArgToBytes) convertStringArgToBytes;          // 72
  // Stack space and reordering.
  decltype(&ReserveScratchCells) reserveScratchCells;                  // 73
  // The number at the end of the line is a reading aid. What the compiler enforces is the
  // assertion for the same field further down, so both have to be kept in step.
  decltype(&GetFreeDataSpace) getFreeDataSpace;                        // 74
  decltype(&DropValues) dropValues;                                    // 75
  decltype(&RollValues) rollValues;                                    // 76
  decltype(&ReverseTopValues) reverseTopValues;                        // 77
  decltype(&CopyValuesToTop) copyValuesToTop;                          // 78
  decltype(&TransposeTopValue) transposeTopValue;                      // 79
  // Lists, structures and cells.
  decltype(&PackValuesIntoList) packValuesIntoList;                    // 80
  decltype(&PushEmptyList) pushEmptyList;                              // 81
  decltype(&PushEmptyStruct) pushEmptyStruct;                          // 82
  decltype(&GetListElements) getListElements;                          // 83
  decltype(&PushEmptyCellArray) pushEmptyCellArray;                    // 84
  decltype(&ReshapeTopValue) reshapeTopValue;                          // 85
  decltype(&SetListDims) setListDims;                                  // 86
  decltype(&ListOfStructsToStructArray) listOfStructsToStructArray;    // 87
  decltype(&IsListOrCellArg) isListOrCellArg;                          // 88
  decltype(&IsStructArg) isStructArg;                                  // 89
  decltype(&IsObjectArg) isObjectArg;                                  // 90
  decltype(&GetCellArrayDims) getCellArrayDims;                        // 91
  decltype(&PushListElement) pushListElement;                          // 92
  decltype(&PushStructFieldByName) pushStructFieldByName;              // 93
  decltype(&ExpandTopList) expandTopList;                              // 94
  decltype(&GetStructFieldName) getStructFieldName;                    // 95
  // Named arguments and saved values.
  decltype(&HasNamedArgs) hasNamedArgs;                                // 96
  decltype(&FindNamedArg) findNamedArg;                                // 97
  decltype(&TakeNamedRealArg) takeNamedRealArg;                        // 98
  decltype(&TakeNamedIntArg) takeNamedIntArg;                          // 99
  decltype(&GetValueSaveSize) getValueSaveSize;                        // 100
  decltype(&SaveValue) saveValue;                                      // 101
  decltype(&PushSavedValue) pushSavedValue;                            // 102
  // Option lists (served by the core library through the services record).
  decltype(EngineServices::createOptionStruct) createOptionStruct;          // 103
  // There is no & in this group because the services member is itself a function pointer, and
  // decltype of its name gives that pointer type. With & the result would be a pointer to member,
  // which the forwarder in engine_api_table.cpp could not initialize.
  decltype(EngineServices::collectOptionArguments) collectOptionArguments;  // 104
  // A changed member type in EngineServices changes this slot's signature too, while its position
  // stays the same. The assertions below still pass then, yet library code built before the change
  // would go on calling with the old parameters.
  decltype(EngineServices::pushOptionValue) pushOptionValue;                // 105
  decltype(EngineServices::takeScalarOptionValue) takeScalarOptionValue;    // 106
  decltype(EngineServices::getNumericOption) getNumericOption;              // 107
  decltype(EngineServices::getLogicalOption) getLogicalOption;              // 108
  // Descriptors (served by the stream layer through the services record).
  decltype(EngineServices::fdWrite) fdWrite;                           // 109
  // The order of the members in EngineServices does not matter to this table, because the
  // forwarders reach them by name. Only the order of the fields in this struct fixes the slot
  // numbers.
  decltype(EngineServices::fdWriteNumber) fdWriteNumber;               // 110
  decltype(EngineServices::fdWriteNewline) fdWriteNewline;             // 111
  decltype(EngineServices::fdSetBuffering) fdSetBuffering;             // 112
  decltype(EngineServices::fdIoControl) fdIoControl;                   // 113
  decltype(EngineServices::fdRead) fdRead;                             // 114
  // Ends the thirteen slots, 103 to 115, that go through the services record. A call to one of
  // them takes two indirect calls, first to the forwarder and then to the installed service.
  decltype(EngineServices::allocateFd) allocateFd;                     // 115
  // Library objects, hooks and extension calls.
  decltype(&PushLibraryObject) pushLibraryObject;                      // 116
  decltype(&GetLibraryObjectArg) getLibraryObjectArg;                  // 117
  decltype(&CallHookByKey) callHookByKey;                              // 118
  decltype(&GetNamedDataBlock) getNamedDataBlock;                      // 119
  decltype(&GetExtensionCallRecord) getExtensionCallRecord;            // 120
  decltype(&GetExportedArgsSize) getExportedArgsSize;                  // 121
  // A new operation goes after this field, so that the existing offsets stay as they are. It also
  // needs a higher kEngineApiSlotCount, an assertion below and an entry in the initializer. The
  // struct has no size field, so library code that uses an added slot needs an engine whose table
  // already contains it.
  decltype(&ExportArgsForExtension) exportArgsForExtension;            // 122
};

// One more than the highest slot number, since slots count from 0: 122 + 1 = 123. It is written by
// hand so that the size check compares two independent figures; a count derived from sizeof would
// make that check pass whatever the struct held.
inline constexpr int kEngineApiSlotCount = 123;

// Slot number of a field, from its byte offset.
constexpr size_t ApiSlotOf(size_t offset) { return offset / sizeof(void (*)()); }

// With 8-byte function pointers the struct must take 123 * 8 = 984 bytes. A field added without
// raising the count makes it 992 and stops the build, and so does a member wider than one pointer.
static_assert(sizeof(EngineApiTable) == kEngineApiSlotCount * sizeof(void (*)()),
              "one pointer per slot, no padding");
// From here on each field is tied by name to its number. The size check alone would miss two
// fields changing places, as the total stays the same. offsetof is meant for standard-layout
// types, so the struct should gain no virtual functions and no mix of public and private data.
static_assert(ApiSlotOf(offsetof(EngineApiTable, getEngineVersionText)) == 0);
// With 8-byte pointers this field lies at offset 8, and 8 / 8 = 1. With 4-byte pointers it lies at
// offset 4, and 4 / 4 = 1, so the same assertions hold for 32-bit and 64-bit builds.
static_assert(ApiSlotOf(offsetof(EngineApiTable, getFunctionInfo)) == 1);
// The division drops the remainder: with 8-byte pointers an offset of 20 would give 2 just as 16
// does. These lines therefore rely on the size check above to rule out gaps between the fields.
static_assert(ApiSlotOf(offsetof(EngineApiTable, callFunctionArg)) == 2);
static_assert(ApiSlotOf(offsetof(EngineApiTable, findLibraryFunctionRecord)) == 3);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getLibraryRecordByIndex)) == 4);
static_assert(ApiSlotOf(offsetof(EngineApiTable, callLibraryFunctionByPointer)) == 5);
static_assert(ApiSlotOf(offsetof(EngineApiTable, prepareFunctionCall)) == 6);
static_assert(ApiSlotOf(offsetof(EngineApiTable, compileStringInCallerScope)) == 7);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isSafeExpressionCode)) == 8);
static_assert(ApiSlotOf(offsetof(EngineApiTable, leaveStringFrame)) == 9);
static_assert(ApiSlotOf(offsetof(EngineApiTable, clearErrorState)) == 10);
static_assert(ApiSlotOf(offsetof(EngineApiTable, runBytecode)) == 11);
static_assert(ApiSlotOf(offsetof(EngineApiTable, raiseErrorById)) == 12);
// If a field were inserted just before this one, the assertions for 0 to 12 would still pass and
// the ones from 13 on would fail. The first failing line thus shows where the order was broken.
static_assert(ApiSlotOf(offsetof(EngineApiTable, isInUserFunction)) == 13);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pollAbort)) == 14);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getDescriptorStackTop)) == 15);
static_assert(ApiSlotOf(offsetof(EngineApiTable, unwindFrames)) == 16);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getCodePosition)) == 17);
static_assert(ApiSlotOf(offsetof(EngineApiTable, setCodePosition)) == 18);
// Exchanging two neighbours moves only those two. With checkArgTypes and pushRealScalar swapped,
// their 8-byte offsets would be 160 and 152, giving 20 and 19, so exactly their two assertions
// would fail.
static_assert(ApiSlotOf(offsetof(EngineApiTable, checkArgTypes)) == 19);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushRealScalar)) == 20);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushInfinity)) == 21);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushNaN)) == 22);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushLogicalScalar)) == 23);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushComplexScalar)) == 24);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushEmptyMatrix)) == 25);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushUndefinedValue)) == 26);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushNamedArgMarker)) == 27);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushTokenValue)) == 28);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getTokenValueArg)) == 29);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushNewMatrix)) == 30);
// Only the position is checked, not the signature. PushNdDoubleArray could take other parameters
// and its slot would still be 31, so a change of parameters has to be weighed separately for
// library code already built.
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushNdDoubleArray)) == 31);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushNdSingleArray)) == 32);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushIntegerArray)) == 33);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushCharArray)) == 34);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushCharRow)) == 35);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushLogicalArray)) == 36);
// A field cannot simply be taken out: without popDoubleMatrix, popRealScalar would slide down from
// 38 to 37, and the later ones with it. An operation no longer wanted has to leave a pointer in
// its slot.
static_assert(ApiSlotOf(offsetof(EngineApiTable, popDoubleMatrix)) == 37);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popRealScalar)) == 38);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popComplexScalar)) == 39);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getIntScalarArg)) == 40);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popIntScalar)) == 41);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popBoolScalar)) == 42);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popTruthValue)) == 43);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getRealMatrix)) == 44);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getRealScalarArg)) == 45);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getBoolScalarArg)) == 46);
// Renaming a field breaks its line here and its entry in the initializer until both follow. The
// offset does not depend on the name, so library code already built is not affected by a
// consistent rename.
static_assert(ApiSlotOf(offsetof(EngineApiTable, getArgDims)) == 47);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getDoubleArray)) == 48);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getSingleArray)) == 49);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getIntBlock)) == 50);
static_assert(ApiSlotOf(offsetof(EngineApiTable, convertArgsToCommonClass)) == 51);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getElementwiseOperands)) == 52);
static_assert(ApiSlotOf(offsetof(EngineApiTable, dropImaginaryPart)) == 53);
static_assert(ApiSlotOf(offsetof(EngineApiTable, makeTopComplex)) == 54);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isCharArg)) == 55);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isLogicalArg)) == 56);
static_assert(ApiSlotOf(offsetof(EngineApiTable, convertArgToFloatClass)) == 57);
static_assert(ApiSlotOf(offsetof(EngineApiTable, convertArgToIntegerClass)) == 58);
static_assert(ApiSlotOf(offsetof(EngineApiTable, convertArgToLogical)) == 59);
// The group comments inside the struct have no effect on the layout. The first text slot follows
// slot 59 directly, at byte 60 * 8 = 480 with 8-byte pointers.
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushByteString)) == 60);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushWideString)) == 61);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushByteTextBuffer)) == 62);
static_assert(ApiSlotOf(offsetof(EngineApiTable, finishByteTextBuffer)) == 63);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushWideTextBuffer)) == 64);
static_assert(ApiSlotOf(offsetof(EngineApiTable, finishWideTextBuffer)) == 65);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushUtf8TextBuffer)) == 66);
static_assert(ApiSlotOf(offsetof(EngineApiTable, finishUtf8TextBuffer)) == 67);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushUtf8Text)) == 68);
static_assert(ApiSlotOf(offsetof(EngineApiTable, popStringToBuffer)) == 69);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getStringArgToBuffer)) == 70);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getStringArg)) == 71);
static_assert(ApiSlotOf(offsetof(EngineApiTable, convertStringArgToBytes)) == 72);
// The assertions cost nothing at run time and are evaluated in each source file that includes this
// header. Library code built with a layout other than one pointer per slot fails to compile,
// instead of calling the wrong operation later.
static_assert(ApiSlotOf(offsetof(EngineApiTable, reserveScratchCells)) == 73);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getFreeDataSpace)) == 74);
static_assert(ApiSlotOf(offsetof(EngineApiTable, dropValues)) == 75);
static_assert(ApiSlotOf(offsetof(EngineApiTable, rollValues)) == 76);
static_assert(ApiSlotOf(offsetof(EngineApiTable, reverseTopValues)) == 77);
static_assert(ApiSlotOf(offsetof(EngineApiTable, copyValuesToTop)) == 78);
static_assert(ApiSlotOf(offsetof(EngineApiTable, transposeTopValue)) == 79);
// Two different fields cannot both pass with the same number, because their offsets differ by at
// least one pointer. A number used twice, for instance after merging two additions, is therefore
// caught.
static_assert(ApiSlotOf(offsetof(EngineApiTable, packValuesIntoList)) == 80);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushEmptyList)) == 81);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushEmptyStruct)) == 82);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getListElements)) == 83);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushEmptyCellArray)) == 84);
static_assert(ApiSlotOf(offsetof(EngineApiTable, reshapeTopValue)) == 85);
static_assert(ApiSlotOf(offsetof(EngineApiTable, setListDims)) == 86);
static_assert(ApiSlotOf(offsetof(EngineApiTable, listOfStructsToStructArray)) == 87);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isListOrCellArg)) == 88);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isStructArg)) == 89);
static_assert(ApiSlotOf(offsetof(EngineApiTable, isObjectArg)) == 90);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getCellArrayDims)) == 91);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushListElement)) == 92);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushStructFieldByName)) == 93);
static_assert(ApiSlotOf(offsetof(EngineApiTable, expandTopList)) == 94);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getStructFieldName)) == 95);
static_assert(ApiSlotOf(offsetof(EngineApiTable, hasNamedArgs)) == 96);
static_assert(ApiSlotOf(offsetof(EngineApiTable, findNamedArg)) == 97);
static_assert(ApiSlotOf(offsetof(EngineApiTable, takeNamedRealArg)) == 98);
static_assert(ApiSlotOf(offsetof(EngineApiTable, takeNamedIntArg)) == 99);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getValueSaveSize)) == 100);
static_assert(ApiSlotOf(offsetof(EngineApiTable, saveValue)) == 101);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushSavedValue)) == 102);
// What is checked for the option and descriptor slots is the place of the pointer in this struct,
// not the place of the member in EngineServices that gives its type.
static_assert(ApiSlotOf(offsetof(EngineApiTable, createOptionStruct)) == 103);
static_assert(ApiSlotOf(offsetof(EngineApiTable, collectOptionArguments)) == 104);
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushOptionValue)) == 105);
static_assert(ApiSlotOf(offsetof(EngineApiTable, takeScalarOptionValue)) == 106);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getNumericOption)) == 107);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getLogicalOption)) == 108);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdWrite)) == 109);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdWriteNumber)) == 110);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdWriteNewline)) == 111);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdSetBuffering)) == 112);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdIoControl)) == 113);
static_assert(ApiSlotOf(offsetof(EngineApiTable, fdRead)) == 114);
static_assert(ApiSlotOf(offsetof(EngineApiTable, allocateFd)) == 115);
// After the slots served through the services record, the entries point straight at engine
// functions again. With 8-byte pointers this one lies at 116 * 8 = 928.
static_assert(ApiSlotOf(offsetof(EngineApiTable, pushLibraryObject)) == 116);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getLibraryObjectArg)) == 117);
static_assert(ApiSlotOf(offsetof(EngineApiTable, callHookByKey)) == 118);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getNamedDataBlock)) == 119);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getExtensionCallRecord)) == 120);
static_assert(ApiSlotOf(offsetof(EngineApiTable, getExportedArgsSize)) == 121);
// Closes the range: 122 * 8 = 976, and one more 8-byte pointer gives the 984 bytes checked above.
// A slot added later takes its own line after this one, with number 123 once the count is 124.
static_assert(ApiSlotOf(offsetof(EngineApiTable, exportArgsForExtension)) == 122);

}  // namespace qel
