// Walking the application record stream.
#include "runtime/app_records.h"

#include <cstring>

#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// Position of the record after the one at p, or -1 when the record at p is
// malformed (a length below 2 or past the used words) or the last one.
int64_t NextPosition(const uint32_t* w, int64_t p, int64_t used) {
  if (p + 1 >= used) return -1;
  int64_t length = w[p + 1];
  if (length < 2 || p + length > used) return -1;
  return p + length;
}

int32_t RecordLength(const uint32_t* w, int64_t p) { return static_cast<int32_t>(w[p + 1]); }

// A RecordString at word p of a record that ends at `end`; false when it
// does not fit there.
bool ReadRecordString(const uint32_t* w, int64_t p, int64_t end, const char** text,
                      int32_t* length) {
  if (p >= end) return false;
  int64_t n = w[p];
  if (n > (end - p - 1) * 4) return false;
  *text = reinterpret_cast<const char*>(w + p + 1);
  *length = static_cast<int32_t>(n);
  return true;
}

int32_t InstanceLanguage(RuntimeHeader* rt, int32_t instance) {
  const InstanceRecord* record = FindInstance(rt, instance);
  return record == nullptr ? kNoLanguage : record->language;
}

// Updates the counting state for the record at p (header at h).
void UpdateCounting(const uint32_t* w, int64_t p, int64_t h, int32_t language, bool* counting) {
  int32_t kind = static_cast<int32_t>(w[p]);
  if (kind == Kind(AppRecordKind::kBeginLanguage)) {
    *counting = p - h == language;
  } else if (kind == Kind(AppRecordKind::kRepeatedLanguage)) {
    *counting = RecordLength(w, p) >= 3 && static_cast<int32_t>(w[p + 2]) == language;
  } else if (kind == Kind(AppRecordKind::kEndLanguage)) {
    *counting = false;
  }
}

}  // namespace

uint32_t* AppRecords(RuntimeHeader* rt) { return RecordRegion(rt); }

int FindInstanceHeaderRecord(RuntimeHeader* rt, int32_t instance, int32_t* position) {
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  for (int64_t p = 0; p >= 0 && p < used; p = NextPosition(w, p, used)) {
    if (w[p] == 1 && RecordLength(w, p) >= 3 && static_cast<int32_t>(w[p + 2]) == instance) {
      *position = static_cast<int32_t>(p);
      return 0;
    }
  }
  return kErrNonexistentInstance;
}

int64_t NextRecordInBlock(RuntimeHeader* rt, int64_t position, int32_t kind) {
  const uint32_t* w = AppRecords(rt);
  const int64_t used = rt->recordWordsUsed;
  // NextPosition(w, p, used) < 0 marks the record at p as malformed.
  for (int64_t p = NextPosition(w, position, used); p >= 0 && NextPosition(w, p, used) >= 0;
       p = NextPosition(w, p, used)) {
    const int32_t k = static_cast<int32_t>(w[p]);
    if (k == Kind(AppRecordKind::kInstanceHeader)) return -1;
    if (k == kind) return p;
  }
  return -1;
}

int NextRecordOfKind(RuntimeHeader* rt, int32_t instance, int32_t* position, int32_t kind) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  bool languageInit = kind == Kind(AppRecordKind::kLanguageInit);
  int32_t wanted = languageInit ? Kind(AppRecordKind::kInit) : kind;
  bool counting = true;
  int64_t p;
  if (*position < 0) {
    p = kind == Kind(AppRecordKind::kInstanceHeader) ? h : NextPosition(w, h, used);
    counting = !languageInit;
  } else {
    if (*position >= static_cast<int64_t>(used)) return kErrUndefElement;
    p = NextPosition(w, *position, used);
  }
  int32_t language = InstanceLanguage(rt, instance);
  for (; p >= 0 && p < used; p = NextPosition(w, p, used)) {
    int32_t k = static_cast<int32_t>(w[p]);
    if (k == Kind(AppRecordKind::kInstanceHeader) && p != h &&
        kind != Kind(AppRecordKind::kInstanceHeader)) {
      break;
    }
    UpdateCounting(w, p, h, language, &counting);
    if (k == wanted && (counting || wanted == Kind(AppRecordKind::kBeginLanguage))) {
      *position = static_cast<int32_t>(p);
      return 0;
    }
  }
  return kErrUndefElement;
}

