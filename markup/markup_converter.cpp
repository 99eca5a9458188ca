// The wiki-markup converter: a single pass over the source that recognises
// block constructs at line starts and inline constructs in running text, and
// writes the format's templates for each.
#include "markup/markup_converter.h"

#include <cstring>

#include "engine/value/ascii_chars.h"
#include "markup/markup_template.h"

namespace qel {
namespace {

// Headings deeper than this share its section level; the built-in formats
// clip headings at level 4.
constexpr int32_t kMaxSections = 16;
// A code is at most once on the inline style stack.
constexpr int32_t kMaxStyles = 9;
// Steps that neither move the position nor finish: a stuck scanner.
constexpr int32_t kMaxStalledSteps = 16;

constexpr const char* kStyleMarkup[kMaxStyles] = {"**", "//",  "__", "^^", ",,",
                                                  "##", "{{{", "[[", "{{"};

enum class Mode { kBlockStart, kParagraph, kLineStart, kHeading, kPreLineStart, kPreLine };

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

bool IsCellLevel(int32_t kind) {
  return kind == kMarkupCellLevel || kind == kMarkupHeaderCellLevel;
}
bool IsDefinitionLevel(int32_t kind) {
  return kind == kMarkupTermLevel || kind == kMarkupDataLevel;
}

// UTF-16 units that `bytes` add to a text: one per byte that is not a
// continuation byte, two for a 4-byte character.
int32_t CountUnits(const char* bytes, int32_t count) {
  int32_t units = 0;
  for (int32_t k = 0; k < count; ++k) {
    const auto b = static_cast<uint8_t>(bytes[k]);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

int32_t Utf8Length(uint8_t lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

void TruncateOutput(MarkupConverterState& st, int32_t length) {
  st.outputChars -= CountUnits(st.output + length, st.outputLength - length);
  st.outputLength = length;
  if (st.wrapFloor > length) st.wrapFloor = length;
}

struct PluginCall {
  const MarkupPlugin* plugin;
  int32_t nameStart;
  int32_t nameLength;
  int32_t bodyStart;
  int32_t bodyLength;
  int32_t end;  // source position after the call
};

struct Target {
  int32_t start;
  int32_t length;
};

class Converter {
 public:
  explicit Converter(MarkupConverterState& state) : st(state), f(*state.format) {}
  [[nodiscard]] int Run();

 private:
  MarkupConverterState& st;
  const MarkupOutputFormat& f;
  Mode mode = Mode::kBlockStart;
  int32_t styles[kMaxStyles] = {};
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
  int32_t sections[kMaxSections] = {};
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
  Target linkTarget{};
  Target imageTarget{};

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
  [[nodiscard]] int EmitTarget(const Target& target, bool image);
  [[nodiscard]] int TermColon();
  bool UrlSlashes(int32_t p) const;

  // Plugins.
  bool ParsePlugin(int32_t p, PluginCall* call);
  [[nodiscard]] int CallPlugin(const PluginCall& call);
};

int Converter::Run() {
  if (On(kMarkupNoDocumentTemplates)) {
    if (int rc = Emit(f.documentBegin); rc != 0) return rc;
  }
  int32_t stalled = 0;
  while (st.position < st.sourceSize) {
    if (st.outputCapacity - st.outputLength < 2) return kMarkupOutputFull;
    if (int rc = PreScan(); rc != 0) return rc;
    if (st.position >= st.sourceSize) break;
    const int32_t before = st.position;
    const Mode modeBefore = mode;
    if (int rc = Step(); rc != 0) return rc;
    stalled = st.position == before && mode == modeBefore ? stalled + 1 : 0;
    if (stalled > kMaxStalledSteps) return kMarkupInconsistent;
  }
  return Finish();
}

int Converter::Step() {
  switch (mode) {
    case Mode::kBlockStart:
    case Mode::kLineStart: return StartLine();
    case Mode::kPreLineStart: return PreformattedLineStart();
    case Mode::kPreLine: return PreformattedChar();
    case Mode::kParagraph:
    case Mode::kHeading: return TextStep();
  }
  return kMarkupInconsistent;
}

// Pre-scanners may claim a position outside preformatted and verbatim text;
// what they write becomes source there, which they do not scan again.
int Converter::PreScan() {
  if (f.preScanners == nullptr || !On(kMarkupNoPlugins) || mode == Mode::kPreLine ||
      mode == Mode::kPreLineStart || verbatimEnd >= 0 || st.position < preScanFloor ||
      st.position < st.reinjectedEnd) {
    return 0;
  }
  const int32_t at = st.position;
  for (const MarkupPreScanner* s = f.preScanners; s->callback != nullptr; ++s) {
    const int32_t start = st.outputLength;
    const int32_t column = st.column;
    if (s->callback(st.source, st.sourceSize, &st.position, &st, s->data) == 0) continue;
    if (st.position < at || st.position > st.sourceSize) st.position = at;
    const int32_t written = st.outputLength - start;
    if (int rc = Reinject(start, column); rc != 0) return rc;
    preScanFloor = st.position + (written > 0 ? written : 0);
    if (preScanFloor == at) preScanFloor = at + 1;
    return 0;
  }
  preScanFloor = at + 1;
  return 0;
}

// Takes back what was written from `from` on and puts it into the source at
// the position, to be converted as markup.
int Converter::Reinject(int32_t from, int32_t column) {
  const int32_t length = st.outputLength - from;
  if (length <= 0) return 0;
  if (st.reinjections >= kMaxMarkupReinjections) return 0;  // kept as written
  if (static_cast<int64_t>(st.sourceSize) + length > st.sourceRoom) return kMarkupOutputFull;
  const int32_t p = st.position;
  std::memmove(st.source + p + length, st.source + p, static_cast<size_t>(st.sourceSize - p));
  std::memcpy(st.source + p, st.output + from, static_cast<size_t>(length));
  st.sourceSize += length;
  TruncateOutput(st, from);
  st.column = column;
  st.sourceBase -= length;
  st.reinjectedEnd = p + length;
  ++st.reinjections;
  noVerbatimCloseBefore = 0;
  noPluginCloseFrom[0] = noPluginCloseFrom[1] = INT32_MAX;
  noBlockCloseFrom[0] = noBlockCloseFrom[1] = INT32_MAX;
  if (mode == Mode::kHeading && headingTextEnd >= p) headingTextEnd += length;
  return 0;
}

int Converter::Finish() {
  switch (mode) {
    case Mode::kPreLine:
      if (int rc = Emit(f.preLineEnd); rc != 0) return rc;
      [[fallthrough]];
    case Mode::kPreLineStart:
      if (int rc = Emit(f.preEnd); rc != 0) return rc;
      if (int rc = Notify(f.itemHook, 0, 0, 0, "{{{"); rc != 0) return rc;
      break;
    case Mode::kHeading:
      if (int rc = EndHeading(); rc != 0) return rc;
      break;
    default:
      // The open paragraph ends too, so that every begin template has its end.
      if (int rc = CloseAll(); rc != 0) return rc;
      break;
  }
  if (On(kMarkupNoDocumentTemplates)) {
    if (int rc = Emit(f.documentEnd); rc != 0) return rc;
  }
  st.output[st.outputLength] = '\0';
  return 0;
}

// lineStart -> blankLine | heading | rule | preformatted | plugin | tableRow
//            | listLine | text
int Converter::StartLine() {
  const int32_t q = SkipBlanks(st.position);
  if (q >= st.sourceSize) {
    st.position = q;
    return 0;
  }
  const char c = st.source[q];
  if (IsLineEnd(c)) {
    st.position = SkipLineEnd(q);
    if (mode == Mode::kLineStart) {
      if (int rc = CloseAll(); rc != 0) return rc;
      mode = Mode::kBlockStart;
    }
    return 0;
  }
  st.position = q;
  const bool tableRow = c == '|' && On(kMarkupNoTables);
  if (InTable() && !tableRow) {
    if (int rc = CloseAll(); rc != 0) return rc;
    mode = Mode::kBlockStart;
  }
  if (c == '=') return BeginHeading();
  if (c == '-' && On(kMarkupNoRules) && Has(q, "----")) {
    int32_t end = q;
    while (At(end) == '-') ++end;
    if (RestIsBlank(end)) return Rule();
  }
  if (c == '{' && On(kMarkupNoPreformatted) && Has(q, "{{{") && RestIsBlank(q + 3)) {
    return BeginPreformatted();
  }
  if (c == '<' && On(kMarkupNoPlugins) && Has(q, "<<")) {
    const bool triple = At(q + 2) == '<';
    // A block that no line closes is text: no format has plugins, and
    // the rest of the text stays.
    if (RestIsBlank(q + (triple ? 3 : 2))) {
      if (const int32_t end = NamelessBlockEnd(triple); end >= 0) return SkipNamelessBlock(end);
    }
    PluginCall call{};
    if (ParsePlugin(q, &call) && call.plugin != nullptr &&
        (call.plugin->flags & kMarkupPluginBlock) != 0) {
      return CallPlugin(call);
    }
  }
  if (tableRow) return TableLine();
  bool taken = false;
  if (int rc = ListLine(&taken); rc != 0 || taken) return rc;
  // Running text.
  if (mode == Mode::kLineStart && st.nestCount > 0) {
    pendingBlank = true;  // the item goes on
  } else if (mode == Mode::kLineStart && paragraphOpen && On(kMarkupEveryLineParagraph)) {
    pendingBlank = true;
  } else {
    if (int rc = CloseParagraph(); rc != 0) return rc;
    if (int rc = BeginParagraph(); rc != 0) return rc;
  }
  mode = Mode::kParagraph;
  return 0;
}

int Converter::BeginParagraph() {
  st.level = 0;
  st.item = 0;
  st.indentation = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "p"); rc != 0) return rc;
  if (int rc = Emit(f.paragraphBegin); rc != 0) return rc;
  paragraphOpen = true;
  pendingBlank = false;
  mode = Mode::kParagraph;
  return 0;
}

int Converter::CloseParagraph() {
  pendingBlank = false;
  if (!paragraphOpen) return 0;
  if (int rc = CloseStyles(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Emit(f.paragraphEnd); rc != 0) return rc;
  paragraphOpen = false;
  return Notify(f.itemHook, 0, 0, 0, "p");
}

// Closes the styles, the paragraph and every nesting level.
int Converter::CloseAll() {
  if (int rc = CloseStyles(); rc != 0) return rc;
  if (int rc = CloseParagraph(); rc != 0) return rc;
  if (int rc = CloseLevelsTo(0); rc != 0) return rc;
  st.indentation = 0;
  return 0;
}

int Converter::CloseLevelsTo(int32_t depth) {
  while (st.nestCount > depth) {
    const int32_t k = st.nestCount - 1;
    if (int rc = EndItem(k); rc != 0) return rc;
    if (int rc = EndLevel(k); rc != 0) return rc;
  }
  return 0;
}

// heading -> '='+ text ['='+] lineEnd
int Converter::BeginHeading() {
  if (int rc = CloseAll(); rc != 0) return rc;
  const int32_t q = st.position;
  int32_t p = q;
  while (At(p) == '=') ++p;
  int32_t level = p - q;
  if (level == 1 && !On(kMarkupSingleEqualsLevel2)) level = 2;
  const int32_t highest = f.highestHeading < 1 ? 1 : f.highestHeading;
  if (level > highest) level = highest;
  if (level > kMaxSections) level = kMaxSections;
  const int32_t textStart = SkipBlanks(p);
  int32_t end = LineEndFrom(textStart);
  while (end > textStart && IsBlank(st.source[end - 1])) --end;
  while (end > textStart && st.source[end - 1] == '=') --end;
  while (end > textStart && IsBlank(st.source[end - 1])) --end;

  while (sectionCount > 0 && sections[sectionCount - 1] >= level) {
    if (int rc = Notify(f.blockHook, sections[sectionCount - 1], 0, 0, "="); rc != 0) return rc;
    --sectionCount;
  }
  sections[sectionCount++] = level;
  if (int rc = Notify(f.blockHook, level, 0, 1, "="); rc != 0) return rc;
  if (level == 1) {
    ++headingCounter1;
    headingCounter2 = 0;
  } else if (level == 2) {
    ++headingCounter2;
  }
  int32_t number = 0;
  if (level == 1 && !On(kMarkupNumberLevel1)) number = headingCounter1;
  if (level == 2 && !On(kMarkupNumberLevel2)) number = headingCounter2;
  st.level = level;
  st.item = number;
  st.indentation = 0;
  if (int rc = Notify(f.itemHook, level, number, 1, "="); rc != 0) return rc;
  if (int rc = Emit(f.headingBegin); rc != 0) return rc;
  headingLevel = level;
  headingTextEnd = end;
  st.position = textStart;
  pendingBlank = false;
  mode = Mode::kHeading;
  return 0;
}

int Converter::EndHeading() {
  if (int rc = CloseStyles(); rc != 0) return rc;
  pendingBlank = false;
  st.level = headingLevel;
  if (int rc = Emit(f.headingEnd); rc != 0) return rc;
  if (int rc = Notify(f.itemHook, headingLevel, 0, 0, "="); rc != 0) return rc;
  const int32_t from = st.position > headingTextEnd ? st.position : headingTextEnd;
  st.position = SkipLineEnd(LineEndFrom(from));
  mode = Mode::kBlockStart;
  return 0;
}

// rule -> '----' '-'* blanks lineEnd
int Converter::Rule() {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "----"); rc != 0) return rc;
  if (int rc = Emit(f.rule); rc != 0) return rc;
  if (int rc = Notify(f.itemHook, 0, 0, 0, "----"); rc != 0) return rc;
  st.position = SkipLineEnd(LineEndFrom(st.position));
  mode = Mode::kBlockStart;
  return 0;
}

// preformatted -> '{{{' lineEnd line* '}}}' lineEnd
int Converter::BeginPreformatted() {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "{{{"); rc != 0) return rc;
  if (int rc = Emit(f.preBegin); rc != 0) return rc;
  st.position = SkipLineEnd(LineEndFrom(st.position));
  mode = Mode::kPreLineStart;
  return 0;
}

