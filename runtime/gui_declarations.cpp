// The declaration walk of the shell's figure choice, menus, imports and
// exports.
#include "runtime/gui_declarations.h"

#include <cstring>

#include "runtime/app_records.h"
#include "runtime/event_variables.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// One instance's records: the stream, its used words and the header.
struct Records {
  const uint32_t* w = nullptr;
  // The end of the valid words in the stream; Next gives no position at or beyond it.
  int64_t used = 0;
  // The instance header's position in the stream. The positions that callers pass and receive are
  // counted from here.
  int64_t h = 0;
  // The chosen language as the position of its beginlanguage record counted from h, which is how
  // UpdateVisibility compares it.
  int32_t language = kNoLanguage;

  bool Read(int64_t p, AppRecord* r) const { return ReadAppRecord(w, used, p, r); }
  // The record after p; -1 at the end or at a damaged record.
  int64_t Next(int64_t p) const {
    AppRecord r;
    return Read(p, &r) && r.next < used ? r.next : -1;
  }
  // Reads without a bounds check, so p must come from Next or have been compared with used first.
  int32_t KindAt(int64_t p) const { return static_cast<int32_t>(w[p + kRecordKindAt]); }
};

[[nodiscard]] int OpenRecords(RuntimeHeader* rt, int32_t instance, Records* r) {
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  r->w = AppRecords(rt);
  r->used = rt->recordWordsUsed;
  r->h = h;
  const InstanceRecord* record = FindInstance(rt, instance);
  r->language = record == nullptr ? kNoLanguage : record->language;
  return 0;
}

// Where the record's title string stands: after the two link words of an
// import.
int64_t TitleAt(int32_t kind) {
  return kind == Kind(AppRecordKind::kImport) ? kImportTitleAt : kRecordStringAt;
}

// The record's title string; false when the record or the string is
// damaged.
bool RecordTitle(const Records& r, int64_t p, const char** text, int32_t* length) {
  AppRecord record;
  RecordText title;
  if (!r.Read(p, &record) || !ReadRecordString(r.w, record, TitleAt(record.kind), &title)) {
    return false;
  }
  *text = title.text;
  *length = title.length;
  return true;
}

// Both import letters lead to the same records and differ in what the walk answers for them. Any
// letter not listed counts as an export.
int32_t ClassKind(char cls) {
  switch (cls) {
    case 'f': return Kind(AppRecordKind::kFigure);
    case 'm': return Kind(AppRecordKind::kMenu);
    case 'i':
    case 'I': return Kind(AppRecordKind::kImport);
    default: return Kind(AppRecordKind::kExport);
  }
}

// Updates the visibility for a language record at p.
void UpdateVisibility(const Records& r, int64_t p, bool* visible) {
  // Each language record sets the visibility afresh, so blocks need no stack. With language 40, a
  // beginlanguage at h + 40 shows what follows, one at h + 90 hides it, and a repeated language
  // with reference 40 shows it again.
  int32_t k = r.KindAt(p);
  if (k == Kind(AppRecordKind::kBeginLanguage)) {
    *visible = p - r.h == r.language;
  } else if (k == Kind(AppRecordKind::kRepeatedLanguage)) {
    AppRecord record;
    int32_t reference = 0;
    *visible = r.Read(p, &record) &&
               ReadRecordWord(r.w, record, kLanguageReferenceAt, &reference) &&
               reference == r.language;
  } else if (k == Kind(AppRecordKind::kEndLanguage)) {
    *visible = true;
  }
}

// Whether a record of the kind, or a "header" record, follows p inside the
// instance.
bool EntryFollows(const Records& r, int64_t p, int32_t kind) {
  // Lets the walk drop a separator with nothing behind it. The search stops at the next instance's
  // header, so entries of another instance do not count.
  for (int64_t q = r.Next(p); q >= 0; q = r.Next(q)) {
    int32_t k = r.KindAt(q);
    if (k == Kind(AppRecordKind::kInstanceHeader)) return false;
    if (k == kind || k == Kind(AppRecordKind::kHeader)) return true;
  }
  return false;
}

// Whether a record of the kind comes after the beginsubmenu at p before the
// next endsubmenu.
bool SubmenuHasEntry(const Records& r, int64_t p, int32_t kind) {
  for (int64_t q = r.Next(p); q >= 0; q = r.Next(q)) {
    int32_t k = r.KindAt(q);
    if (k == kind) return true;
    if (k == Kind(AppRecordKind::kEndSubmenu) || k == Kind(AppRecordKind::kInstanceHeader)) {
      return false;
    }
  }
  return false;
}

