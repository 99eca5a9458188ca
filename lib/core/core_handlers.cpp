// The merged dispatch table and the services record.
#include "lib/core/core_handlers.h"

#include "engine/compiler/command_line.h"
#include "engine/compiler/function_calls.h"
#include "engine/compiler/inline_functions.h"
#include "engine/compiler/introspection.h"
#include "engine/interp/error_builtins.h"
#include "engine/interp/objects.h"
#include "engine/interp/opcode_table.h"
#include "engine/interp/subsref_subsasgn.h"
#include "engine/interp/variable_slots.h"
#include "lib/core/array_construction.h"
#include "lib/core/colon_range.h"
#include "lib/core/compare_ops.h"
#include "lib/core/convolution.h"
#include "lib/core/digital_filter.h"
#include "lib/core/element_functions.h"
#include "lib/core/elementary_functions.h"
#include "lib/core/elementwise_arith.h"
#include "lib/core/list_builtins.h"
#include "lib/core/matrix_power.h"
#include "lib/core/matrix_product.h"
#include "lib/core/min_max_find.h"
#include "lib/core/option_lists.h"
#include "lib/core/random_numbers.h"
#include "lib/core/rearrange.h"
#include "lib/core/reductions.h"
#include "lib/core/reshape_concat.h"
#include "lib/core/set_operations.h"
#include "lib/core/sorting.h"
#include "lib/core/string_functions.h"
#include "lib/core/transpose_magic.h"
#include "text/descriptors.h"
#include "text/display/text_out_builtins.h"
#include "text/display/variable_listing.h"
#include "text/stream_builtins.h"
#include "text/text_scanning.h"

namespace qel {
namespace {

// One entry per subsystem's row list; each list lives beside its handlers.
constexpr std::span<const CoreHandlerRow> kCoreHandlerLists[] = {
    kErrorHandlerRows, kElementwiseArithHandlerRows, kElementaryFunctionHandlerRows,
    kCompareHandlerRows, kArrayConstructionHandlerRows, kColonRangeHandlerRows,
    kReshapeConcatHandlerRows, kTextOutHandlerRows, kMatrixPowerHandlerRows,
    kMatrixProductHandlerRows, kElementFunctionHandlerRows, kReductionHandlerRows,
    kMinMaxFindHandlerRows, kTransposeMagicHandlerRows, kRandomNumberHandlerRows,
    kConvolutionHandlerRows, kDigitalFilterHandlerRows, kVariableSlotHandlerRows,
    kSortingHandlerRows, kStringFunctionHandlerRows, kListBuiltinHandlerRows,
    kRearrangeHandlerRows, kSetOperationHandlerRows, kStreamHandlerRows,
    kTextScanningHandlerRows, kFunctionCallHandlerRows, kEvalHandlerRows,
    kInlineFunctionHandlerRows, kSubsrefSubsasgnHandlerRows, kVariableListingHandlerRows,
    kObjectHandlerRows, kIntrospectionHandlerRows};

// Evaluated wholly during compilation, so the program starts with the table ready. Each opcode can
// be filled only once, which makes the order of the lists irrelevant. An opcode that no row names
// keeps a null handler from the table's value initialization.
constexpr CoreHandlerTable kCoreHandlerTable = MergeHandlerRows(kCoreHandlerLists);

// The opcode table says which opcodes a handler carries out; the row lists
// give those a handler and no other opcode one. The rows are read rather than
// the merged table: a function's address compared with null is not a
// constant expression under the undefined-behaviour checks.
consteval bool HandlersAgreeWithOpcodeTable() {
  // Starts all false and is set from the rows. MergeHandlerRows has already rejected opcodes
  // outside 0 to kOpcodeCount - 1, so the indexing below stays in range.
  std::array<bool, kOpcodeCount> handled{};
  for (std::span<const CoreHandlerRow> rows : kCoreHandlerLists) {
    for (const CoreHandlerRow& row : rows) handled[row.opcode] = true;
  }
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    // The comparison fails in both directions: a kHandler opcode without a row, and a row for an
    // opcode that some other runner carries out.
    if (handled[op] != (kOpcodes[op].runner == OpcodeRunner::kHandler)) return false;
  }
  return true;
}
// Adding a handler opcode therefore takes two edits, its entry in kOpcodes and its row in a list.
// With only one of them done the build stops here, before a null handler could be reached at run
// time.
static_assert(HandlersAgreeWithOpcodeTable());

}  // namespace

// Points at the first of kOpcodeCount entries in static storage, so the pointer stays valid for
// the whole run and must not be freed. Entries whose runner is not kHandler have a null handler.
const CoreOpcodeEntry* CoreOpcodeHandlers() { return kCoreHandlerTable.data(); }

// Every caller receives the address of the same constant record. It holds only build-wide entries,
// nothing that belongs to one instance.
const EngineServices* CoreEngineServices() {
  // The lambda runs during compilation and its result becomes the record, so there is no
  // first-call initialization for threads to meet.
  static constexpr EngineServices kServices = [] {
    // Starting from the null record means that a service not assigned below keeps its
    // kNullEngineServices value. A member added to EngineServices has to be assigned here to take
    // effect.
    EngineServices s = kNullEngineServices;
    // The same table that CoreOpcodeHandlers returns, so both routes to a handler agree.
    s.opcodeHandlers = kCoreHandlerTable.data();
    s.compareElementwise = CompareElementwise;
    s.reduceAllOrAny = ReduceAllOrAny;
    s.pushIntegerScalar = PushIntegerScalar;
    s.pushColonRange = PushColonRange;
    s.concatenateValues = ConcatenateValues;
    s.buildBraceLiteral = BuildBraceLiteral;
    s.appendValuesToList = AppendValuesToList;
    s.reshapeArray = ReshapeArray;
    s.fetchStructField = FetchStructField;
    s.storeStructField = StoreStructField;
    s.multiplyRealMatrices = MultiplyRealMatrices;
    s.applyRealOperator = ApplyRealOperatorKernel;
    s.pushRealStatistic = PushRealStatistic;
    s.fdWrite = FdWrite;
    s.fdWriteNumber = FdWriteNumber;
    s.fdWriteNewline = FdWriteNewline;
    s.fdSetBuffering = FdSetBuffering;
    s.fdIoControl = FdIoControl;
    s.fdRead = FdRead;
    s.allocateFd = AllocateFd;
    s.formatTextWithArgs = FormatTextWithArgs;
    s.displayValue = DisplayValue;
    s.displayNamedResult = DisplayNamedResult;
    s.writeResultHeader = WriteResultHeader;
    s.createOptionStruct = CreateOptionStruct;
    s.collectOptionArguments = CollectOptionArguments;
    s.pushOptionValue = PushOptionValue;
    s.takeScalarOptionValue = TakeScalarOptionValue;
    s.getNumericOption = GetNumericOption;
    s.getLogicalOption = GetLogicalOption;
    return s;
  }();
  return &kServices;
}

// Instances set up through this call all refer to the one shared record, so nothing is built per
// instance.
void InstallCoreServices(EngineContext* ctx) { SetEngineServices(ctx, CoreEngineServices()); }

}  // namespace qel