int Converter::PreformattedLineStart() {
  const int32_t q = st.position;
  if (Has(q, "}}}") && RestIsBlank(q + 3)) {
    if (int rc = Emit(f.preEnd); rc != 0) return rc;
    if (int rc = Notify(f.itemHook, 0, 0, 0, "{{{"); rc != 0) return rc;
    st.position = SkipLineEnd(LineEndFrom(q));
    mode = Mode::kBlockStart;
    return 0;
  }
  if (int rc = Emit(f.preLineBegin); rc != 0) return rc;
  // " }}}" keeps the braces as text and the block open.
  if (At(q) == ' ' && Has(q + 1, "}}}")) st.position = q + 1;
  mode = Mode::kPreLine;
  return 0;
}

int Converter::PreformattedChar() {
  const int32_t p = st.position;
  const char c = st.source[p];
  if (IsLineEnd(c)) {
    st.position = SkipLineEnd(p);
    mode = Mode::kPreLineStart;
    return Emit(f.preLineEnd);
  }
  if (c == '\t') {
    const int32_t blanks = 4 - (st.column % 4 + 4) % 4;
    for (int32_t k = 0; k < blanks; ++k) {
      if (WriteMarkupOutput(&st, " ", 1) != 0) return kMarkupOutputFull;
    }
    st.position = p + 1;
    return 0;
  }
  if (f.preEncoder == nullptr) {
    const int32_t length = Utf8Length(static_cast<uint8_t>(c));
    const int32_t count = p + length <= st.sourceSize ? length : st.sourceSize - p;
    st.position = p + count;
    return WriteMarkupOutput(&st, st.source + p, count);
  }
  int rc = f.preEncoder(st.source, st.sourceSize, &st.position, &st, f.preEncoderData);
  if (st.position <= p) st.position = p + 1;
  return rc;
}

