// The application file writer.
#include "runtime/app_file_writer.h"

#include <cstring>

#include "engine/interp/calls.h"
#include "engine/value/call_frames.h"
#include "engine/value/error_codes.h"
#include "engine/value/text_values.h"
#include "engine/value/value_stack.h"
#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/instances.h"
#include "runtime/library_call_context.h"
#include "runtime/name_table.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"
#include "runtime/zv_lexer.h"
#include "text/descriptors.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// Writes an application instance to a descriptor, either as a complete source file or as its data
// alone. For a complete file the stored source is copied with its old data statements cut out, and
// the current state follows in one new data block. That state comes from the application's output
// handler if it has one, otherwise from its dumpable variables followed by layout and window
// properties. Values travel over the engine's value stack: one call pushes them, and the dump pops
// them as named assignments. Write errors are handed back as nonzero codes, except in the layout
// part, which is optional.
[[nodiscard]] int Write(EngineContext* ctx, int32_t fd, const char* bytes, int64_t n) {
  // An empty or negative stretch counts as success, so callers can pass the difference of two
  // positions without testing it first.
  if (n <= 0) return 0;
  return FdWrite(ctx, fd, bytes, static_cast<int32_t>(n));
}
[[nodiscard]] int WriteLine(EngineContext* ctx, int32_t fd, const char* text) {
  if (int rc = Write(ctx, fd, text, static_cast<int64_t>(std::strlen(text))); rc != 0) return rc;
  return FdWriteNewline(ctx, fd);
}

// Dumps the value on top as "name = value;" and a line end, popping it.
[[nodiscard]] int DumpNamed(EngineContext* ctx, int32_t fd, const char* name) {
  DumpTarget target{nullptr, 0, nullptr, fd};
  DumpOptions options{name, -1, false, kDumpPrecision};
  return DumpValueAsSource(ctx, target, options);
}

// The start of the line end (CR LF, LF or CR) and blanks just before `at`.
int32_t CutBeforeLine(const char* text, int32_t at) {
  // With "a\r\n  data" and at = 5, the blanks take k to 3, the LF to 2 and the CR to 1. Only one
  // line end goes, so blank lines further up stay in the copy.
  int32_t k = at;
  while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t')) --k;
  if (k > 0 && text[k - 1] == '\n') --k;
  if (k > 0 && text[k - 1] == '\r') --k;
  return k;
}

// The position of the "@}" that closes a block whose body ends at `end`.
int32_t BlockClose(const char* text, int32_t length, int32_t end) {
  for (int32_t k = end; k + 1 < length; ++k) {
    if (text[k] == '@' && text[k + 1] == '}') return k;
  }
  // With no closing mark the end of the text stands in, so the caller's copy still stays within
  // bounds.
  return length;
}

// Copies the stored source without its "data" statements and with the
// saved-file line in its help text.
[[nodiscard]] int CopySource(EngineContext* ctx, int32_t fd, const char* text, int32_t length) {
  // Text before `copy` is already written or dropped; `scan` runs ahead looking for statements.
  // Nothing is written until a data or help block is met, so all other text goes out unchanged,
  // comments and spacing included.
  int32_t scan = 0, copy = 0;
  while (scan < length) {
    const bool lineStart = SkipFileSpace(text, length, &scan, nullptr);
    if (scan >= length) break;
    const int32_t word = scan;
    int32_t q = scan;
    if (lineStart && MatchFileKeyword(text, length, &q, "data")) {
      int32_t start = 0, count = 0, r = q;
      // A block that can't be read isn't cut: control falls through and the word is copied like
      // any other text.
      if (ReadFileBlock(text, length, &r, nullptr, &start, &count, nullptr) == 0) {
        if (int rc = Write(ctx, fd, text + copy, CutBeforeLine(text, word) - copy); rc != 0) {
          return rc;
        }
        // Moving `copy` past the block without writing it is what drops the old data, which the
        // new data block replaces.
        copy = r;
        scan = r;
        continue;
      }
    }
    q = scan;
    if (lineStart && MatchFileKeyword(text, length, &q, "help")) {
      int32_t start = 0, count = 0, r = q;
      if (ReadFileBlock(text, length, &r, nullptr, &start, &count, nullptr) == 0) {
        // The help text goes out up to its closing mark, then the extra line. `copy` stays on the
        // mark, so the next write emits it, while `scan` skips the whole block.
        const int32_t close = BlockClose(text, length, start + count);
        if (int rc = Write(ctx, fd, text + copy, close - copy); rc != 0) return rc;
        if (int rc = FdWriteNewline(ctx, fd); rc != 0) return rc;
        if (int rc = WriteLine(ctx, fd, kSavedHelpLine); rc != 0) return rc;
        copy = close;
        scan = r;
        continue;
      }
    }
    // Other blocks are stepped over in one go, so that a line inside one starting with "data" or
    // "help" isn't taken for a statement.
    if (text[scan] == '{' && scan + 1 < length && text[scan + 1] == '@') {
      int32_t start = 0, count = 0, r = scan;
      if (ReadFileBlock(text, length, &r, nullptr, &start, &count, nullptr) == 0) {
        scan = r;
        continue;
      }
    }
    // Any other word, up to a blank, a line end or a comment.
    while (scan < length) {
      const char c = text[scan];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '%') break;
      if (c == '/' && scan + 1 < length && (text[scan + 1] == '/' || text[scan + 1] == '*')) break;
      ++scan;
    }
    // A word that stops on its first character would leave `scan` in place and the loop would
    // never end.
    if (scan == word) ++scan;
  }
  return Write(ctx, fd, text + copy, length - copy);
}

