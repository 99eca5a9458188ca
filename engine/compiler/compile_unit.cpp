// CompileUnit: the three passes over one unit of text, and the name table
// queries the passes share.
#include "engine/compiler/compile_unit.h"

#include <algorithm>
#include <cstring>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/function_headers.h"
#include "engine/compiler/peephole.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/statement_compiler.h"
#include "engine/compiler/statement_records.h"
#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_util.h"

namespace qel {

namespace {

// A unit that may reach this many names gets its table indexed while it is
// compiled: below it, comparing the names one by one costs no more.
constexpr int64_t kIndexedNames = 64;

uint32_t LocalNameHash(const char* name, int32_t length) {
  return HashBytes(reinterpret_cast<const uint8_t*>(name), length);
}

bool LocalNameIs(const char* entry, const char* name, int32_t length) {
  return std::memcmp(entry, name, static_cast<size_t>(length)) == 0 &&
         (length == kLocalNameBytes || entry[length] == '\0');
}

void InsertIndexEntry(LocalNameTable* table, int32_t slot) {
  const uint32_t mask = static_cast<uint32_t>(table->indexMask);
  const char* name = LocalNameAt(*table, slot);
  for (uint32_t at = LocalNameHash(name, LocalNameLength(*table, slot)) & mask;;
       at = (at + 1) & mask) {
    if (table->index[at] == 0) {
      table->index[at] = slot + 1;
      ++table->indexUsed;
      return;
    }
  }
}

int64_t EntryCells(int64_t entries) {
  return entries * static_cast<int64_t>(sizeof(int32_t)) / static_cast<int64_t>(sizeof(Cell));
}

// The index of a unit's name table: one entry per name, slot + 1 (0 when
// empty), found from the name's hash by linear probing, never more than
// half full. Entries left by names that a function header took back (the
// count set back) are passed over: an entry counts only when its slot is
// below the count and holds the name. The entries are cells taken from the
// top of the free data stack, whose capacity is lowered while the unit is
// compiled, when they take at most half of the free cells; otherwise
// the names are compared one by one.
class LocalNameIndex {
 public:
  LocalNameIndex(EngineContext* ctx, LocalNameTable* table, int64_t mostNames)
      : ctx_(ctx), capacity_(ctx->dataCapacity) {
    if (table == nullptr || mostNames < kIndexedNames) return;
    // Twice the names foreseen, or as much as half of the free cells
    // hold (the text may well have fewer names than its length allows).
    const int64_t room = (static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed) / 2;
    int64_t entries = 2 * kIndexedNames;
    while (entries < 2 * mostNames && EntryCells(2 * entries) <= room) entries *= 2;
    const int64_t cells = EntryCells(entries);
    if (cells > room || 2 * int64_t{table->count} > entries) return;
    ctx->dataCapacity -= static_cast<int32_t>(cells);
    table_ = table;
    table->index = reinterpret_cast<int32_t*>(ctx->dataBase + ctx->dataCapacity);
    table->indexMask = static_cast<int32_t>(entries - 1);
    table->indexUsed = 0;
    std::memset(table->index, 0, static_cast<size_t>(entries) * sizeof(int32_t));
    for (int32_t slot = 0; slot < table->count; ++slot) InsertIndexEntry(table, slot);
  }
  ~LocalNameIndex() {
    if (table_ != nullptr) table_->index = nullptr;
    ctx_->dataCapacity = capacity_;
  }
  LocalNameIndex(const LocalNameIndex&) = delete;
  LocalNameIndex& operator=(const LocalNameIndex&) = delete;

