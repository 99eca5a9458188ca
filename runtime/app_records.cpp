// Walking the application record stream.
#include "runtime/app_records.h"

#include <cstring>

#include "runtime/instances.h"
#include "runtime/make_index.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// A header record both opens an instance's block and closes the one before it; blocks have no end
// mark of their own, so walks confined to one instance stop at the next record of this kind or
// where the stream ends.
constexpr int32_t kHeaderKind = Kind(AppRecordKind::kInstanceHeader);

int64_t Used(const RuntimeHeader* rt) { return rt->recordWordsUsed; }

// Position of the record after the one at p, or -1 when the record at p is
// damaged or missing.
int64_t NextPosition(const uint32_t* w, int64_t p, int64_t used) {
  AppRecord r;
  // The -1 needs no test in the callers' loops: ReadAppRecord refuses a negative position, so a
  // walk started from it ends at once.
  return ReadAppRecord(w, used, p, &r) ? r.next : -1;
}

// The language is held as the position of its opening record counted from the instance's header,
// which is the form UpdateCounting compares with.
int32_t InstanceLanguage(RuntimeHeader* rt, int32_t instance) {
  const InstanceRecord* record = FindInstance(rt, instance);
  return record == nullptr ? kNoLanguage : record->language;
}

// Updates the counting state for the record r (header at h).
void UpdateCounting(const uint32_t* w, const AppRecord& r, int64_t h, int32_t language,
                    bool* counting) {
  // With the header at 100 and language 40, the opening record at 140 matches and its block
  // counts; one at 200 gives 100 and its block does not. A repeated block holds that same relative
  // position as its reference, so it is compared without subtracting h.
  if (r.kind == Kind(AppRecordKind::kBeginLanguage)) {
    *counting = r.start - h == language;
  } else if (r.kind == Kind(AppRecordKind::kRepeatedLanguage)) {
    int32_t reference = 0;
    *counting = ReadRecordWord(w, r, kLanguageReferenceAt, &reference) && reference == language;
  } else if (r.kind == Kind(AppRecordKind::kEndLanguage)) {
    *counting = false;
  }
}

// The string at `at` of the record r as text and length.
bool StringOf(const uint32_t* w, const AppRecord& r, int64_t at, const char** text,
              int32_t* length, int64_t* end = nullptr) {
  RecordText t;
  if (!ReadRecordString(w, r, at, &t)) return false;
  *text = t.text;
  *length = t.length;
  if (end != nullptr) *end = t.end;
  return true;
}

}  // namespace

uint32_t* AppRecords(RuntimeHeader* rt) { return RecordRegion(rt); }

bool ReadAppRecordAt(RuntimeHeader* rt, int64_t p, AppRecord* r) {
  return ReadAppRecord(AppRecords(rt), Used(rt), p, r);
}

// Position 0 reads the header record itself. Positions relative to the header stay valid when an
// earlier instance is removed, since the whole block moves down together.
bool ReadInstanceRecord(RuntimeHeader* rt, int32_t instance, int32_t position, AppRecord* r,
                        int32_t* h) {
  int32_t header = 0;
  if (position < 0 || FindInstanceHeaderRecord(rt, instance, &header) != 0) return false;
  if (h != nullptr) *h = header;
  return ReadAppRecordAt(rt, int64_t{header} + position, r);
}

int FindInstanceHeaderRecord(RuntimeHeader* rt, int32_t instance, int32_t* position) {
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  // The walk goes over the blocks of all instances from word 0 and ends at a damaged record, so a
  // header behind one is reported as nonexistent.
  for (int64_t p = 0; ReadAppRecord(w, Used(rt), p, &r); p = r.next) {
    ++rt->recordSteps;
    int32_t id = 0;
    if (r.kind == kHeaderKind && ReadRecordWord(w, r, kHeaderInstanceAt, &id) && id == instance) {
      *position = static_cast<int32_t>(p);
      return 0;
    }
  }
  return kErrNonexistentInstance;
}

int64_t NextRecordInBlock(RuntimeHeader* rt, int64_t position, int32_t kind) {
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  // The walk starts behind the given record, so passing the last hit back continues the search,
  // and passing the header's position starts at the block's first record.
  for (int64_t p = NextPosition(w, position, Used(rt)); ReadAppRecord(w, Used(rt), p, &r);
       p = r.next) {
    // This test comes before the comparison of kinds, so a search for the header kind itself
    // always gives -1.
    if (r.kind == kHeaderKind) return -1;
    if (r.kind == kind) return p;
  }
  return -1;
}