int FindTextDeclaration(RuntimeHeader* rt, int32_t instance, int32_t kind, const char** text,
                        int32_t* length) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return kErrUndefElement;
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  int32_t language = InstanceLanguage(rt, instance);
  bool counting = true;
  bool inLanguage = false;  // between a language's opening record and its end
  bool pastHeaderPart = false;  // a counting menu or figure was met
  int64_t found = -1;
  for (int64_t p = NextPosition(w, h, used); p >= 0 && p < used; p = NextPosition(w, p, used)) {
    int32_t k = static_cast<int32_t>(w[p]);
    if (k == Kind(AppRecordKind::kInstanceHeader)) break;
    UpdateCounting(w, p, h, language, &counting);
    if (k == Kind(AppRecordKind::kBeginLanguage) || k == Kind(AppRecordKind::kRepeatedLanguage)) {
      inLanguage = true;
    } else if (k == Kind(AppRecordKind::kEndLanguage)) {
      inLanguage = false;
    }
    if (!counting) continue;
    if (k == Kind(AppRecordKind::kMenu) || k == Kind(AppRecordKind::kFigure)) pastHeaderPart = true;
    if (k != kind) continue;
    if (inLanguage) {
      found = p;
      break;
    }
    if (!pastHeaderPart && found < 0) found = p;
  }
  if (found < 0) return kErrUndefElement;
  if (!ReadRecordString(w, found + 2, found + RecordLength(w, found), text, length)) {
    return kErrUndefElement;
  }
  return 0;
}

int32_t FindInstanceByName(RuntimeHeader* rt, const char* name) {
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  size_t n = std::strlen(name);
  for (int64_t p = 0; p >= 0 && p < used; p = NextPosition(w, p, used)) {
    if (w[p] != 1 || RecordLength(w, p) < kInstanceHeaderWords) continue;
    const char* header = reinterpret_cast<const char*>(w + p + 4);
    size_t m = 0;
    while (m < kInstanceNameBytes && header[m] != '\0') ++m;
    bool same = n >= kInstanceNameBytes ? std::memcmp(header, name, kInstanceNameBytes) == 0
                                        : (m == n && std::memcmp(header, name, n) == 0);
    bool withExtension = n < m && std::memcmp(header, name, n) == 0 && header[n] == '.';
    if (same || withExtension) return static_cast<int32_t>(w[p + 2]);
  }
  return -1;
}

void RemoveInstanceRecords(RuntimeHeader* rt, int32_t instance) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  int64_t end = NextPosition(w, h, used);
  while (end >= 0 && end < used && w[end] != 1) end = NextPosition(w, end, used);
  if (end < 0) end = used;
  std::memmove(w + h, w + end, static_cast<size_t>(used - end) * 4);
  rt->recordWordsUsed = static_cast<uint32_t>(used - (end - h));
}

uint32_t GetInstanceCodeHandle(RuntimeHeader* rt, int32_t instance) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return 0;
  return RecordLength(AppRecords(rt), h) >= 4 ? AppRecords(rt)[h + 3] : 0;
}

void GetInstanceName(RuntimeHeader* rt, int32_t instance, const char** text, int32_t* length) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0 ||
      RecordLength(AppRecords(rt), h) < kInstanceHeaderWords) {
    *text = "";
    *length = 0;
    return;
  }
  const char* name = reinterpret_cast<const char*>(AppRecords(rt) + h + 4);
  int32_t n = 0;
  while (n < kInstanceNameBytes && name[n] != '\0') ++n;
  *text = name;
  *length = n;
}