// The matching endsubmenu of the beginsubmenu at p (nested ones counted),
// or -1.
int64_t SkipSubmenu(const Records& r, int64_t p) {
  // The record at p raises the depth to 1 itself. For begin, begin, end, end the depth runs 1, 2,
  // 1, 0, and the second end is the answer.
  int32_t depth = 0;
  for (int64_t q = p; q >= 0; q = r.Next(q)) {
    int32_t k = r.KindAt(q);
    if (k == Kind(AppRecordKind::kInstanceHeader) && q != p) return -1;
    if (k == Kind(AppRecordKind::kBeginSubmenu)) ++depth;
    if (k == Kind(AppRecordKind::kEndSubmenu) && --depth == 0) return q;
  }
  return -1;
}

}  // namespace

// Answers one item per call and keeps its place in walk->position; a negative position starts at
// the instance header. Text is null for a separator or the end of a submenu. At the end of the
// list the result is kErrUndefElement and the position stays as it was.
int NextGuiDeclaration(RuntimeHeader* rt, int32_t instance, GuiDeclarationWalk* walk) {
  const char cls = walk->cls;
  int32_t* position = &walk->position;
  const char** text = &walk->text;
  int32_t* length = &walk->length;
  // A null pointer means that the caller did not ask for this kind of item. Submenu and menu
  // boundaries then count as plain separators further down.
  int32_t* submenu = walk->submenus ? &walk->submenu : nullptr;
  int32_t* menuStart = walk->menuStarts ? &walk->menuStart : nullptr;
  Records r;
  if (OpenRecords(rt, instance, &r) != 0) return kErrUndefElement;
  const int32_t kind = ClassKind(cls);
  const int32_t from = *position;
  const bool first = from < 0;
  // The position comes from the caller and KindAt does not check it, so one past the used words is
  // refused here.
  if (!first && r.h + int64_t{from} >= r.used) return kErrUndefElement;
  if (menuStart != nullptr) *menuStart = 0;
  if (submenu != nullptr) *submenu = 0;
  bool afterSeparator = false;
  if (!first) {
    int32_t k = r.KindAt(r.h + from);
    // Remembers that the last answer was a separator, so that a run of them yields one: for A,
    // separator, separator, B the calls answer A, null, B.
    afterSeparator = k == Kind(AppRecordKind::kSeparator) ||
                     (submenu == nullptr && (k == Kind(AppRecordKind::kBeginSubmenu) ||
                                             k == Kind(AppRecordKind::kEndSubmenu)));
  }
  auto answer = [&](int64_t p, const char* t, int32_t n) {
    *text = t;
    *length = n;
    *position = static_cast<int32_t>(p - r.h);
    return 0;
  };
  auto answerTitle = [&](int64_t p) {
    const char* t = nullptr;
    int32_t n = 0;
    // A damaged title gives an empty text rather than null, because null would read as a
    // separator.
    if (!RecordTitle(r, p, &t, &n)) return answer(p, "", 0);
    return answer(p, t, n);
  };
  // Entries that stand before any beginmenu get a menu of their own. Position 0 is the header
  // itself, so the next call is no longer the first and meets the same entry again, this time
  // answering it.
  auto answerDefaultMenu = [&]() {
    *menuStart = 1;
    *text = kDefaultMenuTitle;
    *length = static_cast<int32_t>(sizeof(kDefaultMenuTitle) - 1);
    *position = 0;
    return 0;
  };
  const bool defaultMenuFirst = first && cls == 'm' && menuStart != nullptr;
  // True is right for a continued walk too: the record it resumes from was answered, and hidden
  // records are not.
  bool visible = true;
  // The loop has no step of its own; each branch that goes on must move p, as a skipped submenu
  // jumps further than one record.
  for (int64_t p = r.Next(first ? r.h : r.h + from); p >= 0;) {
    const int32_t k = r.KindAt(p);
    if (k == Kind(AppRecordKind::kInstanceHeader) || k == Kind(AppRecordKind::kHeader)) break;
    UpdateVisibility(r, p, &visible);
    if (!visible) {
      p = r.Next(p);
      continue;
    }
    if (k == kind) {
      const char* t = nullptr;
      int32_t n = 0;
      bool titled = RecordTitle(r, p, &t, &n);
      // Imports without a title are passed over for 'i', except on the first call, which answers
      // such a record with an empty text. 'I' does not skip them.
      if (cls == 'i' && !first && (!titled || n == 0)) {
        p = r.Next(p);
        continue;
      }
      if (defaultMenuFirst) return answerDefaultMenu();
      if (cls == 'I') {
        // The link words: the text points at the second, the length is the
        // first.
        AppRecord record;
        int32_t firstLink = 0, secondLink = 0;
        const bool links = r.Read(p, &record) &&
                           ReadRecordWord(r.w, record, kImportFirstLinkAt, &firstLink) &&
                           ReadRecordWord(r.w, record, kImportSecondLinkAt, &secondLink);
        // Here the text is the address of a record word, not characters, and the length is a link,
        // not a count; it is 0 when the links cannot be read.
        return answer(p, reinterpret_cast<const char*>(r.w + p + kImportSecondLinkAt),
                      links ? firstLink : 0);
      }
      return titled ? answer(p, t, n) : answer(p, "", 0);
    }
    if (k == Kind(AppRecordKind::kBeginMenu) && menuStart != nullptr) {
      *menuStart = 1;
      return answerTitle(p);
    }
    if (k == Kind(AppRecordKind::kBeginSubmenu) && submenu != nullptr) {
      // A submenu without an entry of the wanted kind is left out together with its end record, so
      // the caller does not open an empty one. If the matching end is not found, the walk stops.
      if (SubmenuHasEntry(r, p, kind)) {
        if (defaultMenuFirst) return answerDefaultMenu();
        *submenu = 1;
        return answerTitle(p);
      }
      int64_t end = SkipSubmenu(r, p);
      if (end < 0) break;
      p = r.Next(end);
      continue;
    }
    // The submenu flag with a null text marks the end of a submenu; with a title it marks the
    // beginning, and a plain separator leaves the flag 0.
    if (k == Kind(AppRecordKind::kEndSubmenu) && submenu != nullptr) {
      *submenu = 1;
      return answer(p, nullptr, 0);
    }
    const bool separatorLike = k == Kind(AppRecordKind::kSeparator) ||
                               k == Kind(AppRecordKind::kBeginSubmenu) ||
                               k == Kind(AppRecordKind::kEndSubmenu) ||
                               k == Kind(AppRecordKind::kBeginMenu);
    // Separators ahead of the first entry are dropped: on the first call, and at position 0 after
    // the default menu.
    if (separatorLike && !first && from > 0 && !afterSeparator) {
      if (!EntryFollows(r, p, kind)) break;
      return answer(p, nullptr, 0);
    }
    p = r.Next(p);
  }
  return kErrUndefElement;
}

