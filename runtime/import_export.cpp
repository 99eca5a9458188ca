// Import and export handlers and their link numbers.
#include "runtime/import_export.h"

#include <cstring>

#include "engine/value/ascii_chars.h"
#include "engine/value/call_frames.h"
#include "engine/value/numeric_array.h"
#include "engine/value/value_stack.h"
#include "lib/core/string_functions.h"
#include "runtime/app_records.h"
#include "runtime/gui_declarations.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/menu_state.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/subplot_selection.h"
#include "runtime/value_store.h"
#include "text/descriptors.h"

namespace qel {
namespace {

// Moves text between a caller and an application's import and export handlers, both run through
// CallHandler. An import can first be rerouted by the text's type, then runs under a fresh undo
// level, and only after success are the text's link numbers written into the record of the handler
// that ran. An export runs without an undo level and hands back a pointer into the pool's scratch
// space. Handler calls can move the memory block, so the header pointer must be read again from
// the handle after each one.
inline constexpr int32_t kNoImport = -2;

}  // namespace

// Walks the pattern and the text's second line in step, so "%ZV link 12 34" gives 12 and 34. Text
// that ends between pattern items still returns true, with -1 for each number not reached; text
// that ends inside a number returns false. A false return can leave the first number already set,
// so callers must test the result before using either.
bool ParseImportLinks(const char* text, int32_t length, int32_t* first, int32_t* second) {
  static constexpr char kPattern[] = "%ZV link ## **";
  *first = -1;
  *second = -1;
  // The whole run of CR and LF characters is skipped, so CRLF counts as one line end and blank
  // lines before the link line are passed over.
  int32_t i = 0;
  while (i < length && text[i] != '\r' && text[i] != '\n') ++i;
  while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
  for (int32_t k = 0; kPattern[k] != '\0' && i < length; ++k) {
    const char c = kPattern[k];
    if (c == '#' || c == '*') {
      // Two decimal digits make the number.
      if (i + 1 >= length || !IsDecimalDigit(text[i]) || !IsDecimalDigit(text[i + 1])) return false;
      (c == '#' ? *first : *second) = (text[i] - '0') * 10 + (text[i + 1] - '0');
      i += 2;
      ++k;  // the pattern's second '#' or '*'
      continue;
    }
    // A digit in the text is accepted in place of any literal pattern character; any other
    // difference rejects the line.
    if (text[i] != c && !IsDecimalDigit(text[i])) return false;
    ++i;
  }
  return true;
}

int32_t ChooseImportHandler(RuntimeHeader* rt, int32_t instance, int32_t position,
                            const char* text, int32_t length) {
  if (instance == -1) return kNoImport;
  if (CallMenuFlags(rt, instance, text, length) != 0) return kNoImport;
  EngineContext* ctx = RuntimeEngine(rt);
  DropValues(ctx, 0, 1);  // _M
  // From here on there is no early return, so the two values still on the stack are dropped on
  // each path.
  int32_t answer = kNoImport;
  if (ConvertArgToLogical(ctx, 0) == 0) {
    int32_t ndims = 0, dims[kMaxDims] = {}, count = 0, size = 0;
    bool isUnsigned = false;
    void* data = nullptr;
    // The flags are read as bytes below, hence the check for an element size of 1.
    if (GetIntBlock(ctx, 0, &ndims, dims, &count, &size, &isUnsigned, &data) == 0 && size == 1) {
      const auto* flags = static_cast<const uint8_t*>(data);
      const bool noSubplot = GetCurrentSubplot(rt, instance) < 0;
      // Flags are matched by ordinal among all the instance's imports, not counted from the
      // starting position. With imports at 10, 20 and 30, flags 0 0 1 and position 20, the answer
      // is 30. Imports beyond the last flag are not considered.
      ForEachRecordOfKind(rt, instance, Kind(AppRecordKind::kImport), [&](int32_t i, int32_t at) {
        if (i >= count) return false;
        bool flag = flags[i] != 0;
        // Without a current subplot, an import whose handler uses the 'I' parameter is passed over
        // even when its flag is set.
        if (flag && noSubplot && HandlerUsesParam(rt, instance, 'I', at)) flag = false;
        if (at >= position && flag) {
          answer = at;
          return false;
        }
        return true;
      });
    }
  }
  DropValues(ctx, 0, 2);  // _I, _E
  return answer;
}

int RunImportHandler(RuntimeHeader** handle, int32_t instance, int32_t position,
                     const char* text, int32_t length) {
  RuntimeHeader* rt = *handle;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  if (text == nullptr) {
    text = "";
    length = 0;
  } else if (length < 0) {
    length = static_cast<int32_t>(std::strlen(text));
  }
  AppRecord record;
  if (!ReadInstanceRecord(rt, instance, position, &record) ||
      record.kind != Kind(AppRecordKind::kImport)) {
    return kErrUndefElement;
  }
  // An untitled import after this one: the text's type picks the handler.
  if (IsUntitledImport(rt, instance, static_cast<int32_t>(record.next - h))) {
    // The chosen position replaces the caller's, so the descriptor and the link words below belong
    // to the handler that really runs.
    position = ChooseImportHandler(rt, instance, position, text, length);
    if (position == kNoImport) return kErrUndefElement;
  }
  const int64_t d = EntryDescriptor(rt, instance, position);
  if (d < 0) return kErrUndefElement;
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonImport); rc != 0) return rc;
  HandlerCall call;
  call.instance = instance;
  // EntryDescriptor's result is made relative to the instance's header record, as record.next is
  // above.
  call.descriptor = static_cast<int32_t>(d - h);
  call.subplot = GetCurrentSubplot(rt, instance);
  call.kind = Kind(AppRecordKind::kImport);
  call.xdataText = const_cast<char*>(text);
  call.xdataCapacity = length;
  call.name = "import";
  int rc = CallHandler(handle, call);
  // The call may have moved the block; the undo level and the records must be reached through the
  // new address.
  rt = *handle;
  if (rc != 0) {
    (void)DropUndoLevel(RuntimeStore(rt), instance);
    return rc;
  }
  int32_t first = -1, second = -1;
  // The record is read again because the position may have changed and the block may have moved.
  // The length test keeps both link words inside the record.
  if (ParseImportLinks(text, length, &first, &second) &&
      ReadInstanceRecord(rt, instance, position, &record) && record.length > kImportSecondLinkAt) {
    uint32_t* links = AppRecords(rt) + record.start;
    links[kImportFirstLinkAt] = static_cast<uint32_t>(first);
    links[kImportSecondLinkAt] = static_cast<uint32_t>(second);
  }
  (void)RedrawInstance(handle, instance);
  (void)RunWatchHandlers(handle, instance);
  return kResultRepaint;
}