// namelessBlock -> '<<' blanks lineEnd ... lineEnd '>>' blanks lineEnd
// The position after the line that closes the block opened on the current
// line, -1 when no line closes it.
int32_t Converter::NamelessBlockEnd(bool triple) {
  const char* close = triple ? ">>>" : ">>";
  const int32_t from = SkipLineEnd(LineEndFrom(st.position));
  if (from >= noBlockCloseFrom[triple ? 1 : 0]) return -1;
  for (int32_t p = from; p < st.sourceSize;) {
    const int32_t q = SkipBlanks(p);
    const int32_t lineEnd = LineEndFrom(p);
    if (Has(q, close) && RestIsBlank(q + (triple ? 3 : 2))) return SkipLineEnd(lineEnd);
    p = SkipLineEnd(lineEnd);
  }
  noBlockCloseFrom[triple ? 1 : 0] = from;
  return -1;
}

int Converter::SkipNamelessBlock(int32_t end) {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.position = end;
  mode = Mode::kBlockStart;
  return 0;
}

// listLine -> marker+ blanks text, marker -> '*' | '#' | ';' | ':'. The markers
// are matched level by level with the open levels; the first that does not
// match ends those levels, and the rest open new ones.
int Converter::ListLine(bool* taken) {
  const bool definitions = On(kMarkupNoDefinitions);
  const bool indentation = On(kMarkupNoIndentation);
  auto isMarker = [&](char c) {
    return c == '*' || c == '#' || (c == ';' && definitions) ||
           (c == ':' && (indentation || definitions));
  };
  const int32_t q = st.position;
  const char first = st.source[q];
  if (!isMarker(first)) return 0;
  const int32_t d = st.nestCount;
  if (d == 0) {
    // Outside a list a doubled "**" or "##" is bold or monospace.
    if (first == '*' && At(q + 1) == '*' && On(kMarkupNoBold)) return 0;
    if (first == '#' && At(q + 1) == '#' && On(kMarkupNoMonospace)) return 0;
    if (first == ':' && !indentation) return 0;
  } else {
    const int32_t outer = st.nestKinds[0];
    if (outer == kMarkupBulletLevel && first != '*') return 0;
    if (outer > 0 && first != '#') return 0;
  }
  int32_t kinds[kMaxMarkupNesting];
  int32_t n = 0;
  int32_t matched = 0;
  bool matching = true;
  bool onlyColons = true;
  char last = first;
  int32_t p = q;
  while (p < st.sourceSize && n < kMaxMarkupNesting && isMarker(st.source[p])) {
    const char c = st.source[p];
    if (matching && n < d) {
      const int32_t kind = st.nestKinds[n];
      const bool match = (c == '*' && kind == kMarkupBulletLevel) || (c == '#' && kind > 0) ||
                         ((c == ';' || c == ':') && IsDefinitionLevel(kind)) ||
                         (c == ':' && kind == kMarkupIndentLevel);
      if (match) {
        kinds[n++] = kind;
        matched = n;
        onlyColons = onlyColons && c == ':';
        last = c;
        ++p;
        continue;
      }
    }
    matching = false;
    if (c == ':') {
      // ":" only continues open levels, except in a run of ":" alone.
      if (!onlyColons || !indentation) break;
      kinds[n++] = kMarkupIndentLevel;
    } else {
      kinds[n++] = c == '*' ? kMarkupBulletLevel : (c == '#' ? 1 : kMarkupTermLevel);
      onlyColons = false;
    }
    last = c;
    ++p;
  }
  if (n == 0) return 0;
  *taken = true;
  if (int rc = CloseParagraph(); rc != 0) return rc;
  st.position = SkipBlanks(p);

  // The current item ends unless the format nests the new list inside it.
  const bool inside = f.nestsLists != 0 && n > matched && matched == d && d > 0 &&
                      st.nestKinds[d - 1] != kMarkupIndentLevel;
  if (d > 0 && !inside) {
    if (int rc = EndItem(d - 1); rc != 0) return rc;
  }
  while (st.nestCount > matched) {
    const int32_t k = st.nestCount - 1;
    if (int rc = EndItem(k); rc != 0) return rc;
    if (int rc = EndLevel(k); rc != 0) return rc;
  }
  for (int32_t k = matched; k < n; ++k) {
    if (f.nestsLists != 0 && k > 0 && !itemOpen[k - 1] &&
        st.nestKinds[k - 1] != kMarkupIndentLevel) {
      if (int rc = BeginItem(k - 1, st.nestKinds[k - 1]); rc != 0) return rc;
    }
    if (int rc = BeginLevel(k, kinds[k]); rc != 0) return rc;
  }
  const int32_t k = n - 1;
  if (int rc = EndItem(k); rc != 0) return rc;
  int32_t itemKind = st.nestKinds[k];
  if (IsDefinitionLevel(itemKind)) itemKind = last == ';' ? kMarkupTermLevel : kMarkupDataLevel;
  return BeginItem(k, itemKind);
}