// The layout: each step only while none failed; failures end the part
// silently.
void WriteLayout(RuntimeHeader** handle, int32_t instance, int32_t fd) {
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  const RuntimePlotServices& plot = *rt->plot;
  const int32_t base = DescriptorStackTop(ctx);
  auto call = [&](LibraryFunction builtin, int32_t nout) {
    return CallLibraryFunctionByPointer(RuntimeEngine(*handle), builtin, 0, nout) == 0;
  };
  bool ok = call(plot.subplots, 1);
  if (ok) {
    // The layout text must be a character array.
    char probe[1];
    int32_t n = 0;
    // The one-byte buffer is only there to learn the type: any result but kWrongType will do, and
    // the value stays on the stack for the dump.
    ok = GetStringArgToBuffer(ctx, 0, probe, 1, &n) != kWrongType &&
         DumpNamed(ctx, fd, "_plots") == 0;
  }
  // The call leaves two values and each dump pops the top one, so the order of the names must
  // match the order on the stack.
  ok = ok && call(plot.subplotprops, 2) && DumpNamed(ctx, fd, "_plotprops") == 0 &&
       DumpNamed(ctx, fd, "_plot3d") == 0;
  const InstanceRecord* r = FindInstance(*handle, instance);
  if (ok && r != nullptr && r->freeLayout != 0) {
    ok = call(plot.subplotpos, 1) && DumpNamed(ctx, fd, "_plotpos") == 0 &&
         call(plot.subplotsize, 1) && DumpNamed(ctx, fd, "_plotsize") == 0 &&
         call(plot.subplotspring, 1) && DumpNamed(ctx, fd, "_plotspring") == 0;
  }
  ok = ok && call(plot.subplotparam, 1) && DumpNamed(ctx, fd, "_plotparam") == 0;
  // A chain that broke off may have left values behind; they must go before the next pushes.
  DropValuesSince(ctx, base);
  // The standard text variables, whatever happened above.
  static constexpr struct {
    char letter;
    const char* name;
  } kTexts[] = {{'t', "_title"}, {'v', "_version"}, {'h', "_help"}};
  for (const auto& t : kTexts) {
    if (PushStandardTextVariable(*handle, instance, t.letter, false) == 0) {
      (void)DumpNamed(ctx, fd, t.name);
    }
    DropValuesSince(ctx, base);
  }
  if (call(plot.zvwindowsize, 1)) (void)DumpNamed(ctx, fd, "_winsize");
  DropValuesSince(ctx, base);
}