void SetInstanceName(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0 ||
      RecordLength(AppRecords(rt), h) < kInstanceHeaderWords) {
    return;
  }
  char* name = reinterpret_cast<char*>(AppRecords(rt) + h + 4);
  int32_t n = length < 0 ? 0 : (length > kInstanceNameBytes - 1 ? kInstanceNameBytes - 1 : length);
  std::memset(name, 0, kInstanceNameBytes);
  std::memcpy(name, text, static_cast<size_t>(n));
}

namespace {
// Kind of the record after the header, or 0 without one.
int32_t FirstRecordKind(RuntimeHeader* rt, int32_t instance) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return 0;
  const uint32_t* w = AppRecords(rt);
  int64_t p = NextPosition(w, h, rt->recordWordsUsed);
  if (p < 0 || p >= rt->recordWordsUsed || w[p] == 1) return 0;
  return static_cast<int32_t>(w[p]);
}
}  // namespace

bool IsPlainCodeInstance(RuntimeHeader* rt, int32_t instance) {
  return FirstRecordKind(rt, instance) == Kind(AppRecordKind::kPlainCode);
}

bool HasDeclarationRecords(RuntimeHeader* rt, int32_t instance) {
  int32_t k = FirstRecordKind(rt, instance);
  return k != 0 && k != Kind(AppRecordKind::kPlainCode);
}

int GetApplicationSource(RuntimeHeader* rt, int32_t instance, const char** text,
                         int32_t* length) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  int32_t p = -1;
  if (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kStoredText)) == 0 &&
      ReadRecordString(w, p + 5, p + RecordLength(w, p), text, length)) {
    return 0;
  }
  p = -1;
  if (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kPlainCode)) == 0 &&
      ReadRecordString(w, p + 2, p + RecordLength(w, p), text, length)) {
    return 0;
  }
  return kErrZVSrcNotAvailable;
}

int GetExtensionName(RuntimeHeader* rt, int32_t instance, int32_t index, const char** text,
                     int32_t* length) {
  int32_t p = -1;
  for (int32_t i = 0; i <= index; ++i) {
    if (int rc = NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kExtension)); rc != 0) {
      return rc;
    }
  }
  const uint32_t* w = AppRecords(rt);
  if (!ReadRecordString(w, p + 2, p + RecordLength(w, p), text, length)) return kErrUndefElement;
  return 0;
}

int NextDocDeclaration(RuntimeHeader* rt, int32_t instance, bool docsave, int32_t* position,
                       const char** second, int32_t* secondLength, const char** first,
                       int32_t* firstLength) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  int64_t used = rt->recordWordsUsed;
  if (*position >= 0 && h + int64_t{*position} >= used) return kErrUndefElement;
  int64_t p = *position < 0 ? h : h + int64_t{*position};
  for (p = NextPosition(w, p, used); p >= 0 && p < used; p = NextPosition(w, p, used)) {
    int32_t k = static_cast<int32_t>(w[p]);
    if (k == 1) break;
    if (k == (docsave ? Kind(AppRecordKind::kDocSave) : Kind(AppRecordKind::kDocOpen))) {
      int64_t end = p + RecordLength(w, p);
      if (!ReadRecordString(w, p + 2, end, first, firstLength)) return kErrUndefElement;
      int64_t q = p + 2 + RecordStringWords(*firstLength);
      if (!ReadRecordString(w, q, end, second, secondLength)) return kErrUndefElement;
      *position = static_cast<int32_t>(p - h);
      return 0;
    }
  }
  return kErrUndefElement;
}

int AppendAppRecord(RuntimeHeader* rt, int32_t kind, int32_t words, uint32_t** record) {
  int64_t used = rt->recordWordsUsed;
  if (words < 2 || used + words > rt->recordRegionSize / 4) return kErrNotEnoughMemForZVFile;
  uint32_t* r = AppRecords(rt) + used;
  std::memset(r, 0, static_cast<size_t>(words) * 4);
  r[0] = static_cast<uint32_t>(kind);
  r[1] = static_cast<uint32_t>(words);
  rt->recordWordsUsed = static_cast<uint32_t>(used + words);
  *record = r;
  return 0;
}

}  // namespace qel