int Converter::BeginLevel(int32_t k, int32_t kind) {
  st.nestKinds[k] = kind;
  st.nestCount = k + 1;
  itemOpen[k] = false;
  st.level = k + 1;
  const char* markup = ":";
  const char* text = f.indentationBegin;
  if (kind == kMarkupBulletLevel) {
    markup = "*";
    text = f.bulletListBegin;
  } else if (kind > 0) {
    markup = "#";
    text = f.numberedListBegin;
  } else if (IsDefinitionLevel(kind)) {
    markup = ";";
    text = f.definitionListBegin;
  } else if (IsCellLevel(kind)) {
    markup = "|";
    text = f.tableBegin;
  }
  if (int rc = Notify(f.blockHook, k + 1, 0, 1, markup); rc != 0) return rc;
  return Emit(text);
}

int Converter::EndLevel(int32_t k) {
  const int32_t kind = st.nestKinds[k];
  st.level = k + 1;
  const char* markup = ":";
  const char* text = f.indentationEnd;
  if (kind == kMarkupBulletLevel) {
    markup = "*";
    text = f.bulletListEnd;
  } else if (kind > 0) {
    markup = "#";
    text = f.numberedListEnd;
  } else if (IsDefinitionLevel(kind)) {
    markup = ";";
    text = f.definitionListEnd;
  } else if (IsCellLevel(kind)) {
    markup = "|";
    text = f.tableEnd;
    if (rowOpen) {
      if (int rc = Emit(f.rowEnd); rc != 0) return rc;
      rowOpen = false;
    }
  }
  if (int rc = Emit(text); rc != 0) return rc;
  st.nestCount = k;
  return Notify(f.blockHook, k + 1, 0, 0, markup);
}

int Converter::BeginItem(int32_t k, int32_t kind) {
  st.level = k + 1;
  st.item = 0;
  int32_t number = 0;
  const char* markup = ":";
  const char* text = f.indentedBegin;
  if (kind == kMarkupBulletLevel) {
    markup = "*";
    text = f.bulletItemBegin;
  } else if (kind > 0) {
    markup = "#";
    text = f.numberedItemBegin;
    number = kind;
    st.item = kind;
  } else if (kind == kMarkupTermLevel) {
    markup = ";";
    text = f.termBegin;
  } else if (kind == kMarkupDataLevel) {
    markup = ";:";
    text = f.definitionBegin;
    if (st.nestKinds[k] != kMarkupTermLevel) {
      if (int rc = Emit(f.emptyTerm); rc != 0) return rc;
    }
  }
  if (IsDefinitionLevel(kind)) st.nestKinds[k] = kind;
  if (int rc = Notify(f.itemHook, k + 1, number, 1, markup); rc != 0) return rc;
  if (int rc = Emit(text); rc != 0) return rc;
  itemOpen[k] = true;
  st.indentation = (k + 1) * (f.indentStep > 0 ? f.indentStep : 0);
  pendingBlank = false;
  mode = Mode::kParagraph;
  return 0;
}

int Converter::EndItem(int32_t k) {
  if (!itemOpen[k]) return 0;
  const int32_t kind = st.nestKinds[k];
  if (IsCellLevel(kind)) return EndCell(k);
  if (int rc = CloseStyles(); rc != 0) return rc;
  pendingBlank = false;
  st.level = k + 1;
  st.item = kind > 0 ? kind : 0;
  const char* markup = ":";
  const char* text = f.indentedEnd;
  if (kind == kMarkupBulletLevel) {
    markup = "*";
    text = f.bulletItemEnd;
  } else if (kind > 0) {
    markup = "#";
    text = f.numberedItemEnd;
  } else if (kind == kMarkupTermLevel) {
    markup = ";";
    text = f.termEnd;
  } else if (kind == kMarkupDataLevel) {
    markup = ";:";
    text = f.definitionEnd;
  }
  if (int rc = Emit(text); rc != 0) return rc;
  itemOpen[k] = false;
  if (kind > 0 && kind < INT32_MAX) st.nestKinds[k] = kind + 1;
  return Notify(f.itemHook, k + 1, kind > 0 ? kind : 0, 0, markup);
}

