// error, warning, rethrow, lasterr, lasterror and the caught-error value.
#include "engine/interp/error_builtins.h"

#include "engine/compiler/symbol_pool.h"
#include "engine/value/arg_check.h"
#include "engine/value/error_codes.h"
#include "engine/value/library_registry.h"
#include "engine/value/list_values.h"
#include "engine/value/numeric_array.h"
#include "engine/value/shown_text.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"

namespace qel {
namespace {

// The formatter's mode that leaves the text as bytes in the engine's
// encoding in free data space, with the arguments still on the stack.
constexpr int32_t kFormatToBytes = 1;
constexpr int32_t kUserIdentifierLimit = 127;  // longest identifier interned for a user error

bool IsIdentifierUnit(uint16_t unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
         (unit >= '0' && unit <= '9') || unit == '_' || unit == ':';
}

// True when the value at `depth` is a char array that reads as an error
// identifier; its bytes then go to `identifier` (room for 66 and a NUL).
// Units outside ASCII never qualify, so no other character can pass for
// one of the allowed ones. The value is not changed.
bool ReadIdentifierArg(EngineContext* ctx, int32_t depth, char* identifier, int32_t* length) {
  if (!IsCharArg(ctx, depth)) return false;
  int32_t count = 0;
  int32_t elementSize = 0;
  void* data = nullptr;
  int32_t dims[kMaxDims];
  int32_t ndims = 0;
  if (GetIntBlock(ctx, depth, &ndims, dims, &count, &elementSize, nullptr, &data) != 0)
    return false;
  if (count <= 0 || count > kMaxErrorIdentifierLength || elementSize != 2) return false;
  const auto* units = static_cast<const uint16_t*>(data);
  bool colon = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!IsIdentifierUnit(units[i])) return false;
    colon = colon || units[i] == ':';
    identifier[i] = static_cast<char>(units[i]);
  }
  identifier[count] = '\0';
  *length = count;
  return colon;
}

// The code of an identifier: a table code for "QEL:" + a table identifier,
// else the symbol id of the interned text. The memory codes ask the host to
// grow the block and run again; raised by a user they are ordinary errors,
// so their identifiers are interned like a user's own.
[[nodiscard]] int IdentifierCode(EngineContext* ctx, const char* identifier, int32_t length,
                                 int32_t* code) {
  *code = ErrorCodeFromId(ctx, identifier, length);
  if (*code != 0 && !IsGrowthCode(*code)) return kOk;
  return InternSymbol(ctx, identifier, length, kUserIdentifierLimit, code);
}

// An error raised with an identifier and no message. A table code other
// than kUser gets its table text when it is reported; the others have no
// text of their own, and the message shown and caught would otherwise be
// that of an earlier error: kUser gets its plain message, a user identifier
// itself.
// Returns the code, or kVarOverflow for a message that found no room when
// the call can run again once the block has grown (MessageOrGrowth).
[[nodiscard]] int StoreIdentifierOnlyMessage(EngineContext* ctx, int32_t code,
                                             const char* identifier, int32_t length) {
  bool stored = true;
  if (code == kUser) stored = StorePendingError(ctx, code, nullptr, 0, true);
  if (code < 0) stored = StorePendingError(ctx, code, identifier, length, true);
  return MessageOrGrowth(ctx, code, stored);
}

}  // namespace

int WriteWarning(EngineContext* ctx, const char* text, int32_t length) {
  // The text is the application's: its control and bidirectional formatting
  // characters go to the error stream as escapes, as an error's do. The
  // hooks receive it as it is.
  int rc = WriteShownText(text, length, [](void* data, const char* part, int32_t n) {
    auto* c = static_cast<EngineContext*>(data);
    return c->services->fdWrite(c, 2, part, n);
  }, ctx);
  if (rc == kOk) rc = ctx->services->fdWriteNewline(ctx, 2);
  if (rc != kOk) return rc;
  const LibraryFunctionRecord* record = nullptr;
  while ((record = FindLibraryFunctionRecord(ctx, kWarningHookName, record, 0, nullptr)) !=
         nullptr) {
    if (record->function == nullptr) continue;
    auto hook = reinterpret_cast<WarningHook>(reinterpret_cast<void (*)()>(record->function));
    hook(ctx, RecordSelector(ctx, record), text, length);
  }
  return kOk;
}

