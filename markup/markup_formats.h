// The output formats of the wiki-markup converter: the format record (its
// templates, numbers and optional hooks) and the five built-in formats with
// their encoders, target hooks and break finder.
#pragma once

#include <cstdint>

namespace qel {

struct MarkupConverterState;

// Structure notice (block, item and inline hooks): level (-1 for inline
// markup), number (heading or list item number, else 0), begin (1 begin, 0
// end), the construct's markup ("p", "=", "*", "#", ";", ";:", ":", "|",
// "|=", "----", "{{{", "**", "//", "__", "^^", ",,", "##", "[[", "{{"), the
// source offset of the current position and its line number. A non-zero
// result ends the conversion with that code.
using MarkupHook = int (*)(int32_t level, int32_t number, int32_t begin, const char* markup,
                           int32_t sourceOffset, int32_t line, MarkupConverterState* state,
                           void* data);

// Writes the character at *position of `source` (or more than one) and
// advances *position past what it consumed; 0, kMarkupOutputFull or a code.
using MarkupEncoder = int (*)(const char* source, int32_t size, int32_t* position,
                              MarkupConverterState* state, void* data);

// Writes a link or image target of `length` bytes; 0, kMarkupOutputFull or a
// code.
using MarkupTargetHook = int (*)(const char* text, int32_t length, MarkupConverterState* state,
                                 void* data);

// Asked about the output byte at `position` of an over-long line: 0 no break
// there, 1 the byte (a blank) becomes the line end, 2 the line end goes after it.
using MarkupBreakFinder = int (*)(const char* output, int32_t length, int32_t position,
                                  MarkupConverterState* state, void* data);

// Told of each character of running text (by its source offset) before it is
// written; 0 or a code that ends the conversion.
using MarkupCharNotice = int (*)(int32_t sourceOffset, MarkupConverterState* state, void* data);

// Value of an upper-case template variable (other than L).
using MarkupVariableCallback = int32_t (*)(char letter, void* data);

// A pre-scanner answers non-zero when it wrote markup for the position; what
// it wrote is put back into the source there and converted.
using MarkupPreScan = int (*)(const char* source, int32_t size, int32_t* position,
                              MarkupConverterState* state, void* data);

// A plugin writes its output for "<<name body>>"; 0 or a code.
using MarkupPluginCall = int (*)(const char* name, int32_t nameLength, const char* body,
                                 int32_t bodyLength, MarkupConverterState* state, void* data);

// Plugin flags.
inline constexpr int32_t kMarkupPluginPrefix = 1;     // the name may begin the word
inline constexpr int32_t kMarkupPluginReconvert = 2;  // the output is converted again as markup
inline constexpr int32_t kMarkupPluginBlock = 4;      // closes styles and items first
inline constexpr int32_t kMarkupPluginTriple = 8;     // called with "<<<" ... ">>>"

// A table of plugins ends with a null name, a table of pre-scanners with a
// null callback, a target-prefix table with a null prefix.
struct MarkupPlugin {
  const char* name;
  int32_t flags;
  MarkupPluginCall callback;
  void* data;
};

struct MarkupPreScanner {
  MarkupPreScan callback;
  void* data;
};

struct MarkupTargetPrefix {
  const char* prefix;
  const char* replacement;  // a template
};

// Begin and end templates of one inline style.
struct MarkupStyleTemplates {
  const char* begin = nullptr;
  const char* end = nullptr;
};

// Inline style codes, in the order of the format's style templates.
enum MarkupStyleCode : int32_t {
  kMarkupBold = 0,
  kMarkupItalic = 1,
  kMarkupUnderline = 2,
  kMarkupSuperscript = 3,
  kMarkupSubscript = 4,
  kMarkupMonospace = 5,
  kMarkupVerbatim = 6,
  kMarkupLink = 7,
  kMarkupImage = 8,
};
inline constexpr int32_t kMarkupTemplateStyles = 6;  // bold to monospace have templates

// What the converter writes for each construct. Template strings are
// NUL-terminated and empty when unused; the link and image middles are null
// when the target is not written at all. A caller that needs other hooks
// copies a built-in record and changes its copy.
struct MarkupOutputFormat {
  const char* blank = nullptr;  // written for a run of blanks and a line end in running text
  int32_t indentStep = 0;       // columns of wrapped-line indentation per nesting level
  int32_t defaultFontSize = 0;  // used when the caller gives a size below 1
  int32_t escapeChar = 0;       // of the template language
  const char* documentBegin = nullptr;
  const char* documentEnd = nullptr;
  int32_t highestHeading = 0;  // deeper headings are clipped to it
  const char* headingBegin = nullptr;
  const char* headingEnd = nullptr;
  const char* paragraphBegin = nullptr;
  const char* paragraphEnd = nullptr;
  const char* lineBreak = nullptr;
  const char* preBegin = nullptr;
  const char* preEnd = nullptr;
  const char* preLineBegin = nullptr;
  const char* preLineEnd = nullptr;
  int32_t nestsLists = 0;  // nested lists are written inside the open item
  const char* bulletListBegin = nullptr;
  const char* bulletListEnd = nullptr;
  const char* bulletItemBegin = nullptr;
  const char* bulletItemEnd = nullptr;
  const char* numberedListBegin = nullptr;
  const char* numberedListEnd = nullptr;
  const char* numberedItemBegin = nullptr;
  const char* numberedItemEnd = nullptr;
  const char* definitionListBegin = nullptr;
  const char* definitionListEnd = nullptr;
  const char* termBegin = nullptr;
  const char* termEnd = nullptr;
  const char* emptyTerm = nullptr;  // before definition data that has no term
  const char* definitionBegin = nullptr;
  const char* definitionEnd = nullptr;
  const char* indentationBegin = nullptr;
  const char* indentationEnd = nullptr;
  const char* indentedBegin = nullptr;
  const char* indentedEnd = nullptr;
  const char* tableBegin = nullptr;
  const char* tableEnd = nullptr;
  const char* rowBegin = nullptr;
  const char* rowEnd = nullptr;
  const char* headerCellBegin = nullptr;
  const char* headerCellEnd = nullptr;
  const char* cellBegin = nullptr;
  const char* cellEnd = nullptr;
  const char* rule = nullptr;
  MarkupStyleTemplates styles[kMarkupTemplateStyles] = {};  // by MarkupStyleCode
  const char* linkBegin = nullptr;
  const char* linkEnd = nullptr;
  const char* linkMiddle = nullptr;  // null: the target is not written
  int32_t linkTargetAfterText = 0;
  const char* imageBegin = nullptr;
  const char* imageEnd = nullptr;
  const char* imageMiddle = nullptr;
  int32_t imageTargetAfterText = 0;
  int32_t plainImageText = 0;  // style markup inside an image's text is dropped
  const MarkupTargetPrefix* targetPrefixes = nullptr;
  MarkupTargetHook targetHook = nullptr;
  void* targetHookData = nullptr;
  MarkupEncoder textEncoder = nullptr;
  void* textEncoderData = nullptr;
  MarkupEncoder preEncoder = nullptr;
  void* preEncoderData = nullptr;
  int32_t wrapWidth = 0;  // 0 or negative: no wrapping
  MarkupBreakFinder breakFinder = nullptr;
  void* breakFinderData = nullptr;
  MarkupCharNotice charNotice = nullptr;
  void* charNoticeData = nullptr;
  MarkupHook blockHook = nullptr;
  MarkupHook itemHook = nullptr;
  MarkupHook inlineHook = nullptr;
  void* hookData = nullptr;
  const MarkupPlugin* plugins = nullptr;
  const MarkupPreScanner* preScanners = nullptr;
  MarkupVariableCallback variable = nullptr;
  void* variableData = nullptr;
};

// The built-in formats. Plain text is the default; compact text drops the
// blank lines between blocks; the rich-edit format is plain text for a
// rich-edit control, whose caller copies it and sets its item and inline
// hooks to record style runs.
extern const MarkupOutputFormat kPlainTextMarkupFormat;
extern const MarkupOutputFormat kCompactTextMarkupFormat;
extern const MarkupOutputFormat kHtmlMarkupFormat;
extern const MarkupOutputFormat kRtfMarkupFormat;
extern const MarkupOutputFormat kRichEditMarkupFormat;

// Encoders and hooks of the built-in formats, for formats built from them.
// HTML text: "<", ">", "&" and '"' become entities.
[[nodiscard]] int HtmlTextEncoder(const char* source, int32_t size, int32_t* position,
                                  MarkupConverterState* state, void* data);
// HTML link and image targets: entities for & < > " ', and a link whose
// scheme is "javascript:", "vbscript:" or "data:" points to "#" instead.
[[nodiscard]] int HtmlTargetHook(const char* text, int32_t length, MarkupConverterState* state,
                                 void* data);
// RTF text: "\", "{" and "}" escaped, other characters as \uN? (surrogate
// pairs above U+FFFF); bytes that begin no UTF-8 character are dropped.
[[nodiscard]] int RtfTextEncoder(const char* source, int32_t size, int32_t* position,
                                 MarkupConverterState* state, void* data);
// RTF targets: the RTF encoder, with '"' written as "%22" so that the field
// instruction's quoted target stays whole.
[[nodiscard]] int RtfTargetHook(const char* text, int32_t length, MarkupConverterState* state,
                                void* data);
// RTF lines break after a blank, which stays.
[[nodiscard]] int RtfBreakFinder(const char* output, int32_t length, int32_t position,
                                 MarkupConverterState* state, void* data);

}  // namespace qel