 private:
  EngineContext* ctx_;
  int32_t capacity_;
  LocalNameTable* table_ = nullptr;
};

}  // namespace

int32_t LocalNameLength(const LocalNameTable& table, int32_t slot) {
  const char* name = LocalNameAt(table, slot);
  int32_t n = 0;
  while (n < kLocalNameBytes && name[n] != '\0') ++n;
  return n;
}

int32_t FindLocalName(const LocalNameTable& table, const char* name, int32_t length) {
  if (table.names == nullptr || length <= 0 || length > kLocalNameBytes) return -1;
  if (table.index != nullptr) {
    const uint32_t mask = static_cast<uint32_t>(table.indexMask);
    for (uint32_t at = LocalNameHash(name, length) & mask;; at = (at + 1) & mask) {
      const int32_t entry = table.index[at];
      if (entry == 0) return -1;
      if (entry <= table.count && LocalNameIs(LocalNameAt(table, entry - 1), name, length)) {
        return entry - 1;
      }
    }
  }
  for (int32_t slot = 0; slot < table.count; ++slot) {
    if (LocalNameIs(LocalNameAt(table, slot), name, length)) return slot;
  }
  return -1;
}

void IndexNewLocalName(LocalNameTable* table) {
  if (table->index == nullptr) return;
  if (2 * (int64_t{table->indexUsed} + 1) > int64_t{table->indexMask} + 1) {
    table->index = nullptr;  // more names than foreseen: compared one by one
    return;
  }
  InsertIndexEntry(table, table->count - 1);
}

int32_t FindVariableSlot(const LocalNameTable* names, const char* text, int32_t remaining,
                         int32_t* matched) {
  int32_t n = 0;
  while (n < remaining && IsIdentifierChar(text[n])) ++n;
  if (matched != nullptr) *matched = n;
  if (names == nullptr) return -1;
  return FindLocalName(*names, text, n);
}

int RaiseCompileError(EngineContext* ctx, int32_t code, int32_t number, const char* text) {
  return RaiseErrorInSource(ctx, code, number, text);
}

namespace {

// An expression's block header: no names, no parameters, its output count
// and first line (at most 32767). The header's length in words.
int32_t WriteExpressionHeader(const CompileUnitArgs& args) {
  const int16_t firstLine = static_cast<int16_t>(args.firstLine > 32767 ? 32767 : args.firstLine);
  const int16_t header[kCodeBlockHeaderWords] = {kBlockNoNames, 0, 0,
                                                 static_cast<int16_t>(args.nargout), firstLine};
  std::memcpy(args.block, header, sizeof header);
  return kCodeBlockHeaderWords;
}

// The block's name list taken out: the instructions (from `instructions`)
// move down over it and the header says the block has none. Where the
// instructions now start.
int32_t DropNameList(int16_t* block, int32_t instructions, int32_t* codeLength) {
  const int32_t namesStart = kCodeBlockHeaderWords + block[2];
  const int32_t nameWords = instructions - namesStart;
  std::memmove(block + namesStart, block + instructions,
               static_cast<size_t>(*codeLength - instructions) * sizeof(int16_t));
  block[0] = static_cast<int16_t>(block[0] | kBlockNoNames);
  *codeLength -= nameWords;
  return namesStart;
}

}  // namespace

int CompileUnit(EngineContext* ctx, const CompileUnitArgs& args, int32_t* codeLength) {
  ctx->errorContextName[0] = '\0';
  const bool functionUnit = IsFunctionUnit(args.kind);
  LocalNameTable ownNames{.names = nullptr, .count = 0, .capacity = 0};
  LocalNameTable* names = &ownNames;
  if (args.kind == kUnitCommand && args.callerNames != nullptr) names = args.callerNames;
  // Each new name takes at least two characters of the text (the name and
  // a separator after it).
  int64_t mostNames = names->count + (int64_t{args.length} + 1) / 2;
  if (functionUnit && mostNames > kMaxLocalNames) mostNames = kMaxLocalNames;
  if (!functionUnit && mostNames > names->capacity) {
    mostNames = std::max(names->capacity, names->count);  // no room for new names
  }
  const LocalNameIndex index(ctx, args.kind == kUnitExpression ? nullptr : names, mostNames);
  const int64_t freeCells = static_cast<int64_t>(ctx->dataCapacity) - ctx->dataUsed;
  const int64_t recordRoom = freeCells * 2;
  StatementScratch scratch{
      .words = reinterpret_cast<int32_t*>(ctx->dataBase + ctx->dataUsed),
      .capacity = recordRoom > INT32_MAX ? INT32_MAX : static_cast<int32_t>(recordRoom),
      .used = 0};
  int32_t* controlWords = ctx->descBase + ctx->descTop;
  const int32_t controlCapacity = ctx->descCapacity - ctx->descTop;

  int32_t length = 0;
  if (args.kind == kUnitExpression) {
    if (args.capacity < kCodeBlockHeaderWords) return kCodeOverflow;
    length = WriteExpressionHeader(args);
  }

  const ScanUnitArgs scan{.text = args.text,
                          .length = args.length,
                          .stopAtNextHeader = args.stopAtNextHeader,
                          .block = args.block,
                          .capacity = args.capacity,
                          .functionUnit = functionUnit,
                          .skipDefinitions = args.skipDefinitions,
                          .firstLine = args.firstLine};
  if (int rc = ScanUnitStatements(ctx, &scratch, scan, names, &length); rc != 0) {
    // While statements are read, kCompOutOfMemory and kExprTooLarge say that
    // the records filled the free data stack: twice the room mends it.
    if (rc == kCompOutOfMemory || rc == kExprTooLarge) {
      return NoteGrowthNeed(ctx, int64_t{scratch.capacity} / 2 + 1, rc);
    }
    return rc;
  }

  const bool defineUnit = functionUnit && (args.block[0] & kBlockDefinition) != 0;
  CodeBuffer code{.ctx = ctx,
                  .words = args.block,
                  .capacity = args.capacity,
                  .length = length,
                  .codeMemoryStart = args.codeMemoryStart,
                  .islandBase = length};
  const StatementCompileArgs statements{
      .scope = args.scope,
      .records = scratch.words,
      .recordWords = scratch.used,
      .controlWords = controlWords,
      .controlCapacity = controlCapacity,
      .kind = args.kind,
      .defineUnit = defineUnit,
      .wanted = defineUnit ? 1 : args.nargout,
      .valueCount = args.kind == kUnitCommand ? args.valueCount : nullptr,
      .names = names->names != nullptr ? names : nullptr,
      .expressionUnit = args.kind == kUnitExpression,
      .ansMode = args.ansMode && names->names != nullptr && names->count > 0 &&
                 std::memcmp(names->names, "ans", 4) == 0,
      .declareUnknown = args.declareUnknown,
  };
  if (int rc = CompileStatements(ctx, statements, &code); rc != 0) {
    if ((rc == kTooManyNestedSubexpr || rc == kTooManyNestedBlocks) &&
        controlCapacity < kCompileStackWords) {
      return NoteGrowthNeed(ctx, (int64_t{kCompileStackWords} - controlCapacity + 1) / 2,
                            kStackOverflow);
    }
    return rc;
  }

  int32_t instructions = 0;
  if (args.kind != kUnitCommand) {
    instructions = CodeBlockPrologueWords(args.block);
    if (args.dropNames && (args.block[0] & kBlockNoNames) == 0) {
      instructions = DropNameList(args.block, instructions, &code.length);
    }
  }
  if (ctx->optimizationLevel >= 2) {
    OptimizeCode(args.block + instructions, code.length - instructions, ctx->optimizationLevel >= 3);
  }
  ctx->errorFunction = -1;
  ctx->errorLine = 0;
  *codeLength = code.length;
  return kOk;
}

}  // namespace qel