// The data part without "output" declaration.
[[nodiscard]] int WriteDataPart(RuntimeHeader** handle, int32_t instance, int32_t fd,
                                bool wholeFile) {
  RuntimeHeader* rt = *handle;
  EngineContext* ctx = RuntimeEngine(rt);
  const char* name = nullptr;
  int32_t nameLength = 0;
  GetInstanceName(rt, instance, &name, &nameLength);
  if (nameLength > 0) {
    if (int rc = Write(ctx, fd, "%ZV ", 4); rc != 0) return rc;
    if (int rc = Write(ctx, fd, name, nameLength); rc != 0) return rc;
    if (int rc = FdWriteNewline(ctx, fd); rc != 0) return rc;
    if (int rc = FdWriteNewline(ctx, fd); rc != 0) return rc;
  }
  // For a whole file the charset line already stands at the top, written before the source.
  if (!wholeFile && rt->hostData != nullptr) {
    if (int rc = Write(ctx, fd, "// charset=", 11); rc != 0) return rc;
    if (int rc = WriteLine(ctx, fd, rt->hostData); rc != 0) return rc;
  }
  ValueStore* store = RuntimeStore(rt);
  int32_t id = 0;
  uint32_t flags = 0;
  for (int32_t s = 0; GetSlotAt(store, instance, s, &id, &flags); ++s) {
    if ((flags & kSlotNondumpable) != 0 || id < kFirstApplicationNameId) continue;
    const char* variable = nullptr;
    if (GetNameById(RuntimeNames(rt), id, &variable) != 0 || variable == nullptr) continue;
    // The buffer is zeroed and one longer than the copy limit, so a name of full length still ends
    // in a null.
    char text[kNameChars + 1] = {};
    std::strncpy(text, variable, kNameChars);
    int rc = PushStoredVariable(rt, instance, 0, id);
    // A variable without a value is written as an empty matrix; other errors end the save.
    if (rc == kErrUndefElement) rc = PushEmptyMatrix(ctx);
    if (rc == 0) rc = DumpNamed(ctx, fd, text);
    if (rc != 0) return rc;
  }
  // The layout functions find their instance through this context, so it is switched for the call
  // and put back afterwards. The runtime is read again through the handle, and the saved copy's
  // runtime pointer is set to match.
  const LibraryCallContext saved = rt->libraryCallContext;
  rt->libraryCallContext.instance = instance;
  WriteLayout(handle, instance, fd);
  rt = *handle;
  rt->libraryCallContext = saved;
  rt->libraryCallContext.runtime = rt;
  return 0;
}

}  // namespace

// The checks come before the first write, so a refused call leaves the descriptor untouched. Later
// failures return the first error code, and part of the file may already have been written.
int WriteApplicationFile(RuntimeHeader** handle, int32_t instance, int32_t fd, bool wholeFile) {
  RuntimeHeader* rt = *handle;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  if (FindInstance(rt, instance) == nullptr) return kErrNonexistentInstance;
  // While a handler runs, the engine's frames are its own.
  if (rt->handlerRunning != 0) return kCancel;
  const char* source = nullptr;
  int32_t sourceLength = 0;
  if (wholeFile) {
    int32_t p = -1;
    AppRecord stored;
    RecordText text;
    if (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kStoredText)) != 0 ||
        !ReadAppRecordAt(rt, p, &stored) ||
        !ReadRecordString(AppRecords(rt), stored, kStoredTextAt, &text)) {
      return kErrZVSrcNotAvailable;
    }
    source = text.text;
    sourceLength = text.length;
  }
  EngineContext* ctx = RuntimeEngine(rt);
  const int32_t base = DescriptorStackTop(ctx);
  // Holding only joins the parts into one piece; a descriptor that refuses takes them one by one.
  (void)FdSetBuffering(ctx, fd, kBufferingHold);
  int rc = 0;
  if (wholeFile) {
    if (rt->hostData != nullptr) {
      rc = Write(ctx, fd, "// charset=", 11);
      if (rc == 0) rc = WriteLine(ctx, fd, rt->hostData);
    }
    if (rc == 0) rc = CopySource(ctx, fd, source, sourceLength);
    if (rc == 0) rc = FdWriteNewline(ctx, fd);
    if (rc == 0) rc = WriteLine(ctx, fd, "data");
    if (rc == 0) rc = WriteLine(ctx, fd, "{@");
  }
  if (rc == 0) {
    int32_t output = -1;
    if (NextRecordOfKind(rt, instance, &output, Kind(AppRecordKind::kOutput)) == 0) {
      HandlerCall call;
      call.instance = instance;
      // Record positions are absolute, but the handler's descriptor counts from the instance's
      // header record: with h = 100 and output = 140 it is 40 + kDescriptorAt.
      call.descriptor = output - h + kDescriptorAt;
      call.kind = Kind(AppRecordKind::kInit);
      call.fd = fd;
      call.name = "output";
      rc = CallHandler(handle, call);
    } else {
      rc = WriteDataPart(handle, instance, fd, wholeFile);
    }
  }
  // The handler or the layout calls may have changed what the handle points to, so both pointers
  // are fetched anew.
  rt = *handle;
  ctx = RuntimeEngine(rt);
  if (rc == 0 && wholeFile) {
    rc = FdWriteNewline(ctx, fd);
    if (rc == 0) rc = WriteLine(ctx, fd, "@}");
  }
  (void)FdSetBuffering(ctx, fd, kBufferingRelease);
  DropValuesSince(ctx, base);
  // This unwinds to frame 0, which would also discard a running handler's frames; hence the early
  // return while one runs.
  UnwindFrames(ctx, 0);
  return rc;
}

}  // namespace qel