// tableRow -> ('|' | '|=') cellText ... ['|' blanks] lineEnd
int Converter::TableLine() {
  if (!InTable()) {
    if (int rc = CloseAll(); rc != 0) return rc;
    if (int rc = BeginLevel(0, kMarkupCellLevel); rc != 0) return rc;
  } else {
    if (int rc = EndCell(st.nestCount - 1); rc != 0) return rc;
    if (rowOpen) {
      if (int rc = Emit(f.rowEnd); rc != 0) return rc;
    }
  }
  if (int rc = Emit(f.rowBegin); rc != 0) return rc;
  rowOpen = true;
  const bool header = At(st.position + 1) == '=';
  st.position += header ? 2 : 1;
  return BeginCell(st.nestCount - 1, header);
}

int Converter::BeginCell(int32_t k, bool header) {
  st.nestKinds[k] = header ? kMarkupHeaderCellLevel : kMarkupCellLevel;
  st.level = k + 1;
  st.item = 0;
  if (int rc = Notify(f.itemHook, k + 1, 0, 1, header ? "|=" : "|"); rc != 0) return rc;
  if (int rc = Emit(header ? f.headerCellBegin : f.cellBegin); rc != 0) return rc;
  itemOpen[k] = true;
  cellContentStart = st.outputLength;
  st.indentation = 0;
  pendingBlank = false;
  st.position = SkipBlanks(st.position);
  mode = Mode::kParagraph;
  return 0;
}

int Converter::EndCell(int32_t k) {
  if (!itemOpen[k]) return 0;
  if (int rc = CloseStyles(); rc != 0) return rc;
  pendingBlank = false;
  // Blanks written before the bar do not belong to the cell.
  int32_t end = st.outputLength;
  while (end > cellContentStart && IsBlank(st.output[end - 1])) --end;
  if (end < st.outputLength) {
    st.column -= st.outputLength - end;
    TruncateOutput(st, end);
  }
  const bool header = st.nestKinds[k] == kMarkupHeaderCellLevel;
  st.level = k + 1;
  if (int rc = Emit(header ? f.headerCellEnd : f.cellEnd); rc != 0) return rc;
  itemOpen[k] = false;
  return Notify(f.itemHook, k + 1, 0, 0, header ? "|=" : "|");
}

int Converter::CellBar() {
  const int32_t k = st.nestCount - 1;
  const int32_t p = st.position;
  if (int rc = EndCell(k); rc != 0) return rc;
  if (RestIsBlank(p + 1)) {
    st.position = LineEndFrom(p + 1);  // the row's last cell has ended
    return 0;
  }
  const bool header = At(p + 1) == '=';
  st.position = p + (header ? 2 : 1);
  return BeginCell(k, header);
}

int Converter::TextStep() {
  const int32_t p = st.position;
  if (mode == Mode::kHeading && p >= headingTextEnd) return EndHeading();
  const int32_t limit = mode == Mode::kHeading ? headingTextEnd : st.sourceSize;
  const char c = st.source[p];
  if (verbatimEnd >= 0) {
    if (p >= verbatimEnd) {
      st.position = verbatimEnd + 3;
      verbatimEnd = -1;
      return ToggleStyle(kMarkupVerbatim);
    }
    if (IsLineEnd(c) || IsBlank(c)) {
      pendingBlank = true;
      st.position = IsLineEnd(c) ? SkipLineEnd(p) : p + 1;
      return 0;
    }
    return WriteTextChar();
  }
  if (IsLineEnd(c)) {
    st.position = SkipLineEnd(p);
    pendingBlank = false;
    mode = Mode::kLineStart;
    return 0;
  }
  if (IsBlank(c)) {
    pendingBlank = true;
    st.position = p + 1;
    return 0;
  }
  const char next = p + 1 < limit ? st.source[p + 1] : '\0';
  const bool linkOpen = StyleIndex(kMarkupLink) >= 0;
  const bool imageOpen = StyleIndex(kMarkupImage) >= 0;
  switch (c) {
    case '~':
      if (On(kMarkupNoEscapes) && p + 1 < limit && !IsBlank(next) && !IsLineEnd(next)) {
        st.position = p + 1;
        return WriteTextChar();
      }
      break;
    case '\\':
      if (next == '\\') {
        pendingBlank = false;
        st.position = SkipBlanks(p + 2);
        return Emit(f.lineBreak);
      }
      break;
    case '*':
      if (next == '*' && On(kMarkupNoBold)) return Style(kMarkupBold, 2);
      break;
    case '/':
      if (next == '/' && On(kMarkupNoItalic) && !UrlSlashes(p)) return Style(kMarkupItalic, 2);
      break;
    case '_':
      if (next == '_' && On(kMarkupNoUnderline)) return Style(kMarkupUnderline, 2);
      break;
    case '^':
      if (next == '^' && On(kMarkupNoSuperSub)) return Style(kMarkupSuperscript, 2);
      break;
    case ',':
      if (next == ',' && On(kMarkupNoSuperSub)) return Style(kMarkupSubscript, 2);
      break;
    case '#':
      if (next == '#' && On(kMarkupNoMonospace)) return Style(kMarkupMonospace, 2);
      break;
    case '{':
      if (next == '{' && On(kMarkupNoPreformatted)) {
        if (At(p + 2) == '{' && p + 2 < limit) return Verbatim();
        if (imageOpen) {
          st.position = p + 2;  // no image inside an image
          return 0;
        }
        return BeginTarget(kMarkupImage);
      }
      break;
    case '[':
      if (next == '[' && On(kMarkupNoLinks)) {
        if (linkOpen || imageOpen) {
          st.position = p + 2;  // no link inside a link or an image
          return 0;
        }
        return BeginTarget(kMarkupLink);
      }
      break;
    case ']':
      if (next == ']' && linkOpen) {
        st.position = p + 2;
        return ToggleStyle(kMarkupLink);
      }
      break;
    case '}':
      if (next == '}' && imageOpen) {
        st.position = p + 2;
        return ToggleStyle(kMarkupImage);
      }
      break;
    case '<':
      if (next == '<' && On(kMarkupNoPlugins)) {
        PluginCall call{};
        if (ParsePlugin(p, &call)) return CallPlugin(call);
      }
      break;
    case '|':
      if (InTable() && itemOpen[st.nestCount - 1] && !linkOpen && !imageOpen) return CellBar();
      break;
    case ':':
      if (On(kMarkupNoDefinitions) && st.nestCount > 0 && Innermost() == kMarkupTermLevel &&
          itemOpen[st.nestCount - 1]) {
        return TermColon();
      }
      break;
    default: break;
  }
  return WriteTextChar();
}

