// The wiki-markup converter: one pass over a text in the system's light wiki
// markup that writes another text format through a MarkupOutputFormat, and
// the state record and accessors that hooks, encoders and plugins use.
#pragma once

#include <cstdint>

#include "markup/markup_formats.h"

namespace qel {

// Nesting levels open at once (lists, definition lists, indentation, tables).
inline constexpr int32_t kMaxMarkupNesting = 8;
// Reconverted plugin and pre-scanner output is put back into the source at
// most this many times per conversion: a plugin whose output calls itself
// again would otherwise loop for ever.
inline constexpr int32_t kMaxMarkupReinjections = 256;

// Kinds of nesting levels; a numbered list's level holds its next item number.
inline constexpr int32_t kMarkupBulletLevel = -100;
inline constexpr int32_t kMarkupTermLevel = -99;
inline constexpr int32_t kMarkupDataLevel = -98;
inline constexpr int32_t kMarkupIndentLevel = -97;
inline constexpr int32_t kMarkupCellLevel = -96;
inline constexpr int32_t kMarkupHeaderCellLevel = -95;

// Conversion flags: each set bit switches a feature off (or, for the last
// two, on).
inline constexpr uint32_t kMarkupNoDocumentTemplates = 0x1;
inline constexpr uint32_t kMarkupSingleEqualsLevel2 = 0x4;
inline constexpr uint32_t kMarkupNumberLevel1 = 0x8;
inline constexpr uint32_t kMarkupNumberLevel2 = 0x10;
inline constexpr uint32_t kMarkupNoDefinitions = 0x20;
inline constexpr uint32_t kMarkupNoIndentation = 0x40;
inline constexpr uint32_t kMarkupEveryLineParagraph = 0x80;
inline constexpr uint32_t kMarkupNoEscapes = 0x100;
inline constexpr uint32_t kMarkupNoRules = 0x200;
inline constexpr uint32_t kMarkupNoLinks = 0x400;
inline constexpr uint32_t kMarkupNoPreformatted = 0x800;
inline constexpr uint32_t kMarkupNoTables = 0x1000;
inline constexpr uint32_t kMarkupNoUnderline = 0x2000;
inline constexpr uint32_t kMarkupNoMonospace = 0x4000;
inline constexpr uint32_t kMarkupNoSuperSub = 0x8000;
inline constexpr uint32_t kMarkupNoBold = 0x10000;
inline constexpr uint32_t kMarkupNoItalic = 0x20000;
inline constexpr uint32_t kMarkupNoPlugins = 0x40000;
inline constexpr uint32_t kMarkupVerbatimMonospace = 0x100000;
inline constexpr uint32_t kMarkupVariableX = 0x200000;

// Result codes of ConvertMarkup besides 0 and the hooks' own codes.
inline constexpr int kMarkupOutputFull = 1;  // the caller enlarges the destination and repeats
inline constexpr int kMarkupInconsistent = 3;

// Everything a conversion works on; every hook receives it.
struct MarkupConverterState {
  char* output;
  int32_t outputLength;  // bytes written
  int32_t outputChars;   // characters written, in UTF-16 units
  char* source;          // the converter's copy, which plugin output may grow
  int32_t position;
  int32_t sourceBase;  // added to positions given to hooks
  int32_t sourceSize;
  int32_t line;  // of `position`, counted up to `lineCountedTo`
  int32_t lineCountedTo;
  int32_t outputCapacity;  // bytes, the final NUL included
  int32_t indentation;     // columns written after each line end that wrapping inserts
  int32_t column;          // bytes written since the last line end
  int32_t nestKinds[kMaxMarkupNesting];
  int32_t nestCount;
  const MarkupOutputFormat* format;
  const char* lineEnd;
  int32_t lineEndLength;  // 1 or 2
  int32_t escapeChar;
  uint32_t flags;
  int32_t fontSize;
  int32_t level;        // template variable l
  int32_t item;         // template variable i
  int32_t targetStart;  // current link or image target in the source
  int32_t targetLength;
  int32_t x;  // template variable x
  // Working fields of the converter.
  int32_t targetIsImage;  // the current target is an image source, not a link
  int32_t sourceRoom;     // bytes the source may occupy
  int32_t wrapFloor;      // output before this holds no break point
  int32_t reinjectedEnd;  // source before this was produced by a pre-scanner or plugin
  int32_t reinjections;
  char listMarks[kMaxMarkupNesting + 1];
};

// How a conversion writes its output: the flags (kMarkup...), the line end
// (one or two characters; null: "\n"), the format (null: plain text) and
// the font size (below 1: the format's default).
struct MarkupConversion {
  uint32_t flags = 0;
  const char* lineEnd = nullptr;
  const MarkupOutputFormat* format = nullptr;
  int32_t fontSize = 0;
};

// The output of a conversion that succeeded: NUL-terminated text in the
// destination's upper half, its length in bytes and in UTF-16 units.
struct MarkupConverted {
  char* text = nullptr;
  int32_t length = 0;
  int32_t charCount = 0;
};

// Converts `sourceLength` bytes of UTF-8 markup. The source is copied into
// the lower half of `destination` (which must hold it, else kMarkupOutputFull
// at once) and the output, NUL-terminated, written into the upper half.
// `*converted` is set only on success. Returns 0, kMarkupOutputFull
// (destination too small: callers double it and convert again), or a hook's,
// encoder's or plugin's code.
[[nodiscard]] int ConvertMarkup(const char* source, int32_t sourceLength, char* destination,
                                int32_t destinationSize, const MarkupConversion& how,
                                MarkupConverted* converted);

// Accessors for hooks, encoders and plugins.
[[nodiscard]] int32_t GetMarkupOutputLength(const MarkupConverterState* state);
[[nodiscard]] int32_t GetMarkupOutputCharCount(const MarkupConverterState* state);
// Source offset (base offset included) and length of the current target.
void GetMarkupLinkTarget(const MarkupConverterState* state, int32_t* offset, int32_t* length);
[[nodiscard]] char* GetMarkupOutput(MarkupConverterState* state, int32_t* length);
// The open nesting levels as marks: "*" bullet, "#" numbered, ";" term, ":"
// definition data or indentation, "|" table. Valid until the state changes.
[[nodiscard]] const char* GetMarkupListMarks(MarkupConverterState* state);
// Brings the line number up to the current position and returns it.
int32_t CountMarkupLines(MarkupConverterState* state);
[[nodiscard]] int32_t GetMarkupSourcePosition(const MarkupConverterState* state);
void GetMarkupSettings(const MarkupConverterState* state, const MarkupOutputFormat** format,
                       uint32_t* flags, int32_t* fontSize);
// End of the source text and the room behind it in bytes.
[[nodiscard]] char* GetMarkupSourceRoom(MarkupConverterState* state, int32_t* room);

// Appends `length` bytes (-1: up to the NUL); kMarkupOutputFull when they do
// not fit. The column is 0 afterwards.
[[nodiscard]] int AppendMarkupText(MarkupConverterState* state, const char* text, int32_t length);
// Copies up to `count` source bytes from the position (clipped at the end of
// the source) to the output when `copy` is set, through the format's text
// encoder when `encode` is set and there is one, and advances the position
// by that count; the column is 0 afterwards. 0, kMarkupOutputFull or a code.
[[nodiscard]] int CopyMarkupSource(int32_t count, int32_t copy, int32_t encode,
                                   MarkupConverterState* state);

// Appends `count` bytes as running output: the column advances by `count`
// (the bytes hold no line end). 0, or kMarkupOutputFull when they do not fit.
// This is how encoders and target hooks write.
[[nodiscard]] int WriteMarkupOutput(MarkupConverterState* state, const char* bytes, int32_t count);

}  // namespace qel
