// Language names and the current language.
#include "runtime/languages.h"

#include "runtime/app_records.h"
#include "runtime/handler_call.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// Lengths are compared first, so neither text needs a terminator. Case folding covers only A to Z;
// other bytes, such as those of accented letters, must match exactly.
bool SameBytes(const char* a, int32_t na, const char* b, int32_t nb, bool ignoreCase) {
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i) {
    char x = a[i], y = b[i];
    if (ignoreCase) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace


int GetLanguageNames(RuntimeHeader* rt, int32_t instance, int32_t position, const char** name,
                     int32_t* nameLength, const char** alias, int32_t* aliasLength) {
  *name = nullptr;
  *alias = nullptr;
  *nameLength = 0;
  *aliasLength = 0;
  int32_t h = 0;
  // The header is looked up before the position is tested, so a missing header is reported even
  // for a negative position.
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  if (position < 0) return 0;
  AppRecord r;
  RecordText names;
  // A position that holds no readable language record gives 0 with empty names, so the return code
  // alone does not tell a caller that a name was found.
  if (!ReadAppRecordAt(rt, int64_t{h} + position, &r) ||
      r.kind != Kind(AppRecordKind::kBeginLanguage) ||
      !ReadRecordString(AppRecords(rt), r, kRecordStringAt, &names)) {
    return 0;
  }
  const char* text = names.text;
  const int32_t count = names.length;
  int32_t split = 0;
  while (split < count && text[split] != ';') ++split;
  *name = text;
  *nameLength = split;
  // "English;en" has split 7 and count 10, which gives a 7-byte name and a 2-byte alias.
  // "English;" fails the test (8 < 8), so its alias is all 8 bytes, semicolon included. A second
  // semicolon stays part of the alias.
  if (split + 1 < count) {
    *alias = text + split + 1;
    *aliasLength = count - split - 1;
  } else {
    *alias = text;
    *aliasLength = count;
  }
  return 0;
}

int GetCurrentLanguage(RuntimeHeader* rt, int32_t instance, int32_t* position, const char** name,
                       int32_t* nameLength, const char** alias, int32_t* aliasLength) {
  InstanceRecord* r = FindInstance(rt, instance);
  *position = -1;
  if (r == nullptr) {
    *name = *alias = nullptr;
    *nameLength = *aliasLength = 0;
    return kErrNonexistentInstance;
  }
  *position = r->language;
  return GetLanguageNames(rt, instance, r->language, name, nameLength, alias, aliasLength);
}

// Positions in and out count from the instance's header, while NextRecordOfKind works on p, which
// includes the header's offset h. The outputs are written only on success, so a caller's position
// survives the end of the list.
int NextLanguageBlock(RuntimeHeader* rt, int32_t instance, int32_t* position, const char** name,
                      int32_t* nameLength, const char** alias, int32_t* aliasLength) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return kErrUndefElement;
  const int32_t start = *position;
  int32_t p = start < 0 ? -1 : h + start;
  while (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kBeginLanguage)) == 0) {
    const char *n = nullptr, *a = nullptr;
    int32_t nn = 0, na = 0;
    if (GetLanguageNames(rt, instance, p - h, &n, &nn, &a, &na) != 0) continue;
    // Aliases of the blocks up to the starting position are listed already.
    bool seen = false;
    // Rescans the language records from the first one up to start. Comparing with those is enough:
    // a candidate passed over since start was skipped because its alias was already among them.
    // With aliases en, de, en and start at de, the third block is dropped. The comparison is
    // case-sensitive.
    for (int32_t q = -1; start >= 0 && !seen &&
                         NextRecordOfKind(rt, instance, &q, Kind(AppRecordKind::kBeginLanguage)) == 0 &&
                         q - h <= start;) {
      const char *qn = nullptr, *qa = nullptr;
      int32_t qnn = 0, qna = 0;
      if (GetLanguageNames(rt, instance, q - h, &qn, &qnn, &qa, &qna) == 0 &&
          SameBytes(a, na, qa, qna, false)) {
        seen = true;
      }
    }
    if (seen) continue;
    *position = p - h;
    *name = n;
    *nameLength = nn;
    if (alias != nullptr) *alias = a;
    if (aliasLength != nullptr) *aliasLength = na;
    return 0;
  }
  return kErrUndefElement;
}

// The record pointer is used only before the handlers run, because a handler may move the block;
// after that everything goes through *handle.
int SelectLanguageAndInit(RuntimeHeader** handle, int32_t instance, int32_t position) {
  InstanceRecord* r = FindInstance(*handle, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  if (r->language == position) return 0;
  // Stored before the search for init handlers, so that they already run under the new language.
  r->language = position;
  r->flagWord |= kInstanceMenuStale;
  int32_t h = 0;
  // The switch has already taken place here, so the result reports it even though no handler can
  // be found.
  if (FindInstanceHeaderRecord(*handle, instance, &h) != 0) return kResultLanguageChanged;
  int32_t p = -1;
  bool ran = false;
  while (NextRecordOfKind(*handle, instance, &p, Kind(AppRecordKind::kLanguageInit)) == 0) {
    HandlerCall call;
    call.instance = instance;
    call.descriptor = p - h + kDescriptorAt;
    call.kind = Kind(AppRecordKind::kLanguageInit);
    call.name = "init";
    // The language's texts belong to every step of the history: a switch
    // keeps the undo steps, and undoing one keeps the language shown.
    call.everyLevel = true;
    ran = true;
    // A failing handler ends the loop, but its code is not passed on: the language stays switched
    // and the caller still gets kResultLanguageChanged.
    if (CallHandler(handle, call) != 0) break;
    // The handler may have changed the records, and the next descriptor is computed as p - h, so
    // the header is looked up again.
    if (FindInstanceHeaderRecord(*handle, instance, &h) != 0) break;
  }
  if (ran) (void)RedrawInstance(handle, instance);
  return kResultLanguageChanged;
}

// Walks the distinct languages with NextLanguageBlock, whose error at the end of the list also
// ends this loop. A block whose alias repeats an earlier one is not offered, so it cannot be
// chosen by its name either.
int SelectLanguageByName(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  InstanceRecord* r = FindInstance(rt, instance);
  if (r == nullptr) return kErrNonexistentInstance;
  int32_t p = -1;
  for (;;) {
    const char *n = nullptr, *a = nullptr;
    int32_t nn = 0, na = 0;
    if (int rc = NextLanguageBlock(rt, instance, &p, &n, &nn, &a, &na); rc != 0) return rc;
    if (SameBytes(n, nn, text, length, true) || SameBytes(a, na, text, length, true)) {
      if (r->language == p) return 0;
      r->language = p;
      r->flagWord |= kInstanceMenuStale;
      return kResultLanguageChanged;
    }
  }
}

}  // namespace qel