// "//" after "scheme:" and before a non-blank is part of a URL, not italic.
bool Converter::UrlSlashes(int32_t p) const {
  if (p < 2 || st.source[p - 1] != ':') return false;
  const char before = st.source[p - 2];
  const bool schemeChar = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                          (before >= '0' && before <= '9') || before == '+' || before == '-' ||
                          before == '.';
  const char after = At(p + 2);
  return schemeChar && p + 2 < st.sourceSize && !IsBlank(after) && !IsLineEnd(after);
}

int Converter::FlushBlank() {
  if (!pendingBlank) return 0;
  pendingBlank = false;
  const char* blank = f.blank != nullptr ? f.blank : "";
  if (WriteMarkupOutput(&st, blank, static_cast<int32_t>(std::strlen(blank))) != 0) {
    return kMarkupOutputFull;
  }
  return WrapMarkupLine(&st, &f);
}

// One character of running text: the character notice, then the text
// encoder or a copy, then wrapping.
int Converter::WriteTextChar() {
  if (int rc = FlushBlank(); rc != 0) return rc;
  const int32_t p = st.position;
  const int32_t length = Utf8Length(static_cast<uint8_t>(st.source[p]));
  const int32_t end = p + length <= st.sourceSize ? p + length : st.sourceSize;
  if (f.charNotice != nullptr) {
    if (int rc = f.charNotice(st.sourceBase + p, &st, f.charNoticeData); rc != 0) return rc;
  }
  if (f.textEncoder != nullptr) {
    while (st.position < end) {
      const int32_t before = st.position;
      if (int rc = f.textEncoder(st.source, st.sourceSize, &st.position, &st, f.textEncoderData);
          rc != 0) {
        return rc;
      }
      if (st.position <= before) st.position = before + 1;
    }
  } else {
    st.position = end;
    if (WriteMarkupOutput(&st, st.source + p, end - p) != 0) return kMarkupOutputFull;
  }
  return WrapMarkupLine(&st, &f);
}

int Converter::WriteTextBytes(int32_t count) {
  const int32_t end = st.position + count;
  while (st.position < end && st.position < st.sourceSize) {
    if (int rc = WriteTextChar(); rc != 0) return rc;
  }
  return 0;
}

int Converter::Style(int32_t code, int32_t length) {
  st.position += length;
  // Inside an image's text a format may drop style markup.
  if (f.plainImageText != 0 && StyleIndex(kMarkupImage) >= 0) return 0;
  if (StyleIndex(code) < 0) {
    if (int rc = FlushBlank(); rc != 0) return rc;
  }
  return ToggleStyle(code);
}

// A style that is not open opens; an open one closes together with the
// styles opened after it, which then open again in their order.
int Converter::ToggleStyle(int32_t code) {
  const int32_t index = StyleIndex(code);
  if (index < 0) {
    if (styleCount == kMaxStyles) return kMarkupInconsistent;
    styles[styleCount++] = code;
    return BeginStyle(code);
  }
  for (int32_t k = styleCount - 1; k >= index; --k) {
    if (int rc = EndStyle(styles[k]); rc != 0) return rc;
  }
  for (int32_t k = index; k + 1 < styleCount; ++k) styles[k] = styles[k + 1];
  --styleCount;
  for (int32_t k = index; k < styleCount; ++k) {
    if (int rc = BeginStyle(styles[k]); rc != 0) return rc;
  }
  return 0;
}

int Converter::BeginStyle(int32_t code) {
  if (code < kMarkupTemplateStyles) {
    if (int rc = Emit(f.styles[code].begin); rc != 0) return rc;
    return Notify(f.inlineHook, -1, 0, 1, kStyleMarkup[code]);
  }
  if (code == kMarkupVerbatim) {
    verbatimMonospace = !On(kMarkupVerbatimMonospace) && StyleIndex(kMarkupMonospace) < 0;
    return verbatimMonospace ? Emit(f.styles[kMarkupMonospace].begin) : 0;
  }
  const bool image = code == kMarkupImage;
  const Target& target = image ? imageTarget : linkTarget;
  st.targetStart = target.start;
  st.targetLength = target.length;
  st.targetIsImage = image ? 1 : 0;
  if (int rc = Notify(f.inlineHook, -1, 0, 1, kStyleMarkup[code]); rc != 0) return rc;
  const char* middle = image ? f.imageMiddle : f.linkMiddle;
  if (middle == nullptr) return 0;
  if (int rc = Emit(image ? f.imageBegin : f.linkBegin); rc != 0) return rc;
  if ((image ? f.imageTargetAfterText : f.linkTargetAfterText) != 0) return 0;
  if (int rc = EmitTarget(target, image); rc != 0) return rc;
  return Emit(middle);
}

int Converter::EndStyle(int32_t code) {
  if (code < kMarkupTemplateStyles) {
    if (int rc = Emit(f.styles[code].end); rc != 0) return rc;
    return Notify(f.inlineHook, -1, 0, 0, kStyleMarkup[code]);
  }
  if (code == kMarkupVerbatim) {
    return verbatimMonospace ? Emit(f.styles[kMarkupMonospace].end) : 0;
  }
  const bool image = code == kMarkupImage;
  const Target& target = image ? imageTarget : linkTarget;
  st.targetStart = target.start;
  st.targetLength = target.length;
  st.targetIsImage = image ? 1 : 0;
  const char* middle = image ? f.imageMiddle : f.linkMiddle;
  if (middle != nullptr && (image ? f.imageTargetAfterText : f.linkTargetAfterText) != 0) {
    if (int rc = Emit(middle); rc != 0) return rc;
    if (int rc = EmitTarget(target, image); rc != 0) return rc;
  }
  if (int rc = Emit(image ? f.imageEnd : f.linkEnd); rc != 0) return rc;
  return Notify(f.inlineHook, -1, 0, 0, kStyleMarkup[code]);
}

int Converter::CloseStyles() {
  for (int32_t k = styleCount - 1; k >= 0; --k) {
    if (int rc = EndStyle(styles[k]); rc != 0) return rc;
  }
  styleCount = 0;
  verbatimEnd = -1;
  return 0;
}

