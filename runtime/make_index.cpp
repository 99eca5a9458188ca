// The index of make declarations behind the record stream's used words.
#include "runtime/make_index.h"

#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_memory.h"

namespace qel {
namespace {

// Entry words.
constexpr int32_t kEntryPositionAt = 0;  // the record's word in the stream
constexpr int32_t kEntryRuleAt = 1;      // a CountingRule
constexpr int32_t kEntryLanguageAt = 2;  // the language a kWhenLanguage record counts for

// When a record counts, after the language record before it in its
// instance's block (none: always; after an "endlanguage": never).
enum class CountingRule : uint32_t {
  kHeader = 0,  // the entry of an instance header
  kAlways = 1,
  kNever = 2,
  kWhenLanguage = 3,
};

uint32_t* Entries(RuntimeHeader* rt) { return AppRecords(rt) + rt->recordWordsUsed; }

bool IsCurrent(const RuntimeHeader* rt) {
  return rt->makeIndexCount != 0 && rt->makeIndexUsed == rt->recordWordsUsed;
}

// Walks the stream once and writes the entries behind its used words; when
// they do not fit, notes that there is no index for this stream.
void BuildMakeIndex(RuntimeHeader* rt) {
  const uint32_t* w = AppRecords(rt);
  const int64_t used = rt->recordWordsUsed;
  const int64_t room = int64_t{rt->recordRegionSize} / 4 - used;
  uint32_t* out = Entries(rt);
  int64_t count = 0;
  auto add = [&](int64_t p, CountingRule rule, int32_t language) {
    if ((count + 1) * kMakeEntryWords > room) return false;
    uint32_t* e = out + count * kMakeEntryWords;
    e[kEntryPositionAt] = static_cast<uint32_t>(p);
    e[kEntryRuleAt] = static_cast<uint32_t>(rule);
    e[kEntryLanguageAt] = static_cast<uint32_t>(language);
    ++count;
    return true;
  };
  bool fits = true;
  int64_t h = -1;
  CountingRule rule = CountingRule::kAlways;
  int32_t language = 0;
  AppRecord r;
  for (int64_t p = 0; fits && ReadAppRecord(w, used, p, &r); p = r.next) {
    ++rt->recordSteps;
    if (r.kind == Kind(AppRecordKind::kInstanceHeader)) {
      h = p;
      rule = CountingRule::kAlways;
      fits = add(p, CountingRule::kHeader, 0);
    } else if (r.kind == Kind(AppRecordKind::kBeginLanguage)) {
      rule = CountingRule::kWhenLanguage;
      language = static_cast<int32_t>(p - h);
    } else if (r.kind == Kind(AppRecordKind::kRepeatedLanguage)) {
      rule = ReadRecordWord(w, r, kLanguageReferenceAt, &language) ? CountingRule::kWhenLanguage
                                                                   : CountingRule::kNever;
    } else if (r.kind == Kind(AppRecordKind::kEndLanguage)) {
      rule = CountingRule::kNever;
    } else if (r.kind == Kind(AppRecordKind::kMake) && h >= 0) {
      fits = add(p, rule, language);
    }
  }
  rt->makeIndexUsed = static_cast<uint32_t>(used);
  rt->makeIndexCount = fits ? static_cast<int32_t>(count) + 1 : -1;
}

}  // namespace

void ForgetMakeIndex(RuntimeHeader* rt) { rt->makeIndexCount = 0; }

bool ListMakeRecords(RuntimeHeader* rt, int32_t instance, int64_t h, MakeRecordList* list) {
  if (!IsCurrent(rt)) BuildMakeIndex(rt);
  if (rt->makeIndexCount < 0) return false;
  const int32_t count = rt->makeIndexCount - 1;
  const uint32_t* e = Entries(rt);
  // The entries lie in stream order: the instance's header entry by
  // bisection, its make records after it up to the next header's.
  int32_t low = 0, high = count;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (int64_t{e[mid * kMakeEntryWords + kEntryPositionAt]} < h) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  int32_t end = low;
  if (low < count && e[low * kMakeEntryWords + kEntryPositionAt] == h) {
    end = low + 1;
    while (end < count && e[end * kMakeEntryWords + kEntryRuleAt] !=
                              static_cast<uint32_t>(CountingRule::kHeader)) {
      ++end;
    }
    ++low;
  }
  const InstanceRecord* record = FindInstance(rt, instance);
  *list = {.first = low, .end = end, .language = record != nullptr ? record->language : kNoLanguage};
  return true;
}

int64_t MakeRecordPosition(RuntimeHeader* rt, const MakeRecordList& list, int32_t i) {
  if (!IsCurrent(rt) || rt->makeIndexCount < 0 || i < list.first || i >= list.end ||
      i >= rt->makeIndexCount - 1) {
    return -1;
  }
  const uint32_t* e = Entries(rt) + int64_t{i} * kMakeEntryWords;
  const auto rule = static_cast<CountingRule>(e[kEntryRuleAt]);
  const bool counts = rule == CountingRule::kAlways ||
                      (rule == CountingRule::kWhenLanguage &&
                       static_cast<int32_t>(e[kEntryLanguageAt]) == list.language);
  if (!counts) return -1;
  // The entry must still name a make record.
  const int64_t p = e[kEntryPositionAt];
  AppRecord r;
  if (!ReadAppRecordAt(rt, p, &r) || r.kind != Kind(AppRecordKind::kMake)) return -1;
  return p;
}

}  // namespace qel
