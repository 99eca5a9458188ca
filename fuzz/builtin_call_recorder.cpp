// Stand-ins that note a built-in's call and then make it.
#include "fuzz/builtin_call_recorder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/interp/opcode_table.h"
#include "engine/value/instruction_start.h"
#include "engine/value/value_model.h"

namespace qel::fuzz {
namespace {

// Notes a call on the top `nin` values (a count past the stack's values,
// as some opcodes' operand words give, is cut to them).
void NoteCall(const EngineContext* ctx, int32_t nin, bool keepsNoCopy, BuiltinCalls* calls) {
  // descTop counts words, so dividing by kDescriptorWords gives the values on the stack: with
  // three there, a count of 5 becomes 3, and a negative count becomes 0.
  const int32_t values = std::clamp(nin, 0, ctx->descTop / kDescriptorWords);
  const int32_t* descriptors = ctx->descBase + ctx->descTop - kDescriptorWords * values;
  int64_t cells = 0;
  for (int32_t i = 0; i < values; ++i) cells += descriptors[kDescriptorWords * i + 1];
  ++calls->calls;
  calls->mostOperands = std::max(calls->mostOperands, values);
  calls->mostCells = std::max(calls->mostCells, cells);
  // A call exactly at both limits still counts as covered, and one with no operands never sets the
  // flag, even for an opcode that keeps no copy. Once set, it stays set.
  if (values > 0 && (keepsNoCopy || values > kKeptOperandsMost || cells > kKeptOperandCellsMost)) {
    calls->pastCopy = true;
  }
}

// The stand-in for opcode `Op`'s handler: the real one is in the services
// the recorder's own stand for.
template <int Op>
int RecordedCoreCall(EngineContext* ctx, int32_t selector, int32_t nin, int32_t nout) {
  const auto* services = reinterpret_cast<const BuiltinCallRecorder::Services*>(ctx->services);
  // Noted before the real handler runs, while the operands are still on top of the stack.
  NoteCall(ctx, nin, OperandCopyOf(Op) == OperandCopy::kNone, &services->log->core[Op]);
  return services->real->opcodeHandlers[Op].handler(ctx, selector, nin, nout);
}

// A handler is not told its opcode, so each opcode gets its own instantiation with the number
// built in.
template <size_t... Ops>
constexpr std::array<CoreOpcodeHandler, sizeof...(Ops)> CoreStandIns(std::index_sequence<Ops...>) {
  return {&RecordedCoreCall<static_cast<int>(Ops)>...};
}
constexpr std::array<CoreOpcodeHandler, kOpcodeCount> kCoreStandIns =
    CoreStandIns(std::make_index_sequence<kOpcodeCount>());

int RecordedLibraryCall(EngineContext* ctx, int32_t nin, int32_t nout, uintptr_t selector) {
  const auto* row = reinterpret_cast<const BuiltinCallRecorder::LibraryRow*>(selector);
  NoteCall(ctx, nin, false, row->calls);
  // The row's address took the selector's place and is never 0, so the default data for a record's
  // own 0 has to be put in here.
  return row->function(ctx, nin, nout, row->selector != 0 ? row->selector : ctx->defaultLibraryData);
}

}  // namespace

BuiltinCallRecorder::BuiltinCallRecorder(ConsoleSession& session, BuiltinCallLog* log)
    : BuiltinCallRecorder([&session] { return session.ctx(); }, log) {}

BuiltinCallRecorder::BuiltinCallRecorder(std::function<EngineContext*()> context, BuiltinCallLog* log)
    : context_(std::move(context)) {
  EngineContext* ctx = context_();
  static_assert(offsetof(Services, services) == 0, "the stand-ins read the services as the recorder's");
  services_.services = *ctx->services;
  services_.real = ctx->services;
  services_.log = log;
  for (int32_t op = 0; op < kOpcodeCount; ++op) {
    const CoreOpcodeEntry& real = ctx->services->opcodeHandlers[op];
    // An opcode without a handler keeps its null, so it still looks unimplemented to whoever tests
    // the table.
    services_.table[op] = {real.handler != nullptr ? kCoreStandIns[op] : nullptr, real.selector};
  }
  services_.services.opcodeHandlers = services_.table;
  SetEngineServices(ctx, &services_.services);
  for (int32_t t = 0; t < ctx->libraryCount; ++t) {
    LibraryTableEntry& entry = ctx->libraryList[t];
    if (entry.copied != 0) {
      // An empty entry keeps tables_ in step with libraryList, since the destructor pairs them by
      // index.
      tables_.push_back({.real = nullptr, .records = {}});
      continue;
    }
    // The copy takes the terminator too.
    tables_.push_back({.real = entry.records,
                       .records = std::vector<LibraryFunctionRecord>(entry.records, entry.records + entry.count + 1)});
    std::string section;
    for (int32_t i = 0; i < entry.count; ++i) {
      LibraryFunctionRecord& r = tables_.back().records[i];
      const std::string name(r.name, strnlen(r.name, kLibraryNameSize));
      // A marker record names the section for the records after it: "@quaternion", then "plus"
      // with a class key, gives "quaternion.plus".
      if (r.name[0] == '@' || r.name[0] == '!') section = name.substr(1);
      if (r.function == nullptr || !IsLibraryBuiltinName(r.name)) continue;
      // Creates the entry even if no call follows. Map entries keep their address as others are
      // added, so the row can hold this pointer.
      BuiltinCalls* calls = &log->library[r.classKey != 0 ? section + "." + name : name];
      // Allocated singly because the record's selector holds the row's address, which must survive
      // growth of rows_.
      rows_.push_back(std::make_unique<LibraryRow>(LibraryRow{r.function, r.selector, calls}));
      r.function = RecordedLibraryCall;
      r.selector = reinterpret_cast<uintptr_t>(rows_.back().get());
    }
    entry.records = tables_.back().records.data();
  }
}

BuiltinCallRecorder::~BuiltinCallRecorder() {
  EngineContext* ctx = context_();
  if (ctx == nullptr) return;
  SetEngineServices(ctx, services_.real);
  const int32_t count = std::min(ctx->libraryCount, static_cast<int32_t>(tables_.size()));
  for (int32_t t = 0; t < count; ++t) {
    LibraryTableEntry& entry = ctx->libraryList[t];
    // A table pointed at other records since the installation is left alone.
    if (tables_[t].real != nullptr && entry.records == tables_[t].records.data()) {
      entry.records = tables_[t].real;
    }
  }
}

}  // namespace qel::fuzz