// verbatim -> '{{{' text '}}}'; of four or more closing braces the last
// three close.
int Converter::Verbatim() {
  const int32_t p = st.position;
  const int32_t limit = mode == Mode::kHeading ? headingTextEnd : st.sourceSize;
  int32_t close = -1;
  int32_t q = p + 3;
  if (p >= noVerbatimCloseBefore) {
    for (; q + 3 <= limit; ++q) {
      if (IsLineEnd(st.source[q]) && BlankLineAt(q)) break;
      if (Has(q, "}}}") && At(q + 3) != '}') {
        close = q;
        break;
      }
    }
    if (close < 0) noVerbatimCloseBefore = q;
  }
  if (close < 0) return WriteTextBytes(3);  // unmatched: text
  if (int rc = FlushBlank(); rc != 0) return rc;
  st.position = p + 3;
  verbatimEnd = close;
  return ToggleStyle(kMarkupVerbatim);
}

// link -> '[[' target ['|' text] ']]'; image -> '{{' target ['|' text] '}}'.
// Without '|' the target is read again as the text.
int Converter::BeginTarget(int32_t code) {
  const bool image = code == kMarkupImage;
  const char close = image ? '}' : ']';
  const int32_t p = st.position;
  const int32_t limit = mode == Mode::kHeading ? headingTextEnd : st.sourceSize;
  const int32_t start = SkipBlanks(p + 2);
  int32_t q = start;
  while (q < limit) {
    const char c = st.source[q];
    if ((c == close && q + 1 < limit && st.source[q + 1] == close) || c == '|') break;
    if (IsLineEnd(c) && BlankLineAt(q)) break;
    ++q;
  }
  int32_t end = q < limit ? q : limit;
  while (end > start && (IsBlank(st.source[end - 1]) || IsLineEnd(st.source[end - 1]))) --end;
  if (end == start) return WriteTextBytes(2);  // an empty target opens nothing
  if (int rc = FlushBlank(); rc != 0) return rc;
  (image ? imageTarget : linkTarget) = Target{start, end - start};
  const bool bar = q < limit && st.source[q] == '|';
  st.position = bar ? q + 1 : start;
  if (bar) st.position = SkipBlanks(st.position);
  return ToggleStyle(code);
}

int Converter::EmitTarget(const Target& target, bool image) {
  (void)image;
  int32_t start = target.start;
  int32_t length = target.length;
  if (f.targetPrefixes != nullptr) {
    for (const MarkupTargetPrefix* e = f.targetPrefixes; e->prefix != nullptr; ++e) {
      const auto prefixLength = static_cast<int32_t>(std::strlen(e->prefix));
      if (prefixLength <= length &&
          std::memcmp(st.source + start, e->prefix, static_cast<size_t>(prefixLength)) == 0) {
        if (int rc = Emit(e->replacement); rc != 0) return rc;
        start += prefixLength;
        length -= prefixLength;
        break;
      }
    }
  }
  if (f.targetHook != nullptr) {
    return f.targetHook(st.source + start, length, &st, f.targetHookData);
  }
  return WriteMarkupOutput(&st, st.source + start, length);
}

// ";term:data": the colon ends the term and begins its data.
int Converter::TermColon() {
  const int32_t k = st.nestCount - 1;
  st.position = SkipBlanks(st.position + 1);
  if (int rc = EndItem(k); rc != 0) return rc;
  return BeginItem(k, kMarkupDataLevel);
}

// plugin -> '<<' name [blanks lineEnd] body [lineEnd] '>>', or the same with
// three angle brackets. False when no name follows on the same line or no
// closing brackets follow: an unmatched '<<' (as in "a << 3") is text.
bool Converter::ParsePlugin(int32_t p, PluginCall* call) {
  const bool triple = At(p + 2) == '<';
  int32_t q = SkipBlanks(p + (triple ? 3 : 2));
  const int32_t nameStart = q;
  while (q < st.sourceSize && !IsBlank(st.source[q]) && !IsLineEnd(st.source[q]) &&
         st.source[q] != '>') {
    ++q;
  }
  if (q == nameStart) return false;
  const int32_t nameLength = q - nameStart;
  int32_t bodyStart = SkipBlanks(q);
  if (bodyStart < st.sourceSize && IsLineEnd(st.source[bodyStart])) {
    bodyStart = SkipLineEnd(bodyStart);
  }
  const char* closeMark = triple ? ">>>" : ">>";
  const int32_t closeLength = triple ? 3 : 2;
  if (bodyStart >= noPluginCloseFrom[triple ? 1 : 0]) return false;
  int32_t bodyEnd = bodyStart;
  while (bodyEnd < st.sourceSize && !Has(bodyEnd, closeMark)) ++bodyEnd;
  if (bodyEnd >= st.sourceSize) {
    noPluginCloseFrom[triple ? 1 : 0] = bodyStart;
    return false;
  }
  const int32_t end = bodyEnd + closeLength;
  if (bodyEnd > bodyStart && st.source[bodyEnd - 1] == '\n') --bodyEnd;
  if (bodyEnd > bodyStart && st.source[bodyEnd - 1] == '\r') --bodyEnd;

  call->plugin = nullptr;
  for (const MarkupPlugin* e = f.plugins; e != nullptr && e->name != nullptr; ++e) {
    const bool eTriple = (e->flags & kMarkupPluginTriple) != 0;
    if (eTriple != triple) continue;
    const auto length = static_cast<int32_t>(std::strlen(e->name));
    const bool prefix = (e->flags & kMarkupPluginPrefix) != 0;
    if ((length == nameLength || (prefix && length < nameLength)) &&
        std::memcmp(e->name, st.source + nameStart, static_cast<size_t>(length)) == 0) {
      call->plugin = e;
      break;
    }
  }
  call->nameStart = nameStart;
  call->nameLength = nameLength;
  call->bodyStart = bodyStart;
  call->bodyLength = bodyEnd - bodyStart;
  call->end = end;
  return true;
}