int RaiseErrorFromArgs(EngineContext* ctx, int32_t n, bool warning) {
  if (n < 1) return kTooFewArgin;
  int32_t code = warning ? 0 : kUser;
  int32_t formatCount = n;
  char identifier[kMaxErrorIdentifierLength + 1];
  int32_t identifierLength = 0;
  if (ReadIdentifierArg(ctx, n - 1, identifier, &identifierLength)) {
    if (!warning) {
      if (int rc = IdentifierCode(ctx, identifier, identifierLength, &code); rc != 0) return rc;
    }
    // The identifier is not formatted; it leaves the stack with the rest.
    formatCount = n - 1;
    if (formatCount == 0) {
      if (!warning) {
        if (int rc = StoreIdentifierOnlyMessage(ctx, code, identifier, identifierLength); rc != code) {
          return rc;
        }
      }
      DropValues(ctx, 0, n);
      return code;
    }
  }
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = ctx->services->formatTextWithArgs(ctx, formatCount, kFormatToBytes, &text, &length);
      rc != 0) {
    return rc;
  }
  if (length > 0) {
    if (warning) {
      // The warning is this call's output: a write that fails is its result,
      // and the arguments stay.
      if (int rc = WriteWarning(ctx, text, length); rc != kOk) return rc;
    } else if (!StorePendingError(ctx, code, text, length, true)) {
      // No room for the message: the call runs again, its arguments standing.
      if (int rc = MessageOrGrowth(ctx, code, false); rc != code) return rc;
    }
  }
  DropValues(ctx, 0, n);
  return length > 0 ? code : 0;
}

int RethrowError(EngineContext* ctx) {
  int32_t pushed = 0;
  auto fail = [ctx, &pushed](int rc) {
    DropValues(ctx, 0, pushed);
    return rc;
  };
  bool haveIdentifier = false;
  bool haveMessage = false;
  if (int rc = PushStructFieldByName(ctx, 0, "identifier", 10); rc == 0) {
    haveIdentifier = true;
    ++pushed;
  } else if (rc != kUndefField) {
    return rc;
  }
  if (int rc = PushStructFieldByName(ctx, pushed, "message", 7); rc == 0) {
    haveMessage = true;
    ++pushed;
  } else if (rc != kUndefField) {
    return fail(rc);
  }
  if (!haveIdentifier && !haveMessage) return kUndefField;

  int32_t code = kUser;
  char identifier[kMaxErrorIdentifierLength + 1];
  int32_t identifierLength = 0;
  const int32_t identifierDepth = pushed - 1;
  const bool validIdentifier =
      haveIdentifier && ReadIdentifierArg(ctx, identifierDepth, identifier, &identifierLength);
  if (validIdentifier) {
    if (int rc = IdentifierCode(ctx, identifier, identifierLength, &code); rc != 0) return fail(rc);
  }
  // The message is the error's text as it is: a '%' in it is a character,
  // not a conversion. An identifier field that is no identifier is text too.
  if (!haveMessage && validIdentifier) {
    if (int rc = StoreIdentifierOnlyMessage(ctx, code, identifier, identifierLength); rc != code) {
      return fail(rc);
    }
    DropValues(ctx, 0, pushed + 1);
    return code;
  }
  char* bytes = nullptr;
  int32_t count = 0;
  if (int rc = ConvertStringArgToBytes(ctx, 0, false, &bytes, &count); rc != 0) {
    return fail(rc == kWrongType ? kBadArg : rc);
  }
  if (count > 0 && !StorePendingError(ctx, code, bytes, count, true)) {
    // No room for the message: the call runs again once the block grew.
    if (int rc = MessageOrGrowth(ctx, code, false); rc != code) return fail(rc);
  }
  DropValues(ctx, 0, pushed + 1);
  return count > 0 ? code : 0;
}

int ErrorOpcode(EngineContext* ctx, int32_t selector, int32_t nin, int32_t) {
  return RaiseErrorFromArgs(ctx, nin, selector == kSelectWarning);
}

int AssertOpcode(EngineContext* ctx, int32_t, int32_t nin, int32_t) {
  if (nin < 1) return kTooFewArgin;
  bool holds = false;
  if (int rc = GetTruthValueArg(ctx, nin - 1, &holds); rc != 0) return rc;
  if (holds) {
    DropValues(ctx, 0, nin);
    return kOk;
  }
  if (nin == 1) return kAssert;
  // The condition leaves first, so that the message arguments are the top
  // nin - 1 values error() reads; a failure keeps them for the error path.
  DropValues(ctx, nin - 1, 1);
  const int rc = RaiseErrorFromArgs(ctx, nin - 1, false);
  return rc != 0 ? rc : kAssert;
}

int RethrowOpcode(EngineContext* ctx, int32_t, int32_t, int32_t) { return RethrowError(ctx); }

int LastErrorOpcode(EngineContext* ctx, int32_t selector, int32_t, int32_t nout) {
  const auto kind = static_cast<ErrorInfoKind>(selector);
  return PushLastErrorInfo(ctx, kind == ErrorInfoKind::kText ? nout : 1, kind);
}

}  // namespace qel
