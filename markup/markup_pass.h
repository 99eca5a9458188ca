// The parts of the wiki-markup converter that its files share: the pass
// over the source with its state, its run and plugins
// (markup_converter.cpp), the constructs at line starts (markup_blocks.cpp)
// and the constructs in running text (markup_running_text.cpp). Used by
// those files only.
#pragma once

#include <cstdint>

#include "engine/value/ascii_chars.h"
#include "engine/value/text_util.h"
#include "markup/markup_converter.h"
#include "markup/markup_template.h"

namespace qel {

// Headings deeper than this share its section level; the built-in formats
// clip headings at level 4.
inline constexpr int32_t kMaxMarkupSections = 16;
// A code is at most once on the inline style stack.
inline constexpr int32_t kMaxMarkupStyles = 9;

enum class MarkupMode { kBlockStart, kParagraph, kLineStart, kHeading, kPreLineStart, kPreLine };

inline bool IsCellLevel(int32_t kind) {
  return kind == kMarkupCellLevel || kind == kMarkupHeaderCellLevel;
}
inline bool IsDefinitionLevel(int32_t kind) {
  return kind == kMarkupTermLevel || kind == kMarkupDataLevel;
}

// UTF-16 units that `bytes` add to a text: one per byte that is not a
// continuation byte, two for a 4-byte character.
inline int32_t CountUtf16Units(const char* bytes, int32_t count) {
  int32_t units = 0;
  for (int32_t k = 0; k < count; ++k) {
    const auto b = static_cast<uint8_t>(bytes[k]);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

inline void TruncateMarkupOutput(MarkupConverterState& st, int32_t length) {
  st.outputChars -= CountUtf16Units(st.output + length, st.outputLength - length);
  st.outputLength = length;
  if (st.wrapFloor > length) st.wrapFloor = length;
}

struct MarkupPluginMatch {
  const MarkupPlugin* plugin;
  int32_t nameStart;
  int32_t nameLength;
  int32_t bodyStart;
  int32_t bodyLength;
  int32_t end;  // source position after the call
};

struct MarkupTarget {
  int32_t start;
  int32_t length;
};

// One conversion: the state it keeps beyond the shared record, and its
// steps. A step looks at the source from the position, writes what it
// recognises and moves the position on.
class MarkupPass {
 public:
  explicit MarkupPass(MarkupConverterState& state) : st(state), f(*state.format) {}
  [[nodiscard]] int Run();

 private:
  MarkupConverterState& st;
  const MarkupOutputFormat& f;
  MarkupMode mode = MarkupMode::kBlockStart;
  int32_t styles[kMaxMarkupStyles] = {};
  int32_t styleCount = 0;
  bool itemOpen[kMaxMarkupNesting] = {};
  bool paragraphOpen = false;
  bool pendingBlank = false;
  bool rowOpen = false;
  bool verbatimMonospace = false;
  int32_t verbatimEnd = -1;
  int32_t cellContentStart = 0;
  int32_t headingLevel = 0;
  int32_t headingTextEnd = 0;
  int32_t sections[kMaxMarkupSections] = {};
  int32_t sectionCount = 0;
  int32_t headingCounter1 = 0;
  int32_t headingCounter2 = 0;
  int32_t preScanFloor = 0;
  // A search for the end of inline verbatim text that failed looked up to
  // here: a later "{{{" before it fails at once, so that many unmatched
  // openers in one paragraph cost one scan.
  int32_t noVerbatimCloseBefore = 0;
  // Searches for the closing brackets of a plugin call or of a nameless
  // block (index 1: the triple form) that failed from here on: a later
  // opener fails at once, so that many unmatched "<<" cost one scan.
  int32_t noPluginCloseFrom[2] = {INT32_MAX, INT32_MAX};
  int32_t noBlockCloseFrom[2] = {INT32_MAX, INT32_MAX};
  MarkupTarget linkTarget{};
  MarkupTarget imageTarget{};

  bool On(uint32_t flag) const { return (st.flags & flag) == 0; }
  char At(int32_t p) const { return p >= 0 && p < st.sourceSize ? st.source[p] : '\0'; }
  bool Has(int32_t p, const char* text) const {
    for (int32_t k = 0; text[k] != '\0'; ++k) {
      if (p + k >= st.sourceSize || st.source[p + k] != text[k]) return false;
    }
    return true;
  }
  int32_t SkipBlanks(int32_t p) const {
    while (p < st.sourceSize && IsBlank(st.source[p])) ++p;
    return p;
  }
  int32_t LineEndFrom(int32_t p) const {
    while (p < st.sourceSize && !IsLineEnd(st.source[p])) ++p;
    return p;
  }
  int32_t SkipLineEnd(int32_t p) const {
    if (p >= st.sourceSize) return p;
    if (st.source[p] == '\r' && At(p + 1) == '\n') return p + 2;
    return IsLineEnd(st.source[p]) ? p + 1 : p;
  }
  bool RestIsBlank(int32_t p) const {
    return p >= st.sourceSize || IsLineEnd(st.source[SkipBlanks(p)]) ||
           SkipBlanks(p) >= st.sourceSize;
  }
  // True when the line end at `p` is followed by a blank line.
  bool BlankLineAt(int32_t p) const {
    const int32_t next = SkipBlanks(SkipLineEnd(p));
    return next < st.sourceSize && IsLineEnd(st.source[next]);
  }
  int32_t StyleIndex(int32_t code) const {
    for (int32_t k = 0; k < styleCount; ++k) {
      if (styles[k] == code) return k;
    }
    return -1;
  }
  int32_t Innermost() const { return st.nestCount > 0 ? st.nestKinds[st.nestCount - 1] : 0; }
  bool InTable() const { return st.nestCount > 0 && IsCellLevel(Innermost()); }

  [[nodiscard]] int Emit(const char* text) {
    return EmitMarkupTemplate(text, -1, st.escapeChar, &st) != 0 ? 0 : kMarkupOutputFull;
  }
  [[nodiscard]] int Notify(MarkupHook hook, int32_t level, int32_t number, int32_t begin,
                           const char* markup) {
    if (hook == nullptr) return 0;
    CountMarkupLines(&st);
    return hook(level, number, begin, markup, st.sourceBase + st.position, st.line, &st,
                f.hookData);
  }

  [[nodiscard]] int Step();
  [[nodiscard]] int PreScan();
  [[nodiscard]] int Finish();
  [[nodiscard]] int Reinject(int32_t from, int32_t column);

  // Blocks.
  [[nodiscard]] int StartLine();
  [[nodiscard]] int BeginParagraph();
  [[nodiscard]] int CloseParagraph();
  [[nodiscard]] int CloseAll();
  [[nodiscard]] int CloseLevelsTo(int32_t depth);
  [[nodiscard]] int BeginHeading();
  [[nodiscard]] int EndHeading();
  [[nodiscard]] int Rule();
  [[nodiscard]] int BeginPreformatted();
  [[nodiscard]] int PreformattedLineStart();
  [[nodiscard]] int PreformattedChar();
  [[nodiscard]] int32_t NamelessBlockEnd(bool triple);
  [[nodiscard]] int SkipNamelessBlock(int32_t end);
  [[nodiscard]] int ListLine(bool* taken);
  [[nodiscard]] int BeginLevel(int32_t k, int32_t kind);
  [[nodiscard]] int EndLevel(int32_t k);
  [[nodiscard]] int BeginItem(int32_t k, int32_t kind);
  [[nodiscard]] int EndItem(int32_t k);
  [[nodiscard]] int TableLine();
  [[nodiscard]] int BeginCell(int32_t k, bool header);
  [[nodiscard]] int EndCell(int32_t k);
  [[nodiscard]] int CellBar();

  // Running text.
  [[nodiscard]] int TextStep();
  [[nodiscard]] int FlushBlank();
  [[nodiscard]] int WriteTextChar();
  [[nodiscard]] int WriteTextBytes(int32_t count);
  [[nodiscard]] int Style(int32_t code, int32_t length);
  [[nodiscard]] int ToggleStyle(int32_t code);
  [[nodiscard]] int BeginStyle(int32_t code);
  [[nodiscard]] int EndStyle(int32_t code);
  [[nodiscard]] int CloseStyles();
  [[nodiscard]] int Verbatim();
  [[nodiscard]] int BeginTarget(int32_t code);
  [[nodiscard]] int EmitTarget(const MarkupTarget& target, bool image);
  [[nodiscard]] int TermColon();
  bool UrlSlashes(int32_t p) const;

  // Plugins.
  bool ParsePlugin(int32_t p, MarkupPluginMatch* call);
  [[nodiscard]] int CallPlugin(const MarkupPluginMatch& call);
};

}  // namespace qel