int Converter::CallPlugin(const PluginCall& call) {
  st.position = call.end;
  if (call.plugin == nullptr) return 0;  // no such plugin: consumed without output
  const bool block = (call.plugin->flags & kMarkupPluginBlock) != 0;
  if (block) {
    if (int rc = CloseAll(); rc != 0) return rc;
    mode = Mode::kBlockStart;
  } else {
    if (int rc = FlushBlank(); rc != 0) return rc;
    if (mode != Mode::kParagraph && mode != Mode::kHeading && !paragraphOpen && st.nestCount == 0) {
      if (int rc = BeginParagraph(); rc != 0) return rc;
    }
  }
  const int32_t start = st.outputLength;
  const int32_t column = st.column;
  if (int rc = call.plugin->callback(st.source + call.nameStart, call.nameLength,
                                     st.source + call.bodyStart, call.bodyLength, &st,
                                     call.plugin->data);
      rc != 0) {
    return rc;
  }
  if ((call.plugin->flags & kMarkupPluginReconvert) != 0) return Reinject(start, column);
  return 0;
}

}  // namespace

int WriteMarkupOutput(MarkupConverterState* state, const char* bytes, int32_t count) {
  if (count <= 0) return 0;
  // One byte stays free for the final NUL.
  if (static_cast<int64_t>(state->outputLength) + count + 1 > state->outputCapacity) {
    return kMarkupOutputFull;
  }
  std::memmove(state->output + state->outputLength, bytes, static_cast<size_t>(count));
  state->outputChars += CountUnits(bytes, count);
  state->outputLength += count;
  state->column += count;
  return 0;
}

int32_t GetMarkupOutputLength(const MarkupConverterState* state) { return state->outputLength; }

int32_t GetMarkupOutputCharCount(const MarkupConverterState* state) { return state->outputChars; }

void GetMarkupLinkTarget(const MarkupConverterState* state, int32_t* offset, int32_t* length) {
  *offset = state->sourceBase + state->targetStart;
  *length = state->targetLength;
}

char* GetMarkupOutput(MarkupConverterState* state, int32_t* length) {
  *length = state->outputLength;
  return state->output;
}

const char* GetMarkupListMarks(MarkupConverterState* state) {
  int32_t n = 0;
  for (int32_t k = 0; k < state->nestCount && k < kMaxMarkupNesting; ++k) {
    const int32_t kind = state->nestKinds[k];
    char mark = ':';  // definition data and indentation
    if (kind == kMarkupBulletLevel) {
      mark = '*';
    } else if (kind > 0) {
      mark = '#';
    } else if (kind == kMarkupTermLevel) {
      mark = ';';
    } else if (IsCellLevel(kind)) {
      mark = '|';
    }
    state->listMarks[n++] = mark;
  }
  state->listMarks[n] = '\0';
  return state->listMarks;
}

int32_t CountMarkupLines(MarkupConverterState* state) {
  const int32_t end = state->position < state->sourceSize ? state->position : state->sourceSize;
  for (int32_t k = state->lineCountedTo; k < end; ++k) {
    const char c = state->source[k];
    if (c == '\n' || (c == '\r' && (k + 1 >= state->sourceSize || state->source[k + 1] != '\n'))) {
      ++state->line;
    }
  }
  if (end > state->lineCountedTo) state->lineCountedTo = end;
  return state->line;
}

int32_t GetMarkupSourcePosition(const MarkupConverterState* state) { return state->position; }

void GetMarkupSettings(const MarkupConverterState* state, const MarkupOutputFormat** format,
                       uint32_t* flags, int32_t* fontSize) {
  *format = state->format;
  *flags = state->flags;
  *fontSize = state->fontSize;
}

char* GetMarkupSourceRoom(MarkupConverterState* state, int32_t* room) {
  *room = state->sourceRoom - state->sourceSize;
  return state->source + state->sourceSize;
}

int AppendMarkupText(MarkupConverterState* state, const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (WriteMarkupOutput(state, text, length) != 0) return kMarkupOutputFull;
  state->column = 0;
  return 0;
}

int CopyMarkupSource(int32_t count, int32_t copy, int32_t encode, MarkupConverterState* state) {
  const int32_t room = state->sourceSize - state->position;
  const int32_t n = count < 0 ? 0 : (count < room ? count : room);
  const int32_t start = state->position;
  int rc = 0;
  if (copy != 0) {
    const MarkupOutputFormat* format = state->format;
    if (encode != 0 && format->textEncoder != nullptr) {
      int32_t p = start;
      while (rc == 0 && p < start + n) {
        const int32_t before = p;
        rc = format->textEncoder(state->source, start + n, &p, state, format->textEncoderData);
        if (p <= before) p = before + 1;
      }
    } else {
      rc = WriteMarkupOutput(state, state->source + start, n);
    }
  }
  state->position = start + n;
  state->column = 0;
  return rc;
}

int ConvertMarkup(const char* source, int32_t sourceLength, char* destination,
                  int32_t destinationSize, const MarkupConversion& how,
                  MarkupConverted* converted) {
  if (source == nullptr) sourceLength = 0;
  if (sourceLength < 0) sourceLength = static_cast<int32_t>(std::strlen(source));
  const int32_t half = destinationSize > 0 ? destinationSize / 2 : 0;
  if (destination == nullptr || sourceLength > half || destinationSize - half < 1) {
    return kMarkupOutputFull;
  }
  const MarkupOutputFormat* format = how.format != nullptr ? how.format : &kPlainTextMarkupFormat;
  const char* lineEnd = how.lineEnd != nullptr && how.lineEnd[0] != '\0' ? how.lineEnd : "\n";
  const uint32_t flags = how.flags;
  if (sourceLength > 0) std::memmove(destination, source, static_cast<size_t>(sourceLength));

  MarkupConverterState st{};
  st.output = destination + half;
  st.outputCapacity = destinationSize - half;
  st.source = destination;
  st.sourceSize = sourceLength;
  st.sourceRoom = half;
  st.line = 1;
  st.format = format;
  st.lineEnd = lineEnd;
  st.lineEndLength = lineEnd[1] != '\0' ? 2 : 1;
  st.escapeChar = format->escapeChar;
  st.flags = flags;
  st.fontSize = how.fontSize < 1 ? format->defaultFontSize : how.fontSize;
  st.x = (flags & kMarkupVariableX) != 0 ? 1 : 0;

  Converter converter(st);
  if (int rc = converter.Run(); rc != 0) return rc;
  *converted = {.text = st.output, .length = st.outputLength, .charCount = st.outputChars};
  return 0;
}

}  // namespace qel
