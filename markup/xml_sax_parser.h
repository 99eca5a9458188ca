// The streaming XML reader: a non-validating parser that pulls UTF-16 units
// through a read callback into a fixed caller window and reports start tags,
// end tags and character data to event callbacks. It allocates nothing.
#pragma once

#include <cstdint>

namespace qel {

// Results of ParseXml and of read callbacks. kXmlInterrupted, kXmlReadError,
// kXmlTimeout, kXmlIncompleteAttribute, kXmlNoData, kXmlHttpError and
// kXmlUnsupported are never produced by the parser itself: they are there for
// readers and users (a network reader answers kXmlReadError, kXmlTimeout or
// kXmlHttpError).
enum XmlResult : int {
  kXmlOk = 0,
  kXmlInterrupted = 1,            // a user stopped the parse
  kXmlStartDocumentStopped = 2,   // startDocument answered zero
  kXmlEndDocumentStopped = 3,     // endDocument answered zero
  kXmlStartElementStopped = 4,    // startElement answered zero
  kXmlEndElementStopped = 5,      // endElement answered zero
  kXmlCharactersStopped = 6,      // characters answered zero
  kXmlNoReadCallback = 7,
  kXmlNoBuffer = 8,
  kXmlNoMemory = 9,               // a text run, tag or reference does not fit the window
  kXmlReadError = 10,
  kXmlTimeout = 11,
  kXmlIncompleteTag = 12,         // input ended inside markup, or markup longer than the window
  kXmlIncompleteCdata = 13,       // input ended inside a CDATA section
  kXmlBadTag = 14,
  kXmlBadAttributeName = 15,
  kXmlAttributeWithoutValue = 16, // no "=" or no quote after the attribute name
  kXmlIncompleteAttribute = 17,
  kXmlBadComment = 18,            // "--" inside a comment
  kXmlIncompleteEntity = 19,      // input ended inside a reference
  kXmlUnknownEntity = 20,
  kXmlInvalidCharReference = 21,  // bad digits, or a value that is no character
  kXmlBadEntity = 22,             // a reference holding other than name characters
  kXmlEndOfFile = 23,             // readers: end of input, nothing read
  kXmlNoData = 24,
  kXmlHttpError = 25,
  kXmlUnsupported = 26,
};

// Writes at most `room` units at `destination` and sets *count. When `budget`
// is not null it reads at most *budget units and subtracts what it read.
// Returns kXmlOk (units read, possibly none), kXmlEndOfFile (nothing left) or
// any other code, which ends the parse and is returned unchanged.
using XmlReadCallback = int (*)(uint16_t* destination, int32_t room, int32_t* count,
                                int32_t* budget, void* data);

// Event callbacks answer non-zero to go on, zero to stop the parse.
using XmlDocumentHandler = uint8_t (*)(void* user);
// `name` is the local name (any prefix dropped), not NUL-terminated. `attributes`
// is a run of NUL-terminated strings, name then value per attribute in source
// order, ended by an empty string; it is valid only during the call. No
// string holds a NUL of its own: a NUL in a tag is kXmlBadTag.
using XmlStartElementHandler = uint8_t (*)(const uint16_t* name, int32_t nameLength,
                                           const uint16_t* attributes, void* user);
using XmlEndElementHandler = uint8_t (*)(const uint16_t* name, int32_t nameLength, void* user);
// A whole text run with its references decoded and CDATA sections opened.
using XmlCharactersHandler = uint8_t (*)(const uint16_t* text, int32_t length, void* user);

// One named entity: its text with "&" and ";" (NUL-terminated) and its
// replacement in UTF-8. A table ends with a row whose entity is null.
struct XmlEntity {
  const char* entity;
  const char* replacement;
};

struct XmlSaxParser {
  XmlReadCallback read;
  void* readData;
  // The window: `fill` units of input held from its start, of which the first
  // `decodedLength` are decoded character data of an unfinished text run.
  uint16_t* window;
  int32_t windowSize;
  int32_t fill;
  int32_t decodedLength;
  int32_t line;  // 1-based line of the window's first unit
  // Attribute text of the tag being read; directly behind the window.
  uint16_t* tokens;
  int32_t tokenSize;
  const XmlEntity* entities;  // searched before the five predefined entities
  const char* errorText;      // when set, XmlErrorMessage returns it
  XmlDocumentHandler startDocument;
  XmlDocumentHandler endDocument;
  XmlStartElementHandler startElement;
  XmlEndElementHandler endElement;
  XmlCharactersHandler characters;
  void* user;
  // Line counting across constructs: the last counted unit was a CR, so a
  // leading LF is the second half of a CR LF.
  uint8_t afterCr;
  // The last construct was an element tag, or other markup outside every
  // element: whitespace at the window start is dropped, even when it arrives
  // with a later read.
  uint8_t skipSpace;
  // A text run is under way (its decoded part may still be empty, as after an
  // empty CDATA section), so a "<" at the window start continues it.
  uint8_t textRun;
  // Start tags not yet ended (the parser does not match names).
  int32_t depth;
};

// Read data of the two string readers. For UTF-8 text `length` and `position`
// count bytes, for UTF-16 text code units.
struct XmlStringSource {
  const void* text;
  int32_t length;
  int32_t position;
};

void InitXmlParser(XmlSaxParser* parser);
inline void SetXmlReadCallback(XmlSaxParser* parser, XmlReadCallback read) { parser->read = read; }
inline void SetXmlReadData(XmlSaxParser* parser, void* data) { parser->readData = data; }
// Window = the first units/2 units of `area`, attribute text area = the rest.
void SetXmlWorkBuffer(XmlSaxParser* parser, uint16_t* area, int32_t units);
inline void SetXmlEntityTable(XmlSaxParser* parser, const XmlEntity* table) {
  parser->entities = table;
}
inline void SetXmlStartDocumentHandler(XmlSaxParser* parser, XmlDocumentHandler handler) {
  parser->startDocument = handler;
}
inline void SetXmlEndDocumentHandler(XmlSaxParser* parser, XmlDocumentHandler handler) {
  parser->endDocument = handler;
}
inline void SetXmlStartElementHandler(XmlSaxParser* parser, XmlStartElementHandler handler) {
  parser->startElement = handler;
}
inline void SetXmlEndElementHandler(XmlSaxParser* parser, XmlEndElementHandler handler) {
  parser->endElement = handler;
}
inline void SetXmlCharactersHandler(XmlSaxParser* parser, XmlCharactersHandler handler) {
  parser->characters = handler;
}
inline void SetXmlUserData(XmlSaxParser* parser, void* user) { parser->user = user; }
// Empties the window and restarts line counting; call before each parse.
void ResetXmlPosition(XmlSaxParser* parser);

// Parses until the input ends or a callback stops it. `budget` (may be null)
// is the number of units that may still be read; below 1 the input counts as
// ended. Returns 0 or an XmlResult code.
[[nodiscard]] int ParseXml(XmlSaxParser* parser, int32_t* budget);

// Readers over an XmlStringSource. The UTF-8 reader decodes sequences of 1 to
// 4 bytes (4-byte ones as a surrogate pair) and turns every byte that starts
// no valid sequence into U+FFFD.
[[nodiscard]] int ReadUtf8ForXml(uint16_t* destination, int32_t room, int32_t* count,
                                 int32_t* budget, void* data);
[[nodiscard]] int ReadUtf16ForXml(uint16_t* destination, int32_t room, int32_t* count,
                                  int32_t* budget, void* data);
[[nodiscard]] inline int ReadUtf16UnitsForXml(uint16_t* destination, int32_t room,
                                              int32_t* count, int32_t* budget, void* data) {
  return ReadUtf16ForXml(destination, room, count, budget, data);
}

// Decodes one character of UTF-8 at *position (advanced past it) into one or
// two units; returns the number of units. Malformed or cut bytes give U+FFFD
// and advance by one byte.
int32_t DecodeUtf8Unit(const uint8_t* text, int32_t length, int32_t* position, uint16_t units[2]);

// True when the NUL-terminated `name` equals `literal`; with `skipPrefix`,
// the part of the name up to and including its first ":" is ignored.
[[nodiscard]] bool MatchXmlName(const uint16_t* name, const char* literal, bool skipPrefix);
// True when the name begins with `prefix` followed by ":".
[[nodiscard]] bool HasXmlPrefix(const uint16_t* name, const char* prefix);
// Steps *p past the next NUL of an attribute text.
void NextXmlAttributeString(const uint16_t** p);

// The message of a code ("" for codes outside the table); stores the line
// number of the failing construct when `line` is not null.
[[nodiscard]] const char* XmlErrorMessage(const XmlSaxParser* parser, int code, int32_t* line);

// Line-oriented input before XML: fills the window until it holds a line end
// and gives the window start and the length up to the line end; at the end of
// the input whatever is left, or kXmlEndOfFile when nothing is left.
[[nodiscard]] int ReadXmlLine(XmlSaxParser* parser, const uint16_t** line, int32_t* length,
                              int32_t* budget);
// Removes the first line and its end (CR, LF or CR LF) from the window.
void DropXmlLine(XmlSaxParser* parser);

}  // namespace qel
