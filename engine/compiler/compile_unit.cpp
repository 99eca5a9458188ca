// CompileUnit: the three passes over one unit of text, and the name table
// queries the passes share.
#include "engine/compiler/compile_unit.h"

#include <cstring>

#include "engine/compiler/code_buffer.h"
#include "engine/compiler/function_headers.h"
#include "engine/compiler/peephole.h"
#include "engine/compiler/scanner.h"
#include "engine/compiler/statement_compiler.h"
#include "engine/compiler/statement_records.h"
#include "engine/interp/errors.h"
#include "engine/value/error_codes.h"

namespace qel {

int32_t LocalNameLength(const LocalNameTable& table, int32_t slot) {
  const char* name = LocalNameAt(table, slot);
  int32_t n = 0;
  while (n < kLocalNameBytes && name[n] != '\0') ++n;
  return n;
}

int32_t FindLocalName(const LocalNameTable& table, const char* name, int32_t length) {
  if (table.names == nullptr || length <= 0 || length > kLocalNameBytes) return -1;
  for (int32_t slot = 0; slot < table.count; ++slot) {
    const char* entry = LocalNameAt(table, slot);
    if (std::memcmp(entry, name, static_cast<size_t>(length)) == 0 &&
        (length == kLocalNameBytes || entry[length] == '\0')) {
      return slot;
    }
  }
  return -1;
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

int CompileUnit(EngineContext* ctx, const CompileUnitArgs& args, int32_t* codeLength) {
  ctx->errorContextName[0] = '\0';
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
    const int16_t firstLine = static_cast<int16_t>(args.firstLine > 32767 ? 32767 : args.firstLine);
    const int16_t header[kCodeBlockHeaderWords] = {kBlockNoNames, 0, 0,
                                                   static_cast<int16_t>(args.nargout), firstLine};
    std::memcpy(args.block, header, sizeof header);
    length = kCodeBlockHeaderWords;
  }

  const bool functionUnit = IsFunctionUnit(args.kind);
  LocalNameTable ownNames{.names = nullptr, .count = 0, .capacity = 0};
  LocalNameTable* names = &ownNames;
  if (args.kind == kUnitCommand && args.callerNames != nullptr) names = args.callerNames;
  const ScanUnitArgs scan{.text = args.text,
                          .length = args.length,
                          .stopAtNextHeader = args.stopAtNextHeader,
                          .block = args.block,
                          .capacity = args.capacity,
                          .functionUnit = functionUnit,
                          .skipDefinitions = args.skipDefinitions,
                          .firstLine = args.firstLine};
  if (int rc = ScanUnitStatements(ctx, &scratch, scan, names, &length); rc != 0) {
    // While statements are read, 185 and 188 say that the records filled
    // the free data stack: twice the room mends it.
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
                  .codeMemoryStart = args.codeMemoryStart};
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
  if (int rc = CompileStatements(ctx, statements, &code); rc != 0) return rc;

  int32_t instructions = 0;
  if (args.kind != kUnitCommand) {
    instructions = CodeBlockPrologueWords(args.block);
    if (args.dropNames && (args.block[0] & kBlockNoNames) == 0) {
      const int32_t namesStart = kCodeBlockHeaderWords + args.block[2];
      const int32_t nameWords = instructions - namesStart;
      std::memmove(args.block + namesStart, args.block + instructions,
                   static_cast<size_t>(code.length - instructions) * sizeof(int16_t));
      args.block[0] = static_cast<int16_t>(args.block[0] | kBlockNoNames);
      code.length -= nameWords;
      instructions = namesStart;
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
