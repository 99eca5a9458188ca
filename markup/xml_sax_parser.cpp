// The streaming XML reader: window management, markup and text scanning,
// references, the string readers and the error texts.
#include "markup/xml_sax_parser.h"

#include <cstring>
#include <initializer_list>

#include "engine/value/text_util.h"

namespace qel {
namespace {

// Internal answer of the scanners: the construct is not complete in the
// window; read more input.
constexpr int kNeedMore = -1;

struct XmlMessage {
  int code;
  const char* text;
};

constexpr XmlMessage kXmlMessages[] = {
    {kXmlInterrupted, "Parsing interrupted"},
    {kXmlStartDocumentStopped, "SAX start document interrupted"},
    {kXmlEndDocumentStopped, "SAX end document interrupted"},
    {kXmlStartElementStopped, "SAX start element interrupted"},
    {kXmlEndElementStopped, "SAX end element interrupted"},
    {kXmlCharactersStopped, "SAX characters interrupted"},
    {kXmlNoReadCallback, "No read callback"},
    {kXmlNoBuffer, "No buffer"},
    {kXmlNoMemory, "Not enough memory"},
    {kXmlReadError, "Read error"},
    {kXmlTimeout, "Timeout"},
    {kXmlIncompleteTag, "Uncomplete XML tag"},
    {kXmlIncompleteCdata, "Uncomplete CDATA"},
    {kXmlBadTag, "Bad XML tag"},
    {kXmlBadAttributeName, "Bad XML attribute name"},
    {kXmlAttributeWithoutValue, "XML attribute without value"},
    {kXmlIncompleteAttribute, "Uncomplete XML attribute"},
    {kXmlBadComment, "Malformed XML comment"},
    {kXmlIncompleteEntity, "Uncomplete XML entity"},
    {kXmlUnknownEntity, "Unknown XML entity"},
    {kXmlInvalidCharReference, "Invalid literal XML entity"},
    {kXmlBadEntity, "Bad XML entity"},
    {kXmlEndOfFile, "End of file"},
    {kXmlNoData, "No data"},
    {kXmlHttpError, "HTTP error"},
    {kXmlUnsupported, "Unsupported XML feature"},
};
constexpr bool MessagesInCodeOrder() {
  for (int k = 0; k < static_cast<int>(sizeof(kXmlMessages) / sizeof(kXmlMessages[0])); ++k) {
    if (kXmlMessages[k].code != k + 1) return false;
  }
  return true;
}
static_assert(MessagesInCodeOrder(), "message rows follow the codes 1, 2, 3...");

// The five entities every document knows; the user's table is searched first.
constexpr XmlEntity kPredefinedEntities[] = {
    {"&lt;", "<"}, {"&amp;", "&"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {nullptr, nullptr},
};

constexpr uint16_t kByteOrderMark = 0xFEFF;

constexpr char kCdataOpen[] = "<![CDATA[";
constexpr int32_t kCdataOpenLength = 9;

bool IsSpace(uint16_t u) { return u == ' ' || u == '\t' || u == '\r' || u == '\n'; }
bool IsDigit(uint16_t u) { return u >= '0' && u <= '9'; }
// Letters are the ASCII letters and every non-ASCII unit, so that names in
// other scripts are read as names.
bool IsLetter(uint16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80; }
bool IsNameStart(uint16_t u) { return IsLetter(u) || u == '_'; }
bool IsNameChar(uint16_t u) { return IsNameStart(u) || IsDigit(u) || u == '-' || u == '.'; }
int HexValue(uint16_t u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Counts CR, LF not preceded by CR (so CR LF once) in consumed units.
void CountLines(XmlSaxParser* p, const uint16_t* units, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const uint16_t u = units[k];
    if (u == '\r') {
      ++p->line;
      p->afterCr = 1;
    } else {
      if (u == '\n' && p->afterCr == 0) ++p->line;
      p->afterCr = 0;
    }
  }
}

// What a reference stands for: one or two units, or a UTF-8 replacement.
struct XmlReplacement {
  uint16_t units[2];
  int32_t count;
  const char* utf8;  // named entity: its replacement, else null
};

int32_t ReplacementLength(const XmlReplacement& r) {
  if (r.utf8 == nullptr) return r.count;
  const auto* bytes = reinterpret_cast<const uint8_t*>(r.utf8);
  const int32_t length = static_cast<int32_t>(std::strlen(r.utf8));
  int32_t units = 0;
  for (int32_t position = 0; position < length;) {
    uint16_t pair[2];
    units += DecodeUtf8Unit(bytes, length, &position, pair);
  }
  return units;
}

void WriteReplacement(const XmlReplacement& r, uint16_t* out) {
  if (r.utf8 == nullptr) {
    for (int32_t k = 0; k < r.count; ++k) out[k] = r.units[k];
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(r.utf8);
  const int32_t length = static_cast<int32_t>(std::strlen(r.utf8));
  for (int32_t position = 0; position < length;) {
    uint16_t pair[2];
    const int32_t n = DecodeUtf8Unit(bytes, length, &position, pair);
    for (int32_t k = 0; k < n; ++k) *out++ = pair[k];
  }
}

// Finds the end of the reference at w[i] == '&': *end is the index after its
// ";". kNeedMore when the buffered data ends first; 22 for a unit that is no
// name character ("#" right after "&" excepted).
[[nodiscard]] int FindXmlReference(const uint16_t* w, int32_t i, int32_t e, int32_t* end) {
  for (int32_t j = i + 1; j < e; ++j) {
    const uint16_t u = w[j];
    if (u == ';') {
      *end = j + 1;
      return kXmlOk;
    }
    if (!IsNameChar(u) && !(u == '#' && j == i + 1)) return kXmlBadEntity;
  }
  return kNeedMore;
}

bool EntityMatches(const char* entity, const uint16_t* ref, int32_t length) {
  int32_t k = 0;
  for (; k < length; ++k) {
    if (entity[k] == '\0' || static_cast<uint8_t>(entity[k]) != ref[k]) return false;
  }
  return entity[k] == '\0';
}

// Resolves the complete reference ref[0..length) ("&" through ";").
[[nodiscard]] int ResolveXmlReference(const XmlSaxParser* p, const uint16_t* ref, int32_t length,
                        XmlReplacement* r) {
  r->utf8 = nullptr;
  r->count = 0;
  if (length >= 3 && ref[1] == '#') {
    // The value is bounded while digits are read, so long digit runs cannot
    // overflow; a value that names no character is rejected.
    const bool hex = length >= 4 && ref[2] == 'x';
    int32_t k = hex ? 3 : 2;
    if (k >= length - 1) return kXmlInvalidCharReference;
    uint32_t value = 0;
    for (; k < length - 1; ++k) {
      const int digit = hex ? HexValue(ref[k]) : (IsDigit(ref[k]) ? ref[k] - '0' : -1);
      if (digit < 0) return kXmlInvalidCharReference;
      value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
      if (value > kMaxCodePoint) return kXmlInvalidCharReference;
    }
    if (value == 0 || IsHighSurrogate(value) || IsLowSurrogate(value)) {
      return kXmlInvalidCharReference;
    }
    if (value >= kFirstSupplementary) {
      SplitSurrogates(value, &r->units[0], &r->units[1]);
      r->count = 2;
    } else {
      r->units[0] = static_cast<uint16_t>(value);
      r->count = 1;
    }
    return kXmlOk;
  }
  for (const XmlEntity* table : {p->entities, static_cast<const XmlEntity*>(kPredefinedEntities)}) {
    if (table == nullptr) continue;
    for (const XmlEntity* row = table; row->entity != nullptr; ++row) {
      if (EntityMatches(row->entity, ref, length)) {
        r->utf8 = row->replacement != nullptr ? row->replacement : "";
        return kXmlOk;
      }
    }
  }
  return kXmlUnknownEntity;
}

struct Scan {
  XmlSaxParser* p;
  int32_t start;  // first unconsumed unit of the window
  bool ended;     // the input has ended
  bool progress;  // something was read, decoded or consumed since the last read
  int incomplete; // the code for a construct that can never complete
};

int32_t SkipSpaces(const uint16_t* w, int32_t i, int32_t e) {
  while (i < e && IsSpace(w[i])) ++i;
  return i;
}

void Consume(Scan& sc, int32_t end) {
  CountLines(sc.p, sc.p->window + sc.start, end - sc.start);
  sc.start = end;
  sc.progress = true;
}

// markupSkip -> '<?' ... '?>' | '<!--' ... '-->' | '<!' declaration '>'
// Returns kXmlOk with *end set, kNeedMore, an error, or 1 for a CDATA
// section (character data).
[[nodiscard]] int ScanSkippedMarkup(const uint16_t* w, int32_t s, int32_t i, int32_t e, int32_t* end) {
  if (w[i] == '?') {
    for (int32_t j = i + 1; j + 1 < e; ++j) {
      if (w[j] == '?' && w[j + 1] == '>') {
        *end = j + 2;
        return kXmlOk;
      }
    }
    return kNeedMore;
  }
  // w[i] == '!'
  if (i + 1 >= e) return kNeedMore;
  const uint16_t c = w[i + 1];
  if (c == '-') {
    if (i + 2 >= e) return kNeedMore;
    if (w[i + 2] == '-') {
      for (int32_t j = i + 3; j + 1 < e; ++j) {
        if (w[j] == '-' && w[j + 1] == '-') {
          if (j + 2 >= e) return kNeedMore;
          if (w[j + 2] != '>') return kXmlBadComment;
          *end = j + 3;
          return kXmlOk;
        }
      }
      return kNeedMore;
    }
  }
  if (IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.') {
    // A declaration ends at the first ">" outside quotes and outside an
    // internal subset in brackets.
    uint16_t quote = 0;
    int32_t depth = 0;
    for (int32_t j = i + 1; j < e; ++j) {
      const uint16_t u = w[j];
      if (quote != 0) {
        if (u == quote) quote = 0;
      } else if (u == '"' || u == '\'') {
        quote = u;
      } else if (u == '[') {
        ++depth;
      } else if (u == ']') {
        if (depth > 0) --depth;
      } else if (u == '>' && depth == 0) {
        *end = j + 1;
        return kXmlOk;
      }
    }
    return kNeedMore;
  }
  // Only an exact "<![CDATA[" is character data; anything else after "<!"
  // is no construct at all.
  if (i != s + 1) return kXmlBadTag;
  for (int32_t k = 2; k < kCdataOpenLength; ++k) {
    if (s + k >= e) return kNeedMore;
    if (w[s + k] != static_cast<uint8_t>(kCdataOpen[k])) return kXmlBadTag;
  }
  return 1;
}

// Appends one unit to the attribute text, keeping room for the final empty
// string.
bool PutToken(XmlSaxParser* p, int32_t* position, uint16_t unit) {
  if (*position >= p->tokenSize - 1) return false;
  p->tokens[(*position)++] = unit;
  return true;
}

// tag -> '<' '/'? name (':' name)? (attrName '=' quoted)* '/'? '>'
[[nodiscard]] int ScanTag(Scan& sc, int32_t i) {
  XmlSaxParser* p = sc.p;
  const uint16_t* w = p->window;
  const int32_t e = p->fill;
  bool endTag = false;
  if (w[i] == '/') {
    endTag = true;
    i = SkipSpaces(w, i + 1, e);
    if (i >= e) return kNeedMore;
  }
  if (!IsNameStart(w[i])) return kXmlBadTag;
  int32_t nameStart = i;
  while (i < e && IsNameChar(w[i])) ++i;
  if (i >= e) return kNeedMore;
  if (w[i] == ':') {
    if (++i >= e) return kNeedMore;
    if (!IsNameStart(w[i])) return kXmlBadTag;
    nameStart = i;
    while (i < e && IsNameChar(w[i])) ++i;
    if (i >= e) return kNeedMore;
  }
  const int32_t nameLength = i - nameStart;
  if (!IsSpace(w[i]) && w[i] != '>' && w[i] != '/') return kXmlBadTag;
  i = SkipSpaces(w, i, e);
  if (i >= e) return kNeedMore;
  if (endTag) {
    if (w[i] != '>') return kXmlBadTag;
    Consume(sc, i + 1);
    p->skipSpace = 1;
    if (p->depth > 0) --p->depth;
    if (p->endElement != nullptr && p->endElement(w + nameStart, nameLength, p->user) == 0) {
      return kXmlEndElementStopped;
    }
    return kXmlOk;
  }
  int32_t t = 0;  // attribute text length
  for (;;) {
    i = SkipSpaces(w, i, e);
    if (i >= e) return kNeedMore;
    if (w[i] == '>' || w[i] == '/') break;
    if (!IsNameStart(w[i])) return kXmlBadAttributeName;
    while (i < e && (IsNameChar(w[i]) || w[i] == ':')) {
      if (!PutToken(p, &t, w[i++])) return kXmlNoMemory;
    }
    if (!PutToken(p, &t, 0)) return kXmlNoMemory;
    i = SkipSpaces(w, i, e);
    if (i >= e) return kNeedMore;
    if (w[i] != '=') return kXmlAttributeWithoutValue;
    i = SkipSpaces(w, i + 1, e);
    if (i >= e) return kNeedMore;
    const uint16_t quote = w[i];
    if (quote != '"' && quote != '\'') return kXmlAttributeWithoutValue;
    ++i;
    for (;;) {
      if (i >= e) return kNeedMore;
      if (w[i] == quote) break;
      // The attribute text separates its strings by NULs: a NUL in a value
      // would end it early and send every reader of the text past its end.
      // In a tag it is a fault, as after the element's name.
      if (w[i] == 0) return kXmlBadTag;
      if (w[i] != '&') {
        if (!PutToken(p, &t, w[i++])) return kXmlNoMemory;
        continue;
      }
      int32_t end = 0;
      if (int rc = FindXmlReference(w, i, e, &end); rc != kXmlOk) return rc;
      XmlReplacement r;
      if (int rc = ResolveXmlReference(p, w + i, end - i, &r); rc != kXmlOk) return rc;
      const int32_t n = ReplacementLength(r);
      if (t + n >= p->tokenSize - 1) return kXmlNoMemory;
      WriteReplacement(r, p->tokens + t);
      t += n;
      i = end;
    }
    ++i;
    if (!PutToken(p, &t, 0)) return kXmlNoMemory;
  }
  p->tokens[t] = 0;
  bool empty = false;
  if (w[i] == '/') {
    if (++i >= e) return kNeedMore;
    if (w[i] != '>') return kXmlBadTag;
    empty = true;
  }
  Consume(sc, i + 1);
  p->skipSpace = 1;
  if (!empty) ++p->depth;
  if (p->startElement != nullptr &&
      p->startElement(w + nameStart, nameLength, p->tokens, p->user) == 0) {
    return kXmlStartElementStopped;
  }
  if (empty && p->endElement != nullptr && p->endElement(w + nameStart, nameLength, p->user) == 0) {
    return kXmlEndElementStopped;
  }
  return kXmlOk;
}

// markup -> tag | markupSkip, at w[start] == '<'. Returns 1 for a CDATA
// section, which the text scanner reads.
[[nodiscard]] int ScanMarkup(Scan& sc) {
  const uint16_t* w = sc.p->window;
  const int32_t s = sc.start;
  const int32_t e = sc.p->fill;
  const int32_t i = SkipSpaces(w, s + 1, e);
  if (i >= e) return kNeedMore;
  if (w[i] != '?' && w[i] != '!') return ScanTag(sc, i);
  int32_t end = 0;
  const int rc = ScanSkippedMarkup(w, s, i, e, &end);
  if (rc != kXmlOk) return rc;
  Consume(sc, end);
  // Only element tags take the whitespace behind them; inside an element the
  // text after a comment keeps its blanks and line ends.
  sc.p->skipSpace = sc.p->depth == 0 ? 1 : 0;
  return kXmlOk;
}

// Opens room for a replacement longer than its reference: the undecoded rest
// moves to the end of the window.
void OpenDecodeGap(XmlSaxParser* p, int32_t* src, int32_t* refEnd) {
  const int32_t shift = p->windowSize - p->fill;
  if (shift <= 0) return;
  std::memmove(p->window + *src + shift, p->window + *src,
               static_cast<size_t>(p->fill - *src) * sizeof(uint16_t));
  *src += shift;
  *refEnd += shift;
  p->fill = p->windowSize;
}

// text -> (char | reference | cdata)* up to '<' or the end of the input.
// Decodes in place from the window start; the decoded prefix of an unfinished
// run stays at the front while more input is read.
[[nodiscard]] int ScanText(Scan& sc) {
  XmlSaxParser* p = sc.p;
  uint16_t* w = p->window;
  const int32_t s = sc.start;
  int32_t out = s + p->decodedLength;
  int32_t src = out;
  const int32_t first = out;
  bool runEnded = false;
  while (src < p->fill) {
    const uint16_t u = w[src];
    if (u == '&') {
      int32_t refEnd = 0;
      const int found = FindXmlReference(w, src, p->fill, &refEnd);
      if (found == kNeedMore) {
        if (sc.ended) return kXmlIncompleteEntity;
        break;
      }
      if (found != kXmlOk) return found;
      XmlReplacement r;
      if (int rc = ResolveXmlReference(p, w + src, refEnd - src, &r); rc != kXmlOk) return rc;
      const int32_t n = ReplacementLength(r);
      if (n > refEnd - out) OpenDecodeGap(p, &src, &refEnd);
      if (n > refEnd - out) return kXmlNoMemory;
      WriteReplacement(r, w + out);
      out += n;
      src = refEnd;
      continue;
    }
    if (u != '<') {
      w[out++] = w[src++];
      continue;
    }
    // A comment or processing instruction inside the run is dropped and the
    // run goes on, so that the text around it arrives as one.
    const int32_t open = SkipSpaces(w, src + 1, p->fill);
    const bool comment = open + 2 < p->fill && w[open] == '!' && w[open + 1] == '-' &&
                         w[open + 2] == '-';
    if (comment || (open < p->fill && w[open] == '?')) {
      int32_t end = 0;
      const int rc = ScanSkippedMarkup(w, src, open, p->fill, &end);
      if (rc == kXmlOk) {
        CountLines(p, w + src, end - src);
        src = end;
        continue;
      }
      if (rc == kNeedMore && !sc.ended) break;
      runEnded = true;  // the markup scanner reports the fault
      break;
    }
    if (!sc.ended && open + 2 >= p->fill && (open >= p->fill || w[open] == '!')) {
      break;  // may still become a comment
    }
    int32_t k = 1;
    while (k < kCdataOpenLength && src + k < p->fill &&
           w[src + k] == static_cast<uint8_t>(kCdataOpen[k])) {
      ++k;
    }
    if (k < kCdataOpenLength && (src + k < p->fill || sc.ended)) {
      runEnded = true;  // a tag, or a cut "<![CDATA[" that markup reports
      break;
    }
    if (k < kCdataOpenLength) break;  // may still become a CDATA section
    int32_t close = -1;
    for (int32_t j = src + kCdataOpenLength; j + 2 < p->fill; ++j) {
      if (w[j] == ']' && w[j + 1] == ']' && w[j + 2] == '>') {
        close = j;
        break;
      }
    }
    if (close < 0) {
      if (sc.ended) return kXmlIncompleteCdata;
      break;
    }
    const int32_t length = close - (src + kCdataOpenLength);
    std::memmove(w + out, w + src + kCdataOpenLength, static_cast<size_t>(length) * sizeof(uint16_t));
    out += length;
    src = close + 3;
  }
  if (runEnded || (src >= p->fill && sc.ended)) {
    p->decodedLength = 0;
    p->textRun = 0;
    p->skipSpace = 0;
    CountLines(p, w + s, out - s);
    sc.start = src;
    sc.progress = true;
    if (p->characters != nullptr && p->characters(w + s, out - s, p->user) == 0) {
      return kXmlCharactersStopped;
    }
    return kXmlOk;
  }
  // Keep the decoded prefix; the undecoded rest goes back behind it.
  const int32_t rest = p->fill - src;
  std::memmove(w + out, w + src, static_cast<size_t>(rest) * sizeof(uint16_t));
  p->fill = out + rest;
  p->decodedLength = out - s;
  p->textRun = 1;
  if (out != first || src != first) sc.progress = true;
  sc.incomplete = kXmlNoMemory;  // a run that never completes does not fit
  return kNeedMore;
}

// One construct at the window's unconsumed start.
[[nodiscard]] int Step(Scan& sc) {
  XmlSaxParser* p = sc.p;
  const uint16_t* w = p->window;
  if (p->textRun == 0) {
    if (p->skipSpace != 0) {
      const int32_t i = SkipSpaces(w, sc.start, p->fill);
      if (i > sc.start) Consume(sc, i);
      if (i >= p->fill) return kXmlOk;
      p->skipSpace = 0;
    }
    if (w[sc.start] == '<') {
      sc.incomplete = kXmlIncompleteTag;
      const int rc = ScanMarkup(sc);
      if (rc != 1) return rc;
    }
  }
  return ScanText(sc);
}

// Moves the unconsumed units to the window start.
void Compact(XmlSaxParser* p, int32_t* start) {
  if (*start == 0) return;
  std::memmove(p->window, p->window + *start, static_cast<size_t>(p->fill - *start) * sizeof(uint16_t));
  p->fill -= *start;
  *start = 0;
}

}  // namespace

void InitXmlParser(XmlSaxParser* parser) {
  *parser = XmlSaxParser{};
  parser->line = 1;
}

void SetXmlWorkBuffer(XmlSaxParser* parser, uint16_t* area, int32_t units) {
  if (area == nullptr || units < 2) {
    parser->window = nullptr;
    parser->windowSize = 0;
    parser->tokens = nullptr;
    parser->tokenSize = 0;
  } else {
    parser->window = area;
    parser->windowSize = units / 2;
    parser->tokens = area + units / 2;
    parser->tokenSize = units - units / 2;
  }
  parser->fill = 0;
  parser->decodedLength = 0;
}

void ResetXmlPosition(XmlSaxParser* parser) {
  parser->depth = 0;
  parser->fill = 0;
  parser->decodedLength = 0;
  parser->line = 1;
  parser->afterCr = 0;
  parser->skipSpace = 0;
  parser->textRun = 0;
}

int ParseXml(XmlSaxParser* parser, int32_t* budget) {
  if (parser->read == nullptr) return kXmlNoReadCallback;
  if (parser->window == nullptr || parser->windowSize < 1) return kXmlNoBuffer;
  if (parser->startDocument != nullptr && parser->startDocument(parser->user) == 0) {
    return kXmlStartDocumentStopped;
  }
  Scan sc{.p = parser, .start = 0, .ended = false, .progress = false, .incomplete = 0};
  // A byte-order mark (U+FEFF as the first unit) says how the text was
  // stored and is no character of the document.
  bool atStart = parser->fill == 0 && parser->line == 1;
  for (;;) {
    Compact(parser, &sc.start);
    int32_t got = 0;
    if (!sc.ended) {
      if (budget != nullptr && *budget < 1) {
        sc.ended = true;
      } else if (parser->fill < parser->windowSize) {
        const int32_t room = parser->windowSize - parser->fill;
        const int rc = parser->read(parser->window + parser->fill, room, &got, budget,
                                    parser->readData);
        if (rc == kXmlEndOfFile) {
          sc.ended = true;
          got = 0;
        } else if (rc != kXmlOk) {
          return rc;
        }
        if (got < 0 || got > room) got = got < 0 ? 0 : room;
        parser->fill += got;
      }
    }
    if (atStart && parser->fill > 0) {
      atStart = false;
      if (parser->window[0] == kByteOrderMark) {
        std::memmove(parser->window, parser->window + 1,
                     static_cast<size_t>(parser->fill - 1) * sizeof(uint16_t));
        --parser->fill;
        if (parser->fill == 0) continue;  // the mark alone: read on
      }
    }
    // An empty window after a read: the input has ended (a reader that gives
    // nothing into an empty window cannot make progress either).
    if (parser->fill == 0) break;
    sc.progress = got > 0;
    int rc = kXmlOk;
    while (rc == kXmlOk && sc.start < parser->fill) rc = Step(sc);
    if (rc == kNeedMore) {
      if (!sc.progress && (sc.ended || got == 0)) {
        Compact(parser, &sc.start);
        return sc.ended ? kXmlIncompleteTag : sc.incomplete;
      }
      continue;
    }
    if (rc != kXmlOk) {
      Compact(parser, &sc.start);
      return rc;
    }
  }
  parser->decodedLength = 0;
  parser->textRun = 0;
  if (parser->endDocument != nullptr && parser->endDocument(parser->user) == 0) {
    return kXmlEndDocumentStopped;
  }
  return kXmlOk;
}

int32_t DecodeUtf8Unit(const uint8_t* text, int32_t length, int32_t* position, uint16_t units[2]) {
  const int32_t i = *position;
  int32_t at = i;
  uint32_t value = 0;
  // XML has no place for a surrogate on its own, even in 3-byte form.
  if (NextUtf8CodePoint(reinterpret_cast<const char*>(text), length, &at, &value) &&
      !IsHighSurrogate(value) && !IsLowSurrogate(value)) {
    *position = at;
    if (value < kFirstSupplementary) {
      units[0] = static_cast<uint16_t>(value);
      return 1;
    }
    SplitSurrogates(value, &units[0], &units[1]);
    return 2;
  }
  units[0] = 0xFFFD;
  *position = i + 1;
  return 1;
}

int ReadUtf8ForXml(uint16_t* destination, int32_t room, int32_t* count, int32_t* budget,
                   void* data) {
  auto* source = static_cast<XmlStringSource*>(data);
  const auto* text = static_cast<const uint8_t*>(source->text);
  *count = 0;
  if (source->position >= source->length) return kXmlEndOfFile;
  int32_t limit = room;
  if (budget != nullptr && *budget < limit) limit = *budget;
  int32_t n = 0;
  while (n < limit && source->position < source->length) {
    int32_t position = source->position;
    uint16_t units[2];
    const int32_t got = DecodeUtf8Unit(text, source->length, &position, units);
    if (n + got > limit) break;  // a surrogate pair waits for room for both halves
    for (int32_t k = 0; k < got; ++k) destination[n++] = units[k];
    source->position = position;
  }
  if (budget != nullptr) *budget -= n;
  *count = n;
  return kXmlOk;
}

int ReadUtf16ForXml(uint16_t* destination, int32_t room, int32_t* count, int32_t* budget,
                    void* data) {
  auto* source = static_cast<XmlStringSource*>(data);
  *count = 0;
  const int32_t remaining = source->length - source->position;
  if (remaining <= 0) return kXmlEndOfFile;
  int32_t n = remaining < room ? remaining : room;
  if (budget != nullptr && *budget < n) n = *budget;
  if (n < 0) n = 0;
  std::memcpy(destination, static_cast<const uint16_t*>(source->text) + source->position,
              static_cast<size_t>(n) * sizeof(uint16_t));
  source->position += n;
  if (budget != nullptr) *budget -= n;
  *count = n;
  return kXmlOk;
}

bool MatchXmlName(const uint16_t* name, const char* literal, bool skipPrefix) {
  if (skipPrefix) {
    for (const uint16_t* q = name; *q != 0; ++q) {
      if (*q == ':') {
        name = q + 1;
        break;
      }
    }
  }
  for (;; ++name, ++literal) {
    if (*name != static_cast<uint8_t>(*literal)) return false;
    if (*name == 0) return true;
  }
}

bool HasXmlPrefix(const uint16_t* name, const char* prefix) {
  for (; *prefix != '\0'; ++name, ++prefix) {
    if (*name != static_cast<uint8_t>(*prefix)) return false;
  }
  return *name == ':';
}

void NextXmlAttributeString(const uint16_t** p) {
  while (**p != 0) ++*p;
  ++*p;
}

const char* XmlErrorMessage(const XmlSaxParser* parser, int code, int32_t* line) {
  if (line != nullptr) *line = parser->line;
  if (parser->errorText != nullptr) return parser->errorText;
  constexpr int kCount = static_cast<int>(sizeof(kXmlMessages) / sizeof(kXmlMessages[0]));
  return code >= 1 && code <= kCount ? kXmlMessages[code - 1].text : "";
}

int ReadXmlLine(XmlSaxParser* parser, const uint16_t** line, int32_t* length, int32_t* budget) {
  if (parser->read == nullptr) return kXmlNoReadCallback;
  if (parser->window == nullptr || parser->windowSize < 1) return kXmlNoBuffer;
  int32_t scanned = 0;
  bool ended = false;
  for (;;) {
    for (; scanned < parser->fill; ++scanned) {
      const uint16_t u = parser->window[scanned];
      // A CR at the end of the window may be the first half of CR LF: read
      // on so that DropXmlLine sees both.
      if (u == '\n' || (u == '\r' && (scanned + 1 < parser->fill || ended))) {
        *line = parser->window;
        *length = scanned;
        return kXmlOk;
      }
      if (u == '\r') break;
    }
    int32_t got = 0;
    int rc = kXmlEndOfFile;
    if (parser->fill < parser->windowSize && (budget == nullptr || *budget >= 1)) {
      const int32_t room = parser->windowSize - parser->fill;
      rc = parser->read(parser->window + parser->fill, room, &got, budget, parser->readData);
      if (rc != kXmlOk && rc != kXmlEndOfFile) return rc;
      if (got < 0 || got > room) got = got < 0 ? 0 : room;
      parser->fill += got;
    }
    if (got == 0) {
      // End of input, or a full window without a line end: give what is held.
      if (parser->fill == 0) return kXmlEndOfFile;
      if (!ended && scanned < parser->fill) {
        ended = true;  // a CR at the end: it ends the line
        continue;
      }
      *line = parser->window;
      *length = parser->fill;
      return kXmlOk;
    }
  }
}

void DropXmlLine(XmlSaxParser* parser) {
  int32_t k = 0;
  while (k < parser->fill && parser->window[k] != '\r' && parser->window[k] != '\n') ++k;
  if (k >= parser->fill) {
    parser->fill = 0;
  } else {
    int32_t end = k + 1;
    if (parser->window[k] == '\r' && end < parser->fill && parser->window[end] == '\n') ++end;
    std::memmove(parser->window, parser->window + end,
                 static_cast<size_t>(parser->fill - end) * sizeof(uint16_t));
    parser->fill -= end;
  }
  parser->decodedLength = 0;
  ++parser->line;
}

}  // namespace qel
