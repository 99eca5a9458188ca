// Names of function-table records, bare and qualified.
#include "engine/compiler/function_names.h"

#include <cstring>

#include "engine/compiler/function_table.h"
#include "engine/compiler/symbol_pool.h"
#include "engine/value/error_codes.h"

namespace qel {

namespace {

// Appends `length` bytes, cut to leave room for the NUL, and writes the NUL.
void AppendText(char* buffer, int32_t capacity, int32_t* position, const char* text,
                int32_t length) {
  // With no buffer or no capacity nothing is written and `*position` keeps its value, so a caller
  // still gets the lookup's return code.
  if (buffer == nullptr || capacity <= 0) return;
  int32_t at = *position;
  if (at < 0) at = 0;
  // The last byte is held back for the NUL. With capacity 8, position 5 and length 6, room is 2:
  // two bytes are copied, the NUL lands at 7 and `*position` becomes 7. Later pieces then find no
  // room and only rewrite that NUL.
  if (at > capacity - 1) at = capacity - 1;
  int32_t room = capacity - 1 - at;
  if (length > room) length = room;
  if (length > 0) std::memcpy(buffer + at, text, static_cast<size_t>(length));
  at += length > 0 ? length : 0;
  buffer[at] = '\0';
  *position = at;
}

void AppendLiteral(char* buffer, int32_t capacity, int32_t* position, const char* text) {
  AppendText(buffer, capacity, position, text, static_cast<int32_t>(std::strlen(text)));
}

[[nodiscard]] int AppendSymbol(const EngineContext* ctx, int32_t id, char* buffer,
                               int32_t capacity, int32_t* position) {
  const char* text = nullptr;
  int32_t length = 0;
  // A failed lookup returns before anything is appended, so the buffer keeps the pieces written
  // earlier.
  if (int rc = GetSymbolText(ctx, id, &text, &length); rc != 0) return rc;
  AppendText(buffer, capacity, position, text, length);
  return kOk;
}

[[nodiscard]] int AppendRecordName(const EngineContext* ctx, int32_t record, char* buffer,
                                   int32_t capacity, int32_t* position) {
  const char* text = nullptr;
  int32_t length = 0;
  if (int rc = GetFunctionNameText(ctx, record, &text, &length); rc != 0) return rc;
  AppendText(buffer, capacity, position, text, length);
  return kOk;
}

}  // namespace

int GetFunctionNameText(const EngineContext* ctx, int32_t record, const char** text,
                        int32_t* length) {
  const char* found = nullptr;
  int32_t foundLength = 0;
  // Tested before the record is read, because a negative index has no slot in the table.
  if (record < 0) {
    found = "(none)";
    foundLength = 6;
  } else if (record >= ctx->recordsUsed) {
    return kUndefFun;
  } else {
    const FunctionRecord& entry = *FunctionRecordAt(ctx, record);
    const int32_t symbol = RecordNameSymbol(entry);
    if (symbol == 0) {
      found = "(base)";
      foundLength = 6;
    } else if (int rc = GetSymbolText(ctx, symbol, &found, &foundLength); rc != 0) {
      return rc;
    }
  }
  // The outputs are set only here, after every error return, so on failure the caller's variables
  // stay as they were.
  if (text != nullptr) *text = found;
  if (length != nullptr) *length = foundLength;
  return kOk;
}

int GetQualifiedFunctionName(const EngineContext* ctx, int32_t record, char* buffer,
                             int32_t capacity, int32_t* position) {
  int32_t start = 0;
  if (position == nullptr) position = &start;
  if (record >= ctx->recordsUsed) {
    // Appending nothing still writes the NUL, so the buffer holds a terminated text even when the
    // index is refused.
    AppendText(buffer, capacity, position, "", 0);
    return kUndefFun;
  }
  // Only a user function has an owner library and a class.
  if (record >= 0 && IsUserFunctionRecord(*FunctionRecordAt(ctx, record))) {
    const FunctionRecord& entry = *FunctionRecordAt(ctx, record);
    if (const int32_t library = OwnerLibraryOf(entry); library != 0) {
      // The owner library is itself a record index, so its name comes from the same table as the
      // function's own.
      if (int rc = AppendRecordName(ctx, library, buffer, capacity, position); rc != 0) return rc;
      AppendLiteral(buffer, capacity, position, IsPrivateFunction(entry) ? "/." : "/");
    }
    // Symbol 0 means a plain function, which gets no class prefix.
    if (const int32_t classSymbol = FunctionClassSymbol(entry); classSymbol != 0) {
      if (int rc = AppendSymbol(ctx, classSymbol, buffer, capacity, position); rc != 0) return rc;
      AppendLiteral(buffer, capacity, position, "::");
    }
  }
  return AppendRecordName(ctx, record, buffer, capacity, position);
}

int32_t CountUserFunctions(const EngineContext* ctx) {
  int32_t count = 0;
  for (int32_t i = 0; i < ctx->recordsUsed; ++i) {
    if (IsUserFunctionRecord(*FunctionRecordAt(ctx, i))) ++count;
  }
  return count;
}

int GetUserFunctionName(const EngineContext* ctx, int32_t i, char* buffer, int32_t capacity) {
  if (i < 0) return kBadArg;
  for (int32_t record = 0; record < ctx->recordsUsed; ++record) {
    if (!IsUserFunctionRecord(*FunctionRecordAt(ctx, record))) continue;
    // `i` drops only on user-function records. With i = 1 and user functions at records 2 and 5,
    // record 2 lowers it to 0 and record 5 is the match.
    if (i-- == 0) {
      int32_t position = 0;
      return GetQualifiedFunctionName(ctx, record, buffer, capacity, &position);
    }
  }
  // Reached when `i` is not below the number of user functions; the buffer has not been touched.
  return kBadArg;
}

}  // namespace qel