// Walks from the first declaration and compares length and bytes, so the text needs no terminator.
// The position is written on a match; otherwise the walk's error code comes back.
int FindGuiDeclaration(RuntimeHeader* rt, int32_t instance, char cls, const char* text,
                       int32_t length, int32_t* position) {
  GuiDeclarationWalk walk{.cls = cls};
  for (;;) {
    if (int rc = NextGuiDeclaration(rt, instance, &walk); rc != 0) return rc;
    const char* t = walk.text;
    const int32_t n = walk.length;
    // Separators answer a null text and must be ruled out before the bytes are compared.
    if (t != nullptr && n == length && std::memcmp(t, text, static_cast<size_t>(n)) == 0) {
      *position = walk.position;
      return 0;
    }
  }
}

// Reads just the count word of the title. A position that holds no import, or a damaged record,
// gives false.
bool IsUntitledImport(RuntimeHeader* rt, int32_t instance, int32_t position) {
  AppRecord r;
  int32_t titleLength = 0;
  return ReadInstanceRecord(rt, instance, position, &r) &&
         r.kind == Kind(AppRecordKind::kImport) &&
         ReadRecordWord(AppRecords(rt), r, kImportTitleAt + kStringCountAt, &titleLength) &&
         titleLength == 0;
}

int64_t EntryDescriptor(RuntimeHeader* rt, int32_t instance, int32_t position) {
  AppRecord record;
  if (!ReadInstanceRecord(rt, instance, position, &record)) return -1;
  const int32_t k = record.kind;
  if (k != Kind(AppRecordKind::kMenu) && k != Kind(AppRecordKind::kImport) &&
      k != Kind(AppRecordKind::kExport)) {
    return -1;
  }
  // The descriptor's position counts from the record's start and must leave room for the whole
  // fixed part within the record. The result is an index into the whole stream: start 200 and
  // position 12 give 212.
  const int64_t at = DescriptorPosition(AppRecords(rt), record);
  if (at < 0 || at + kHandlerDescriptorWords > record.length) return -1;
  return record.start + at;
}

bool HandlerUsesParam(RuntimeHeader* rt, int32_t instance, char, int32_t position) {
  const int64_t d = EntryDescriptor(rt, instance, position);
  AppRecord record;
  if (d < 0 || !ReadInstanceRecord(rt, instance, position, &record)) return false;
  const uint32_t* w = AppRecords(rt);
  // The ids read within the record, whatever the counts say.
  const int64_t ids = int64_t{w[d + kDescriptorInputCountAt]} + w[d + kDescriptorOutputCountAt];
  for (int64_t i = 0; i < ids && d + kDescriptorIdsAt + i < record.next; ++i) {
    if (static_cast<int32_t>(w[d + kDescriptorIdsAt + i]) == kVarParam) return true;
  }
  return false;
}

// Moves past separators to the next entry and tests that one. False can also mean that the list
// has ended; the position then stays at the last record answered.
bool NextEntryUsesParam(RuntimeHeader* rt, int32_t instance, char cls, int32_t* position) {
  GuiDeclarationWalk walk{.cls = cls, .position = *position};
  for (;;) {
    const int rc = NextGuiDeclaration(rt, instance, &walk);
    *position = walk.position;
    if (rc != 0) return false;
    if (walk.text != nullptr) return HandlerUsesParam(rt, instance, cls, *position);
  }
}

}  // namespace qel