int NextRecordOfKind(RuntimeHeader* rt, int32_t instance, int32_t* position, int32_t kind) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  const int64_t used = Used(rt);
  // A language init is stored as an ordinary init record, so the search looks for that kind and
  // tells the two apart only by the counting state.
  bool languageInit = kind == Kind(AppRecordKind::kLanguageInit);
  int32_t wanted = languageInit ? Kind(AppRecordKind::kInit) : kind;
  bool counting = true;
  int64_t p;
  if (*position < 0) {
    p = kind == kHeaderKind ? h : NextPosition(w, h, used);
    // From the start, records outside any language block count for ordinary kinds but not for a
    // language init, which must first meet the current language's opening record. When the search
    // resumes, the record at the position is taken as a counting one.
    counting = !languageInit;
  } else {
    if (*position >= used) return kErrUndefElement;
    p = NextPosition(w, *position, used);
  }
  int32_t language = InstanceLanguage(rt, instance);
  AppRecord r;
  for (; ReadAppRecord(w, used, p, &r); p = r.next) {
    ++rt->recordSteps;
    // Only a search for headers may cross into other blocks; it then yields the headers of later
    // instances too. The test p != h lets the instance's own header through.
    if (r.kind == kHeaderKind && p != h && kind != kHeaderKind) break;
    UpdateCounting(w, r, h, language, &counting);
    // Opening records are found whether they count or not, so that a caller can list the languages
    // that are not current as well.
    if (r.kind == wanted && (counting || wanted == Kind(AppRecordKind::kBeginLanguage))) {
      *position = static_cast<int32_t>(p);
      return 0;
    }
  }
  return kErrUndefElement;
}

int FindTextDeclaration(RuntimeHeader* rt, int32_t instance, int32_t kind, const char** text,
                        int32_t* length) {
  int32_t h = 0;
  // A missing instance gives the same error as a missing text, unlike in NextRecordOfKind.
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return kErrUndefElement;
  const uint32_t* w = AppRecords(rt);
  const int64_t used = Used(rt);
  int32_t language = InstanceLanguage(rt, instance);
  bool counting = true;
  bool inLanguage = false;      // between a language's opening record and its end
  bool pastHeaderPart = false;  // a counting menu or figure was met
  int64_t found = -1;
  AppRecord r;
  for (int64_t p = NextPosition(w, h, used); ReadAppRecord(w, used, p, &r); p = r.next) {
    if (r.kind == kHeaderKind) break;
    UpdateCounting(w, r, h, language, &counting);
    if (r.kind == Kind(AppRecordKind::kBeginLanguage) ||
        r.kind == Kind(AppRecordKind::kRepeatedLanguage)) {
      inLanguage = true;
    } else if (r.kind == Kind(AppRecordKind::kEndLanguage)) {
      inLanguage = false;
    }
    // Menus and figures inside another language's block are skipped here, so they do not end the
    // header part.
    if (!counting) continue;
    if (r.kind == Kind(AppRecordKind::kMenu) || r.kind == Kind(AppRecordKind::kFigure)) {
      pastHeaderPart = true;
    }
    if (r.kind != kind) continue;
    // A counting record inside a block belongs to the current language and replaces a hit from the
    // header part. With a title at 12, a menu at 30 and the language's own title at 60, 12 is
    // noted first and 60 is returned.
    if (inLanguage) {
      found = p;
      break;
    }
    // The walk goes on after this hit, since the current language's block may still follow.
    if (!pastHeaderPart && found < 0) found = p;
  }
  AppRecord record;
  if (found < 0 || !ReadAppRecord(w, used, found, &record) ||
      !StringOf(w, record, kRecordStringAt, text, length)) {
    return kErrUndefElement;
  }
  return 0;
}

int32_t FindInstanceByName(RuntimeHeader* rt, const char* name) {
  const uint32_t* w = AppRecords(rt);
  size_t n = std::strlen(name);
  AppRecord r;
  for (int64_t p = 0; ReadAppRecord(w, Used(rt), p, &r); p = r.next) {
    // A header too short for the whole name field is passed over, so the 32 bytes compared below
    // lie within the record.
    if (r.kind != kHeaderKind || r.length < kInstanceHeaderWords) continue;
    const char* header = reinterpret_cast<const char*>(w + p + kHeaderNameAt);
    // The length is bounded because a name filling all 32 bytes has no NUL.
    size_t m = 0;
    while (m < kInstanceNameBytes && header[m] != '\0') ++m;
    bool same = n >= kInstanceNameBytes ? std::memcmp(header, name, kInstanceNameBytes) == 0
                                        : (m == n && std::memcmp(header, name, n) == 0);
    // "plot" finds "plot.zv" but not "plotter". The test n < m comes first, so that header[n] is a
    // byte of the name. The first header matching either way wins, even if a later one matches
    // exactly.
    bool withExtension = n < m && std::memcmp(header, name, n) == 0 && header[n] == '.';
    if (same || withExtension) return static_cast<int32_t>(w[p + kHeaderInstanceAt]);
  }
  return -1;
}

