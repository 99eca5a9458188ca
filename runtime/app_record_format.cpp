// The stepping rule of the application record stream and its bounded
// readers of strings and descriptors.
#include "runtime/app_record_format.h"

namespace qel {

// The head is checked against the used words before the length word is read. The length is widened
// from its unsigned word, so a damaged one shows as too large and never as negative. With 10 words
// used, a record at 7 may have 2 or 3 words; a length of 4 is refused. r stays untouched on
// failure.
bool ReadAppRecord(const uint32_t* words, int64_t used, int64_t p, AppRecord* r) {
  if (words == nullptr || p < 0 || p + kRecordHeadWords > used) return false;
  const int64_t length = words[p + kRecordLengthAt];
  if (length < kRecordHeadWords || length > used - p) return false;
  r->start = p;
  r->next = p + length;
  r->kind = static_cast<int32_t>(words[p + kRecordKindAt]);
  r->length = static_cast<int32_t>(length);
  return true;
}

// The bound is the record's own length, so a word of the following record is not handed out by
// mistake; r must come from ReadAppRecord for that length to hold.
bool ReadRecordWord(const uint32_t* words, const AppRecord& r, int64_t at, int32_t* value) {
  if (at < 0 || at >= r.length) return false;
  *value = static_cast<int32_t>(words[r.start + at]);
  return true;
}

bool ReadRecordString(const uint32_t* words, const AppRecord& r, int64_t at, RecordText* out) {
  if (at < 0 || at + kStringBytesAt > r.length) return false;
  // The count read unsigned: a damaged one is too large, never negative.
  const int64_t n = words[r.start + at + kStringCountAt];
  // One byte is kept back for the NUL. With at = 2 in a record of 4 words, one word is left for
  // bytes, so n may be 3 at most. When no word is left the limit is -1, and even a count of 0
  // fails.
  if (n > (r.length - at - kStringBytesAt) * 4 - 1) return false;
  const auto* text = reinterpret_cast<const char*>(words + r.start + at + kStringBytesAt);
  if (text[n] != '\0') return false;
  out->text = text;
  out->length = static_cast<int32_t>(n);
  out->end = at + RecordStringWords(out->length);
  return true;
}

bool ReadRecordDescriptor(const uint32_t* words, const AppRecord& r, int64_t at,
                          RecordDescriptor* d) {
  if (at < 0 || at + kHandlerDescriptorWords > r.length) return false;
  const uint32_t* w = words + r.start + at;
  const auto nargin = static_cast<int32_t>(w[kDescriptorInputCountAt]);
  const auto nargout = static_cast<int32_t>(w[kDescriptorOutputCountAt]);
  // The counts are added in 64 bits because two large ones would overflow int32_t. At 2, with 1
  // input and 2 outputs, the record must have at least 8 words.
  if (nargin < 0 || nargout < 0 ||
      at + kHandlerDescriptorWords + int64_t{nargin} + nargout > r.length) {
    return false;
  }
  *d = RecordDescriptor{.at = r.start + at,
                        .function = static_cast<int32_t>(w[kDescriptorFunctionAt]),
                        .nargin = nargin,
                        .nargout = nargout};
  return true;
}

int64_t DescriptorPosition(const uint32_t* words, const AppRecord& r) {
  using enum AppRecordKind;
  RecordText text;
  switch (static_cast<AppRecordKind>(r.kind)) {
    case kInit:
    case kRestore:
    case kBeforeDump:
    case kTerminate:
    case kInput:
    case kOutput:
    case kMake:
    case kMouseOut:
    case kDraw:
    case kFigHandler:
    case kResize:
    case kIdle:
      return kDescriptorAt;
    case kMouseDown:
    case kMouseDrag:
    case kMouseDragCont:
    case kMouseUp:
    case kMouseDoubleClick:
    case kMouseOver:
    case kMouseScroll:
    case kDragIn:
    case kDragOut:
      return kDescriptorAfterElementAt;
    case kExport:
    case kMenu:
    case kPublicHandler:
    case kKeyDown:
      return ReadRecordString(words, r, kRecordStringAt, &text) ? text.end : -1;
    case kImport:
      return ReadRecordString(words, r, kImportTitleAt, &text) ? text.end : -1;
    case kDocOpen:
    case kDocSave:
      // The second string starts at the word where the first one ends. text can be reused because
      // its end is passed by value.
      if (!ReadRecordString(words, r, kRecordStringAt, &text)) return -1;
      return ReadRecordString(words, r, text.end, &text) ? text.end : -1;
    case kWatch: {
      int32_t count = 0;
      if (!ReadRecordWord(words, r, kWatchCountAt, &count) || count < 0 ||
          kWatchIdsAt + int64_t{count} > r.length) {
        return -1;
      }
      // A count of 3 puts the descriptor at word 6; a count of 0 puts it at word 3, where the ids
      // would start.
      return kWatchIdsAt + count;
    }
    default:
      return -1;
  }
}

}  // namespace qel
