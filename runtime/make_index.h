// The make declarations of the loaded applications, listed once behind the
// record stream's used words, so that the make bookkeeping of each handler
// call visits them without walking every record of the application.
#pragma once

#include <cstdint>

namespace qel {

struct RuntimeHeader;

// The index is one walk of the stream: an entry of kMakeEntryWords words
// per instance header and per make record, in stream order. It lives in
// the record region's free room behind the used words, and is never
// stored. Whatever writes there (a load, the data function's text) or
// changes the stream otherwise (an instance deleted, an image restored, a
// reset, the region moved) drops it with ForgetMakeIndex; it is built again
// on its next use.
inline constexpr int32_t kMakeEntryWords = 3;  // position, counting rule, language

// The make records of one instance, as entries of the index.
struct MakeRecordList {
  int32_t first = 0;  // the entry after the instance's header entry
  int32_t end = 0;    // past the instance's last make entry
  int32_t language = 0;  // the instance's current language
};

// Drops the index: the stream, its region or the block's layout changed.
void ForgetMakeIndex(RuntimeHeader* rt);
// The make records of the instance whose header record lies at word h of
// the stream, building the index first when the stream changed since it
// was built. False when the region had no room for it: the caller walks
// the stream instead.
bool ListMakeRecords(RuntimeHeader* rt, int32_t instance, int64_t h, MakeRecordList* list);
// The stream position of entry i of the list when its record counts under
// the instance's language (a record inside a language block counts for that
// language only, as the searches count them), -1 otherwise.
int64_t MakeRecordPosition(RuntimeHeader* rt, const MakeRecordList& list, int32_t i);

}  // namespace qel