void RemoveInstanceRecords(RuntimeHeader* rt, int32_t instance) {
  int32_t h = 0;
  if (FindInstanceHeaderRecord(rt, instance, &h) != 0) return;
  uint32_t* w = AppRecords(rt);
  const int64_t used = Used(rt);
  // The block ends at the next header; a damaged record takes the rest of
  // the stream with it.
  int64_t end = used;
  AppRecord r;
  for (int64_t p = NextPosition(w, h, used); ReadAppRecord(w, used, p, &r); p = r.next) {
    if (r.kind == kHeaderKind) {
      end = p;
      break;
    }
  }
  // Source and target may overlap, hence memmove. With h = 100, end = 160 and 400 words used, 240
  // words move down by 60 and 340 remain in use.
  std::memmove(w + h, w + end, static_cast<size_t>(used - end) * 4);
  rt->recordWordsUsed = static_cast<uint32_t>(used - (end - h));
  // Stream positions and text pointers taken behind the removed block no longer fit after the
  // move, so the make index is dropped too.
  ForgetMakeIndex(rt);
}

// A result of 0 means no instance, a header without this word, or a stored handle of 0; callers
// cannot tell these apart.
uint32_t GetInstanceCodeHandle(RuntimeHeader* rt, int32_t instance) {
  AppRecord r;
  int32_t handle = 0;
  if (!ReadInstanceRecord(rt, instance, 0, &r) ||
      !ReadRecordWord(AppRecords(rt), r, kHeaderCodeHandleAt, &handle)) {
    return 0;
  }
  return static_cast<uint32_t>(handle);
}

namespace {
// The name bytes of the instance's header; null without a whole header.
char* HeaderName(RuntimeHeader* rt, int32_t instance) {
  AppRecord r;
  if (!ReadInstanceRecord(rt, instance, 0, &r) || r.length < kInstanceHeaderWords) return nullptr;
  return reinterpret_cast<char*>(AppRecords(rt) + r.start + kHeaderNameAt);
}
}  // namespace

// The text points into the stream and is not copied, so it holds only until records move. Callers
// must go by the length, because a name of 32 bytes has no NUL after it.
void GetInstanceName(RuntimeHeader* rt, int32_t instance, const char** text, int32_t* length) {
  const char* name = HeaderName(rt, instance);
  if (name == nullptr) {
    *text = "";
    *length = 0;
    return;
  }
  int32_t n = 0;
  while (n < kInstanceNameBytes && name[n] != '\0') ++n;
  *text = name;
  *length = n;
}

void SetInstanceName(RuntimeHeader* rt, int32_t instance, const char* text, int32_t length) {
  char* name = HeaderName(rt, instance);
  if (name == nullptr) return;
  // The length is held to 0 to 31, so a NUL always remains: a name of 40 bytes is cut to 31.
  int32_t n = length < 0 ? 0 : (length > kInstanceNameBytes - 1 ? kInstanceNameBytes - 1 : length);
  // The field is cleared first so that no tail of a longer old name is left. text must therefore
  // not point into this same header, or it would be wiped before the copy.
  std::memset(name, 0, kInstanceNameBytes);
  std::memcpy(name, text, static_cast<size_t>(n));
}

namespace {
// Kind of the record after the header, or 0 without one.
int32_t FirstRecordKind(RuntimeHeader* rt, int32_t instance) {
  AppRecord header, first;
  // A header followed directly by another header is an empty block. It gives 0, which lies below
  // the first stored kind and so cannot be mistaken for one.
  if (!ReadInstanceRecord(rt, instance, 0, &header) ||
      !ReadAppRecordAt(rt, header.next, &first) || first.kind == kHeaderKind) {
    return 0;
  }
  return first.kind;
}
}  // namespace

bool IsPlainCodeInstance(RuntimeHeader* rt, int32_t instance) {
  return FirstRecordKind(rt, instance) == Kind(AppRecordKind::kPlainCode);
}

