// The application record stream's format: records of [kind, length, data]
// 32-bit words stored back to back, the record kinds with the data each
// holds, the stored strings and handler descriptors inside them, and the
// safe stepping rule every reader uses.
#pragma once

#include <cstdint>

namespace qel {

// Positions in a record, counted in words from its kind word.
inline constexpr int32_t kRecordKindAt = 0;
inline constexpr int32_t kRecordLengthAt = 1;  // the record's words, kind and length included
inline constexpr int32_t kRecordDataAt = 2;    // the first data word
inline constexpr int32_t kRecordHeadWords = 2;  // a record of its kind alone

// Record kinds, after the application-file keyword that produces each; the
// numbers are a stored format (images hold them). "string" and "block" are
// stored strings (below), "descriptor" a handler descriptor (below).
enum class AppRecordKind : int32_t {
  kInstanceHeader = 1,     // instance id, code handle, name[32]
  kTitle = 2,              // string
  kVersion = 3,            // block
  kContents = 4,           // never written: "contents" is read and dropped
  kHelp = 5,               // block
  kUserInterface = 6,      // flags
  kInit = 7,               // descriptor
  kRestore = 8,            // descriptor
  kBeforeDump = 9,         // descriptor
  kTerminate = 10,         // descriptor
  kInput = 11,             // descriptor
  kOutput = 12,            // descriptor
  kDocOpen = 13,           // first string, second string (empty when absent), descriptor
  kDocSave = 14,           // as kDocOpen
  kBeginLanguage = 15,     // name string ("name;alias")
  kRepeatedLanguage = 16,  // a further "beginlanguage" of a language declared earlier:
                           // the earlier record's position from the header
  kEndLanguage = 17,       // nothing
  kImport = 18,            // two link words, title string, descriptor
  kExport = 19,            // title string, descriptor
  kMake = 20,              // descriptor
  kPublicHandler = 21,     // name string, descriptor
  kHeader = 22,            // string
  kMenu = 23,              // title string, descriptor
  kBeginMenu = 24,         // title string
  kEndMenu = 25,           // nothing
  kBeginSubmenu = 26,      // title string
  kEndSubmenu = 27,        // nothing
  kFigure = 28,            // name string
  kSeparator = 29,         // nothing
  kMouseDown = 30,         // element id (below 0: any element), descriptor
  kMouseDrag = 31,         // element id, descriptor
  kMouseDragCont = 32,     // element id, descriptor
  kMouseUp = 33,           // element id, descriptor
  kMouseDoubleClick = 34,  // element id, descriptor
  kMouseOver = 35,         // element id, descriptor
  kMouseOut = 36,          // descriptor
  kMouseScroll = 37,       // element id, descriptor
  kDragIn = 38,            // element id, descriptor
  kDragOut = 39,           // element id, descriptor
  kDraw = 40,              // descriptor
  kFigHandler = 41,        // descriptor
  kResize = 42,            // descriptor
  kWatch = 43,             // count c, ids[c] (c = 0: every variable), descriptor
  kKeyDown = 44,           // key string (empty: any key), descriptor
  kIdle = 45,              // descriptor
  kDefine = 46,            // name string, value
  kEmbeddedFile = 47,      // name string, contents block
  kStoredText = 48,        // block position, block length, block line, source string
  kData = 49,              // block
  kExtension = 50,         // name string
  kPlainCode = 51,         // source string
  // Never stored: an init record inside the current language's block, as
  // searched for and as the kind of the handler call.
  kLanguageInit = 52,
};
inline constexpr int32_t Kind(AppRecordKind k) { return static_cast<int32_t>(k); }
inline constexpr int32_t kFirstStoredKind = Kind(AppRecordKind::kInstanceHeader);
inline constexpr int32_t kLastStoredKind = Kind(AppRecordKind::kPlainCode);

// The figure handlers (mousedown to fighandler), and those of them whose
// records hold an element id before the descriptor: all but mouseout,
// draw and fighandler.
constexpr bool IsFigureHandlerKind(int32_t kind) {
  return kind >= Kind(AppRecordKind::kMouseDown) && kind <= Kind(AppRecordKind::kFigHandler);
}
constexpr bool HasElementId(int32_t kind) {
  return kind >= Kind(AppRecordKind::kMouseDown) && kind <= Kind(AppRecordKind::kDragOut) &&
         kind != Kind(AppRecordKind::kMouseOut);
}

// Data positions, counted in words from the record's kind word like the
// positions above. Writers, readers and tests take them from here.

// kInstanceHeader: instance id, code handle (the engine library of the
// application's code), the name NUL-padded to 32 bytes.
inline constexpr int32_t kHeaderInstanceAt = kRecordDataAt;
inline constexpr int32_t kHeaderCodeHandleAt = kRecordDataAt + 1;
inline constexpr int32_t kHeaderNameAt = kRecordDataAt + 2;
inline constexpr int32_t kInstanceNameBytes = 32;
inline constexpr int32_t kInstanceHeaderWords = kHeaderNameAt + kInstanceNameBytes / 4;

// The string or block of the kinds that hold one, and the first string of
// docopen, docsave, export, menu, publichandler, keydown, define and
// embeddedfile.
inline constexpr int32_t kRecordStringAt = kRecordDataAt;
// kUserInterface: the flags word.
inline constexpr int32_t kUiFlagsAt = kRecordDataAt;
inline constexpr int32_t kUserInterfaceWords = kUiFlagsAt + 1;
// kRepeatedLanguage: the position of the earlier kBeginLanguage record,
// counted from the instance's header.
inline constexpr int32_t kLanguageReferenceAt = kRecordDataAt;
inline constexpr int32_t kLanguageReferenceWords = kLanguageReferenceAt + 1;
// The descriptor of the handler kinds that hold nothing before it.
inline constexpr int32_t kDescriptorAt = kRecordDataAt;
// Figure handlers with an element id (HasElementId).
inline constexpr int32_t kHandlerElementAt = kRecordDataAt;
inline constexpr int32_t kDescriptorAfterElementAt = kHandlerElementAt + 1;
// kImport: the two link numbers of the text last imported (0 when
// written), then the title string.
inline constexpr int32_t kImportFirstLinkAt = kRecordDataAt;
inline constexpr int32_t kImportSecondLinkAt = kRecordDataAt + 1;
inline constexpr int32_t kImportTitleAt = kRecordDataAt + 2;
// kWatch: the count of watched variables, then their ids.
inline constexpr int32_t kWatchCountAt = kRecordDataAt;
inline constexpr int32_t kWatchIdsAt = kWatchCountAt + 1;
// kStoredText: where the application's (last or first) function block lies
// in the source (byte position, byte length, -1 none; its first line), then
// the source as a string.
inline constexpr int32_t kStoredBlockPositionAt = kRecordDataAt;
inline constexpr int32_t kStoredBlockLengthAt = kRecordDataAt + 1;
inline constexpr int32_t kStoredBlockLineAt = kRecordDataAt + 2;
inline constexpr int32_t kStoredTextAt = kRecordDataAt + 3;

// A stored string or block: a word holding the byte count n, then the n
// bytes, a NUL and padding to a whole word; 1 + (n + 4) / 4 words.
inline constexpr int32_t kStringCountAt = 0;
inline constexpr int32_t kStringBytesAt = 1;
constexpr int32_t RecordStringWords(int32_t n) { return 1 + (n + 4) / 4; }

// A handler descriptor: the function (a name id, or one of the handler
// call's negative function words), nargin, nargout, then nargout output
// ids and nargin input ids, and for a compiled call text its saved inline
// function after them. Positions from the descriptor's first word.
inline constexpr int32_t kDescriptorFunctionAt = 0;
inline constexpr int32_t kDescriptorInputCountAt = 1;
inline constexpr int32_t kDescriptorOutputCountAt = 2;
inline constexpr int32_t kDescriptorIdsAt = 3;
inline constexpr int32_t kHandlerDescriptorWords = kDescriptorIdsAt;

// The positions the format pins.
static_assert(kInstanceHeaderWords == 12 && kHeaderNameAt == 4);
static_assert(kImportTitleAt == 4 && kDescriptorAfterElementAt == 3 && kStoredTextAt == 5);
static_assert(RecordStringWords(0) == 2 && RecordStringWords(3) == 2 && RecordStringWords(4) == 3);

// One record read by the stepping rule.
struct AppRecord {
  int64_t start;   // position of the kind word
  int64_t next;    // position of the next record: start + length
  int32_t kind;
  int32_t length;  // 2 <= length and start + length <= the used words
};

// Reads the record at p of a stream of `used` words. False when p lies
// outside the stream or the record's length is below 2 or runs past the
// used words: a damaged length ends every walk there, so that it can
// neither loop nor read past the stream.
bool ReadAppRecord(const uint32_t* words, int64_t used, int64_t p, AppRecord* r);

// The signed word at `at` (from the record's start) when the record holds
// it.
bool ReadRecordWord(const uint32_t* words, const AppRecord& r, int64_t at, int32_t* value);

// A stored string as a reader sees it.
struct RecordText {
  const char* text = nullptr;  // n bytes, then a NUL
  int32_t length = 0;
  int64_t end = 0;             // the word after the string, from the record's start
};
// The string at `at` (from the record's start); false when its count word
// or its bytes and NUL do not lie within the record, or no NUL ends it.
bool ReadRecordString(const uint32_t* words, const AppRecord& r, int64_t at, RecordText* out);

// A handler descriptor as a reader sees it; positions are in the stream.
struct RecordDescriptor {
  int64_t at = 0;  // its function word
  int32_t function = 0;
  int32_t nargin = 0;
  int32_t nargout = 0;
  int64_t OutputAt(int32_t i) const { return at + kDescriptorIdsAt + i; }
  int64_t InputAt(int32_t i) const { return at + kDescriptorIdsAt + nargout + i; }
  // The word after its ids: a compiled call text's saved function.
  int64_t End() const { return at + kDescriptorIdsAt + nargout + nargin; }
};
// The descriptor at `at` (from the record's start) when its three words
// and its ids lie within the record and its counts are not negative.
bool ReadRecordDescriptor(const uint32_t* words, const AppRecord& r, int64_t at,
                          RecordDescriptor* d);
// Where a handler record keeps its descriptor, from the record's start:
// behind the element id, the strings or the watch list its kind holds
// first; -1 for a kind without descriptor or when what comes first does
// not lie within the record. The descriptor itself is read with
// ReadRecordDescriptor.
int64_t DescriptorPosition(const uint32_t* words, const AppRecord& r);

}  // namespace qel
