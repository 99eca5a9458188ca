// Text-field editing in figures.
#include "runtime/text_field_edit.h"

#include <cmath>
#include <cstring>

#include "engine/value/error_codes.h"
#include "engine/value/number_format.h"
#include "engine/value/text_util.h"
#include "render/figure_data_pool.h"
#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "runtime/value_store.h"

namespace qel {

namespace {

constexpr double kTextFieldCode = static_cast<double>(ElementCode::TextField);
// The text area's place counted in the payload.
constexpr int64_t kTextFieldTextStart = kTextFieldAreaAt - kElementHeaderDoubles;
constexpr uint16_t kKeyBackspace = 8;
constexpr uint16_t kKeyEscape = 27;
// The status line's words after a refused text or key (which stands in
// quotes before them).
constexpr char kNotANumberText[] = "is not a number: the value stays";
constexpr char kTooLargeText[] = "is too large for a number: the value stays";
constexpr char kFieldFullText[] = "refused: a text field holds at most 14 characters";
constexpr char kNotANumberKeyText[] = "refused: a text field takes digits, '-', '.', 'e' and 'E'";
constexpr char kRefusedEditText[] =
    "is not stored: a character typed was refused; type the number again";
static_assert(kTextFieldValueBytes - 2 == 14, "the value text's room, its NUL and a spare byte");
// Room for the words after the quoted text: the longest of them.
constexpr int32_t kRefusalWordsBytes = 72;
static_assert(sizeof kNotANumberText <= kRefusalWordsBytes && sizeof kTooLargeText <= kRefusalWordsBytes &&
              sizeof kFieldFullText <= kRefusalWordsBytes &&
              sizeof kNotANumberKeyText <= kRefusalWordsBytes &&
              sizeof kRefusedEditText <= kRefusalWordsBytes);

// The edited field in the instance's display list.
struct EditedField {
  char* value;     // the value text, NUL-terminated inside kTextFieldValueBytes
  int32_t length;  // its bytes before the NUL
  int32_t id;      // the element's id and index
  int32_t index;
};

int32_t WholeOrNone(double v) {
  return std::isfinite(v) && v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0
             ? static_cast<int32_t>(v)
             : -1;
}

// The element at editElement, read only after its position, size and code
// are checked: the list may have been rebuilt since the edit began. 0, 12
// when the position holds no text field, 10041 when the instance has no
// list.
int FindEditedField(RuntimeHeader* rt, const InstanceRecord* r, EditedField* f) {
  double* list = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(DataPool(rt), r->id, &list, &length)) return kErrUndefElement;
  const int64_t at = r->editElement;
  if (at < 0 || at + kElementHeaderDoubles > length ||
      list[at + kElementCodeAt] != kTextFieldCode) {
    return kIllegal;
  }
  const double n = list[at + kElementCountAt];
  if (!(n >= kTextFieldTextStart + 1) || !(n <= length - at - kElementHeaderDoubles)) {
    return kIllegal;
  }
  char* area = reinterpret_cast<char*>(list + at + kTextFieldAreaAt);
  const int64_t room = (static_cast<int64_t>(n) - kTextFieldTextStart) * 8;
  const void* labelEnd = std::memchr(area, 0, static_cast<size_t>(room));
  if (labelEnd == nullptr) return kIllegal;
  char* value = static_cast<char*>(const_cast<void*>(labelEnd)) + 1;
  if (area + room - value < kTextFieldValueBytes) return kIllegal;
  const void* valueEnd = std::memchr(value, 0, kTextFieldValueBytes);
  if (valueEnd == nullptr) return kIllegal;
  f->value = value;
  f->length = static_cast<int32_t>(static_cast<const char*>(valueEnd) - value);
  f->id = WholeOrNone(list[at + kElementIdAt]);
  f->index = WholeOrNone(list[at + kElementIndexAt]);
  return 0;
}

bool IsNumberKey(uint16_t key) {
  return (key >= '0' && key <= '9') || key == '-' || key == '.' || key == 'e' || key == 'E';
}

// A key that types a character (not a control key, an arrow or a lone half
// of a surrogate pair) as UTF-8 into `out` (3 bytes at most): its length,
// 0 for any other key.
int32_t TypedCharacter(uint16_t key, char* out) {
  if (key < 32 || key == 127 || key >= kKeyUp || IsHighSurrogate(key) || IsLowSurrogate(key)) {
    return 0;
  }
  return PutUtf8CodePoint(out, key);
}

// Says in the status line that `text` was refused and why: "\"TEXT\" is
// not a number: the value stays", and the like. The text is at most
// kTextFieldValueBytes long, `why` one of the texts above. It goes as a
// handler error does, so that the next action that succeeds (an accepted
// entry) takes it away.
void TellRefusal(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length,
                 const char* why) {
  // The quotes and the blank, the text and the words.
  char line[3 + kTextFieldValueBytes + kRefusalWordsBytes];
  int32_t n = 0;
  auto put = [&](const char* part, int32_t count) {
    for (int32_t i = 0; i < count && part[i] != '\0' && n < static_cast<int32_t>(sizeof line) - 1;
         ++i) {
      line[n++] = part[i];
    }
  };
  put("\"", 1);
  put(text, length);
  put("\" ", 2);
  put(why, kRefusalWordsBytes);
  line[n] = '\0';
  if (rt->host.handlerError != nullptr) {
    rt->host.handlerError(rt, instance, line, rt->host.handlerErrorData);
  } else {
    rt->host.showMessage(rt, instance, line, rt->host.showMessageData);
  }
}

// Removes the bytes [from, to) of the value text.
void DeleteBytes(EditedField* f, int32_t from, int32_t to) {
  std::memmove(f->value + from, f->value + to, static_cast<size_t>(f->length - to + 1));
  f->length -= to - from;
}

}  // namespace