// An instance with an empty block gives false here and in IsPlainCodeInstance, so the two are not
// opposites.
bool HasDeclarationRecords(RuntimeHeader* rt, int32_t instance) {
  int32_t k = FirstRecordKind(rt, instance);
  return k != 0 && k != Kind(AppRecordKind::kPlainCode);
}

int GetApplicationSource(RuntimeHeader* rt, int32_t instance, const char** text,
                         int32_t* length) {
  int32_t h = 0;
  // The header is looked up first so that a missing instance keeps its own error and is not
  // reported as a missing source.
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  AppRecord r;
  int32_t p = -1;
  if (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kStoredText)) == 0 &&
      ReadAppRecordAt(rt, p, &r) && StringOf(w, r, kStoredTextAt, text, length)) {
    return 0;
  }
  // The search starts again from the header, because p has moved if a stored-text record was found
  // but its string could not be read.
  p = -1;
  if (NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kPlainCode)) == 0 &&
      ReadAppRecordAt(rt, p, &r) && StringOf(w, r, kRecordStringAt, text, length)) {
    return 0;
  }
  return kErrZVSrcNotAvailable;
}

int GetExtensionName(RuntimeHeader* rt, int32_t instance, int32_t index, const char** text,
                     int32_t* length) {
  int32_t p = -1;
  // p carries each hit into the next search, so index 2 takes three searches. A negative index
  // makes none, leaves p at -1 and ends in kErrUndefElement below.
  for (int32_t i = 0; i <= index; ++i) {
    if (int rc = NextRecordOfKind(rt, instance, &p, Kind(AppRecordKind::kExtension)); rc != 0) {
      return rc;
    }
  }
  AppRecord r;
  if (!ReadAppRecordAt(rt, p, &r) || !StringOf(AppRecords(rt), r, kRecordStringAt, text, length)) {
    return kErrUndefElement;
  }
  return 0;
}

int NextDocDeclaration(RuntimeHeader* rt, int32_t instance, bool docsave, int32_t* position,
                       const char** second, int32_t* secondLength, const char** first,
                       int32_t* firstLength) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  const uint32_t* w = AppRecords(rt);
  const int64_t used = Used(rt);
  // The position is relative to the header, unlike that of NextRecordOfKind: with h = 100, a
  // position of 24 continues behind the record at 124. Languages are not looked at, so every
  // record of the kind in the block is met.
  if (*position >= 0 && h + int64_t{*position} >= used) return kErrUndefElement;
  const int32_t wanted = docsave ? Kind(AppRecordKind::kDocSave) : Kind(AppRecordKind::kDocOpen);
  AppRecord r;
  for (int64_t p = NextPosition(w, *position < 0 ? h : h + int64_t{*position}, used);
       ReadAppRecord(w, used, p, &r); p = r.next) {
    if (r.kind == kHeaderKind) break;
    if (r.kind == wanted) {
      int64_t end = 0;
      // The second string is read from the word where the first ends. An unreadable string ends
      // the search with *position unchanged, though the first string's outputs may already be set.
      if (!StringOf(w, r, kRecordStringAt, first, firstLength, &end) ||
          !StringOf(w, r, end, second, secondLength)) {
        return kErrUndefElement;
      }
      *position = static_cast<int32_t>(p - h);
      return 0;
    }
  }
  return kErrUndefElement;
}

int AppendAppRecord(RuntimeHeader* rt, int32_t kind, int32_t words, uint32_t** record) {
  int64_t used = rt->recordWordsUsed;
  // The region's size is in bytes: 400 bytes hold 100 words, so with 95 used a record of 5 words
  // fits and one of 6 does not. The refusal changes nothing.
  if (words < kRecordHeadWords || used + words > rt->recordRegionSize / 4) {
    return kErrNotEnoughMemForZVFile;
  }
  // The new record joins the block of the last header in the stream, so an instance's records must
  // be appended before the next header is. The caller receives the address of the kind word, from
  // which the format's positions count.
  uint32_t* r = AppRecords(rt) + used;
  // Clearing the words gives strings copied in later their NUL and padding, and leaves unset
  // fields at 0.
  std::memset(r, 0, static_cast<size_t>(words) * 4);
  r[kRecordKindAt] = static_cast<uint32_t>(kind);
  r[kRecordLengthAt] = static_cast<uint32_t>(words);
  rt->recordWordsUsed = static_cast<uint32_t>(used + words);
  *record = r;
  return 0;
}

}  // namespace qel
