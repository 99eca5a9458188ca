// Language names and the current language.
#include "runtime/languages.h"

#include "runtime/app_records.h"
#include "runtime/instances.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"

namespace qel {

int GetLanguageNames(RuntimeHeader* rt, int32_t instance, int32_t position, const char** name,
                     int32_t* nameLength, const char** alias, int32_t* aliasLength) {
  *name = nullptr;
  *alias = nullptr;
  *nameLength = 0;
  *aliasLength = 0;
  int32_t h = 0;
  if (int rc = FindInstanceHeaderRecord(rt, instance, &h); rc != 0) return rc;
  if (position < 0) return 0;
  const uint32_t* w = AppRecords(rt);
  const int64_t at = int64_t{h} + position;
  if (at + 3 > rt->recordWordsUsed ||
      w[at] != static_cast<uint32_t>(Kind(AppRecordKind::kBeginLanguage))) {
    return 0;
  }
  const int64_t words = w[at + 1];
  const int64_t n = w[at + 2];
  if (words < 3 || at + words > rt->recordWordsUsed || n > (words - 3) * 4) return 0;
  const auto* text = reinterpret_cast<const char*>(w + at + 3);
  const auto count = static_cast<int32_t>(n);
  int32_t split = 0;
  while (split < count && text[split] != ';') ++split;
  *name = text;
  *nameLength = split;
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

}  // namespace qel