int RunExportHandler(RuntimeHeader** handle, int32_t instance, int32_t position, int32_t linkId,
                     char** text, int32_t* length) {
  RuntimeHeader* rt = *handle;
  *text = nullptr;
  *length = 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const int64_t d = EntryDescriptor(rt, instance, position);
  AppRecord record;
  if (d < 0 || !ReadInstanceRecord(rt, instance, position, &record) ||
      record.kind != Kind(AppRecordKind::kExport)) {
    return kErrUndefElement;
  }
  // The buffer is the pool's free part, inside the block: the call takes
  // it when it writes the outputs, after any growth of its run, and it is
  // read from there again once the call is over.
  HandlerCall call;
  call.instance = instance;
  call.descriptor = static_cast<int32_t>(d - h);
  call.subplot = GetCurrentSubplot(rt, instance);
  call.kind = Kind(AppRecordKind::kExport);
  call.linkId = linkId;
  call.xdataLength = length;
  call.xdataInPool = true;
  call.name = "export";
  const int rc = CallHandler(handle, call);
  if (rc != 0) {
    *length = 0;
    return rc;
  }
  void* buffer = nullptr;
  int64_t bytes = 0;
  // Goes through the handle, since rt may be stale after the call.
  GetPoolScratchBuffer(*handle, &buffer, &bytes);
  *text = static_cast<char*>(buffer);
  return 0;
}

int FindstrBuiltin(EngineContext* ctx, int32_t nargin, int32_t nargout, uintptr_t) {
  static constexpr char kWarning[] =
      "Warning: call to obsolete function findstr, replaced by strfind";
  // The call goes on to strfind whatever becomes of the notice.
  (void)FdWrite(ctx, kStderrFd, kWarning, sizeof kWarning - 1);
  (void)FdWriteNewline(ctx, kStderrFd);
  return FindSubstring(ctx, 0, nargin, nargout);
}

}  // namespace qel