int OnTextFieldKey(RuntimeHeader** handle, int32_t instance, uint16_t key) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->editSubplot < 0) return 0;
  EditedField f{};
  if (int rc = FindEditedField(rt, r, &f); rc != 0) return rc == kErrUndefElement ? 0 : rc;

  if (key == '\r' || key == '\n' || key == kKeyEscape) {
    // Escape ends the edit without a commit: the redraw puts the field's
    // own value back.
    const int rc = key == kKeyEscape ? kResultRepaint : CommitTextFieldEdit(handle, instance);
    rt = *handle;
    r = FindInstance(rt, instance);
    if (r == nullptr) return kErrNonexistentInstance;
    r->editSubplot = r->editElement = r->editCaret = r->editSelectionEnd = -1;
    if (r->idleState == kIdlePaused) r->idleState = kIdleOn;
    // Whatever the commit gave, the figure is drawn again: a text that is
    // no number or that the handler refused shows the variable's value
    // again instead of staying on screen, and a drawing that fails shows
    // as it does after any other action. Failures were reported already.
    (void)RedrawInstance(handle, instance);
    if (rc == kResultRepaint && key != kKeyEscape) (void)RunWatchHandlers(handle, instance);
    return kResultRepaint;
  }

  int32_t caret = r->editCaret;
  if (caret < 0) caret = 0;
  if (caret > f.length) caret = f.length;
  int32_t end = r->editSelectionEnd < f.length ? r->editSelectionEnd : f.length;
  if (end < caret) end = caret;
  if (key == kKeyBackspace) {
    if (caret < end) {
      DeleteBytes(&f, caret, end);
      end = caret;
      r->editChanged = 1;
    } else if (caret > 0) {
      DeleteBytes(&f, caret - 1, caret);
      --caret;
      --end;
      r->editChanged = 1;
    }
  } else if (key == kKeyLeft) {
    if (caret < end) {
      end = caret;
    } else if (caret > 0) {
      --caret;
      --end;
    }
  } else if (key == kKeyRight) {
    if (caret < end) {
      caret = end;
    } else if (caret < f.length) {
      ++caret;
      ++end;
    }
  } else if (IsNumberKey(key)) {
    if (caret < end) {
      DeleteBytes(&f, caret, end);
      end = caret;
    }
    r->editChanged = 1;
    if (f.length + 2 < kTextFieldValueBytes) {
      std::memmove(f.value + caret + 1, f.value + caret, static_cast<size_t>(f.length - caret + 1));
      f.value[caret] = static_cast<char>(key);
      ++f.length;
      ++caret;
      ++end;
    } else {
      // The text is no longer what the user typed: it is not committed.
      const char typed = static_cast<char>(key);
      r->editRefused = 1;
      TellRefusal(rt, instance, &typed, 1, kFieldFullText);
    }
  } else if (char typed[3]; const int32_t length = TypedCharacter(key, typed)) {
    // Any other character ("inf", "nan", a letter) is refused with a word.
    r->editRefused = 1;
    TellRefusal(rt, instance, typed, length, kNotANumberKeyText);
  }
  r->editCaret = caret;
  r->editSelectionEnd = end;
  return kResultRepaint;
}

int CommitTextFieldEdit(RuntimeHeader** handle, int32_t instance) {
  RuntimeHeader* rt = *handle;
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  double* list = nullptr;
  int32_t length = 0;
  if (!FindDataPoolBlock(DataPool(rt), instance, &list, &length)) return 0;
  rt->activeSubplot = -1;
  const int32_t s = r->editSubplot;
  if (s < 0 || s >= SubplotCountOf(r)) return 0;
  const int32_t drag = r->subplots[s].mouseHandlers[kHandlerMouseDrag];
  if (drag < 0) return 0;
  EditedField f{};
  if (int rc = FindEditedField(rt, r, &f); rc != 0) return rc;
  // Only what the user typed is committed. A text whose typing had a key
  // refused is not (it is cut, or lacks the key), with a word in the status
  // line; a text the user did not change, or an empty one, commits nothing
  // (the shown text is the value formatted, which a store would round).
  if (r->editRefused != 0) {
    TellRefusal(rt, instance, f.value, f.length, kRefusedEditText);
    return 0;
  }
  if (r->editChanged == 0 || f.length == 0) return 0;
  // The whole text must be one finite number; anything else is refused
  // with a word, the variable keeping its value.
  double number = 0;
  if (!ParseDecimalNumber(f.value, f.length, nullptr, &number, true)) {
    TellRefusal(rt, instance, f.value, f.length, kNotANumberText);
    return 0;
  }
  if (!std::isfinite(number)) {
    TellRefusal(rt, instance, f.value, f.length, kTooLargeText);
    return 0;
  }
  EventContext& e = rt->eventContext;
  e.hit.subplot = s;
  e.hit.validMask = kEventX1 | kEventElementId | kEventElementIndex;
  e.hit.id = f.id;
  e.hit.nb = f.index;
  e.hit.x1 = number;
  if (int rc = PushUndoLevel(RuntimeStore(rt), instance, kUndoReasonPointerPress); rc != 0) {
    return rc;
  }
  const int rc = RunPointerHandler(handle, instance, s, drag, AppRecordKind::kMouseDrag, true, "mousedrag");
  if (rc != 0) {
    (void)DropUndoLevel(RuntimeStore(*handle), instance);
    return rc;
  }
  (void)DropUnchangedLevel(RuntimeStore(*handle), instance);
  return kResultRepaint;
}

}  // namespace qel
