// The static engine API table, with the forwarders to the services the host
// installs.
#include "engine/interp/engine_api_table.h"

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/function_lookup.h"
#include "engine/value/error_codes.h"

namespace qel {

namespace {

// Option lists and descriptors live in layers above the engine; library
// code reaches them through the services record of its instance.
int CreateOptionStruct(EngineContext* ctx, int32_t nin, const OptionSpec* table) {
  // The services record is looked up through ctx on each call, so one constant table can serve
  // contexts that carry different records. ctx->services and the member called must be set before
  // library code uses the slot. The result passes back unchanged.
  return ctx->services->createOptionStruct(ctx, nin, table);
}
// argc is handed on as the caller's own pointer, so a count the service writes there reaches the
// library code directly; no local copy is kept here.
int CollectOptionArguments(EngineContext* ctx, int32_t* argc, int32_t position,
                           const OptionSpec* table) {
  return ctx->services->collectOptionArguments(ctx, argc, position, table);
}
// The parameter list must match the services member, because the table slot takes its type from
// EngineServices and function pointers do not convert between parameter lists. A parameter changed
// in the record has to be changed here too, or the table below stops compiling.
int PushOptionValue(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table) {
  return ctx->services->pushOptionValue(ctx, depth, name, table);
}
// The default is handed to the service and not applied here. The forwarder writes nothing to value
// itself, so what value holds after a failing return is decided by the service.
int TakeScalarOptionValue(EngineContext* ctx, double defaultValue, double* value) {
  return ctx->services->takeScalarOptionValue(ctx, defaultValue, value);
}
// Differs from the logical form below only in the type of the default and of the result. Each
// needs its own slot, because a table entry has one fixed signature.
int GetNumericOption(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table,
                     double defaultValue, double* value) {
  return ctx->services->getNumericOption(ctx, depth, name, table, defaultValue, value);
}
int GetLogicalOption(EngineContext* ctx, int32_t depth, const char* name, const OptionSpec* table,
                     bool defaultValue, bool* value) {
  return ctx->services->getLogicalOption(ctx, depth, name, table, defaultValue, value);
}

// length travels beside the pointer, so this layer needs no terminator in bytes; a zero or
// negative length is passed on as it stands.
int FdWrite(EngineContext* ctx, int32_t fd, const void* bytes, int32_t length) {
  return ctx->services->fdWrite(ctx, fd, bytes, length);
}
int FdWriteNumber(EngineContext* ctx, int32_t fd, double value) {
  return ctx->services->fdWriteNumber(ctx, fd, value);
}
int FdWriteNewline(EngineContext* ctx, int32_t fd) {
  return ctx->services->fdWriteNewline(ctx, fd);
}
// mode goes through as a raw byte without a range check, so the service defines which values are
// valid.
int FdSetBuffering(EngineContext* ctx, int32_t fd, uint8_t mode) {
  return ctx->services->fdSetBuffering(ctx, fd, mode);
}
// Both outputs, the number and the flag, are passed on as pointers and not written here. Which of
// them is filled for a given request follows the service's rules.
int FdIoControl(EngineContext* ctx, int32_t fd, int32_t request, int32_t value, int32_t* outValue,
                bool* outFlag) {
  return ctx->services->fdIoControl(ctx, fd, request, value, outValue, outFlag);
}
// count is an output separate from the int result, so neither has to be folded into the other.
// buffer stays owned by the caller, and capacity travels with it unchanged.
int FdRead(EngineContext* ctx, int32_t fd, uint8_t* buffer, int32_t capacity, bool lineMode,
           int32_t* count) {
  return ctx->services->fdRead(ctx, fd, buffer, capacity, lineMode, count);
}
int32_t AllocateFd(EngineContext* ctx, int32_t count) {
  return ctx->services->allocateFd(ctx, count);
}

// Designated initializers must follow the declaration order of EngineApiTable, so an entry moved
// out of order does not compile. An entry left out is no language error: its slot becomes null,
// and the layout assertions in the header do not look at values. A new field therefore needs its
// line here as well. The option and descriptor entries name the forwarders above; the others name
// engine functions directly.
constexpr EngineApiTable kEngineApiTable = {
    .getEngineVersionText = GetEngineVersionText,
    .getFunctionInfo = GetFunctionInfo,
    .callFunctionArg = CallFunctionArg,
    .findLibraryFunctionRecord = FindLibraryFunctionRecord,
    .getLibraryRecordByIndex = GetLibraryRecordByIndex,
    .callLibraryFunctionByPointer = CallLibraryFunctionByPointer,
    .prepareFunctionCall = PrepareFunctionCall,
    .compileStringInCallerScope = CompileStringInCallerScope,
    .isSafeExpressionCode = IsSafeExpressionCode,
    .leaveStringFrame = LeaveStringFrame,
    .clearErrorState = ClearErrorState,
    .runBytecode = RunBytecode,
    .raiseErrorById = RaiseErrorById,
    .isInUserFunction = IsInUserFunction,
    .pollAbort = PollAbort,
    .getDescriptorStackTop = GetDescriptorStackTop,
    .unwindFrames = UnwindFrames,
    .getCodePosition = GetCodePosition,
    .setCodePosition = SetCodePosition,
    .checkArgTypes = CheckArgTypes,
    .pushRealScalar = PushRealScalar,
    .pushInfinity = PushInfinity,
    .pushNaN = PushNaN,
    .pushLogicalScalar = PushLogicalScalar,
    .pushComplexScalar = PushComplexScalar,
    .pushEmptyMatrix = PushEmptyMatrix,
    .pushUndefinedValue = PushUndefinedValue,
    .pushNamedArgMarker = PushNamedArgMarker,
    .pushTokenValue = PushTokenValue,
    .getTokenValueArg = GetTokenValueArg,
    .pushNewMatrix = PushNewMatrix,
    .pushNdDoubleArray = PushNdDoubleArray,
    .pushNdSingleArray = PushNdSingleArray,
    .pushIntegerArray = PushIntegerArray,
    .pushCharArray = PushCharArray,
    .pushCharRow = PushCharRow,
    .pushLogicalArray = PushLogicalArray,
    .popDoubleMatrix = PopDoubleMatrix,
    .popRealScalar = PopRealScalar,
    .popComplexScalar = PopComplexScalar,
    .getIntScalarArg = GetIntScalarArg,
    .popIntScalar = PopIntScalar,
    .popBoolScalar = PopBoolScalar,
    .popTruthValue = PopTruthValue,
    .getRealMatrix = GetRealMatrix,
    .getRealScalarArg = GetRealScalarArg,
    .getBoolScalarArg = GetBoolScalarArg,
    .getArgDims = GetArgDims,
    .getDoubleArray = GetDoubleArray,
    .getSingleArray = GetSingleArray,
    .getIntBlock = GetIntBlock,
    .convertArgsToCommonClass = ConvertArgsToCommonClass,
    .getElementwiseOperands = GetElementwiseOperands,
    .dropImaginaryPart = DropImaginaryPart,
    .makeTopComplex = MakeTopComplex,
    .isCharArg = IsCharArg,
    .isLogicalArg = IsLogicalArg,
    .convertArgToFloatClass = ConvertArgToFloatClass,
    .convertArgToIntegerClass = ConvertArgToIntegerClass,
    .convertArgToLogical = ConvertArgToLogical,
    .pushByteString = PushByteString,
    .pushWideString = PushWideString,
    .pushByteTextBuffer = PushByteTextBuffer,
    .finishByteTextBuffer = FinishByteTextBuffer,
    .pushWideTextBuffer = PushWideTextBuffer,
    .finishWideTextBuffer = FinishWideTextBuffer,
    .pushUtf8TextBuffer = PushUtf8TextBuffer,
    .finishUtf8TextBuffer = FinishUtf8TextBuffer,
    .pushUtf8Text = PushUtf8Text,
    .popStringToBuffer = PopStringToBuffer,
    .getStringArgToBuffer = GetStringArgToBuffer,
    .getStringArg = GetStringArg,
    .convertStringArgToBytes = ConvertStringArgToBytes,
    .reserveScratchCells = ReserveScratchCells,
    .getFreeDataSpace = GetFreeDataSpace,
    .dropValues = DropValues,
    .rollValues = RollValues,
    .reverseTopValues = ReverseTopValues,
    .copyValuesToTop = CopyValuesToTop,
    .transposeTopValue = TransposeTopValue,
    .packValuesIntoList = PackValuesIntoList,
    .pushEmptyList = PushEmptyList,
    .pushEmptyStruct = PushEmptyStruct,
    .getListElements = GetListElements,
    .pushEmptyCellArray = PushEmptyCellArray,
    .reshapeTopValue = ReshapeTopValue,
    .setListDims = SetListDims,
    .listOfStructsToStructArray = ListOfStructsToStructArray,
    .isListOrCellArg = IsListOrCellArg,
    .isStructArg = IsStructArg,
    .isObjectArg = IsObjectArg,
    .getCellArrayDims = GetCellArrayDims,
    .pushListElement = PushListElement,
    .pushStructFieldByName = PushStructFieldByName,
    .expandTopList = ExpandTopList,
    .getStructFieldName = GetStructFieldName,
    .hasNamedArgs = HasNamedArgs,
    .findNamedArg = FindNamedArg,
    .takeNamedRealArg = TakeNamedRealArg,
    .takeNamedIntArg = TakeNamedIntArg,
    .getValueSaveSize = GetValueSaveSize,
    .saveValue = SaveValue,
    .pushSavedValue = PushSavedValue,
    .createOptionStruct = CreateOptionStruct,
    .collectOptionArguments = CollectOptionArguments,
    .pushOptionValue = PushOptionValue,
    .takeScalarOptionValue = TakeScalarOptionValue,
    .getNumericOption = GetNumericOption,
    .getLogicalOption = GetLogicalOption,
    .fdWrite = FdWrite,
    .fdWriteNumber = FdWriteNumber,
    .fdWriteNewline = FdWriteNewline,
    .fdSetBuffering = FdSetBuffering,
    .fdIoControl = FdIoControl,
    .fdRead = FdRead,
    .allocateFd = AllocateFd,
    .pushLibraryObject = PushLibraryObject,
    .getLibraryObjectArg = GetLibraryObjectArg,
    .callHookByKey = CallHookByKey,
    .getNamedDataBlock = GetNamedDataBlock,
    .getExtensionCallRecord = GetExtensionCallRecord,
    .getExportedArgsSize = GetExportedArgsSize,
    .exportArgsForExtension = ExportArgsForExtension,
};

}  // namespace

// The address is the same on every call and stays valid for the whole run, so a caller may keep it
// and must not free it. The table is constant-initialized, so it can be used even while other
// files are still running their static initializers.
const EngineApiTable* EngineApiTableInstance() { return &kEngineApiTable; }

}  // namespace qel
