// The streaming XML reader: events of well-formed input, error codes of
// malformed input, the same events whatever the window and the read splits,
// random mutations that must end with a code, and a differential check against
// an independent parser on generated documents.
#include "markup/xml_sax_parser.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qel::test {
namespace {

// Turns test literals into the units the parser reads. The loop has no step of its own:
// DecodeUtf8Unit moves position on and returns how many units it wrote, which can be two for a
// character beyond U+FFFF.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t position = 0; position < length;) {
    uint16_t units[2];
    const int32_t n = DecodeUtf8Unit(bytes, length, &position, units);
    for (int32_t k = 0; k < n; ++k) out.push_back(static_cast<char16_t>(units[k]));
  }
  return out;
}

// UTF-16 back to UTF-8 for readable expectations.
std::string Utf8(const uint16_t* units, int32_t count) {
  std::string out;
  for (int32_t k = 0; k < count; ++k) {
    uint32_t c = units[k];
    // Joins a surrogate pair into one code point: D835 DC65 gives 0x10000 + (0x35 << 10) + 0x65 =
    // 0x1D465. The k + 1 < count test keeps the read inside the run, so a high half in the last
    // place is written alone as three bytes.
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < count) c = 0x10000 + ((c - 0xD800) << 10) + (units[++k] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Events as text: <name a="v">, [characters], </name>.
struct Recorder {
  std::string events;
  // Events are numbered from zero, so 0 stops at the first one. The default of -1 matches no
  // number, because count starts at 0 and goes up.
  int stopAfter = -1;  // answer zero at this event number
  int count = 0;

  // The callbacks append their text before they call this, so the event that answers zero still
  // appears in events.
  uint8_t Next() { return count++ == stopAfter ? 0 : 1; }

  static uint8_t Start(const uint16_t* name, int32_t length, const uint16_t* attributes, void* user) {
    auto* r = static_cast<Recorder*>(user);
    r->events += "<" + Utf8(name, length);
    // The attribute text is a row of NUL-ended strings, name then value, closed by an empty string
    // in a name's place. The end is tested only where a name would start, so an empty value as in
    // c="" does not end the loop.
    for (const uint16_t* p = attributes; *p != 0;) {
      const uint16_t* attribute = p;
      NextXmlAttributeString(&p);
      const uint16_t* value = p;
      NextXmlAttributeString(&p);
      int32_t n = 0;
      int32_t v = 0;
      while (attribute[n] != 0) ++n;
      while (value[v] != 0) ++v;
      r->events += " " + Utf8(attribute, n) + "=\"" + Utf8(value, v) + "\"";
    }
    r->events += ">";
    return r->Next();
  }
  static uint8_t End(const uint16_t* name, int32_t length, void* user) {
    auto* r = static_cast<Recorder*>(user);
    r->events += "</" + Utf8(name, length) + ">";
    return r->Next();
  }
  static uint8_t Characters(const uint16_t* text, int32_t length, void* user) {
    auto* r = static_cast<Recorder*>(user);
    // Each call gets its own brackets, so a run delivered in two pieces shows as [one][ two] and
    // cannot pass for [one two].
    r->events += "[" + Utf8(text, length) + "]";
    return r->Next();
  }
};

// A UTF-16 source that hands out at most the next chunk size per call.
struct SplitSource {
  std::u16string text;
  size_t position = 0;
  std::vector<int32_t> chunks;  // cycled; empty: as much as fits
  size_t chunk = 0;

  // Follows the contract of a read callback: end of file with a count of zero once the text is
  // used up, otherwise kXmlOk with the units copied. The count is the smallest of what is left,
  // the room, the next chunk and the budget, and the budget is lowered by what was delivered.
  static int Read(uint16_t* destination, int32_t room, int32_t* count, int32_t* budget, void* data) {
    auto* s = static_cast<SplitSource*>(data);
    *count = 0;
    if (s->position >= s->text.size()) return kXmlEndOfFile;
    int32_t n = static_cast<int32_t>(s->text.size() - s->position);
    if (n > room) n = room;
    if (!s->chunks.empty()) {
      // The index moves on at each call and wraps by the remainder, so chunks {1, 3} allow 1, 3,
      // 1, 3 units and so on. Entries must be above zero, or a call would report success without
      // any progress.
      const int32_t limit = s->chunks[s->chunk++ % s->chunks.size()];
      if (n > limit) n = limit;
    }
    if (budget != nullptr && n > *budget) n = *budget;
    for (int32_t k = 0; k < n; ++k) destination[k] = s->text[s->position + k];
    s->position += static_cast<size_t>(n);
    if (budget != nullptr) *budget -= n;
    *count = n;
    return kXmlOk;
  }
};

// The keys include the ampersand and the semicolon, and a pair of null pointers ends the table.
// The entry for &lt; differs from the predefined meaning on purpose, so a result of LT shows which
// table was searched first.
const XmlEntity kExtraEntities[] = {{"&alpha;", "\u03B1"}, {"&nan;", "NaN"}, {"&lt;", "LT"},
                                    {nullptr, nullptr}};

struct Outcome {
  int code;
  std::string events;
  int32_t line;
};

// Runs one document through a fresh parser with the Recorder callbacks and returns the code, the
// events and the line. Since entities defaults to the extra table, &lt; comes out as LT in every
// test that does not pass a table of its own.
Outcome Parse(const std::string& text, int32_t windowUnits = 1024, std::vector<int32_t> chunks = {},
              int stopAfter = -1, const XmlEntity* entities = kExtraEntities) {
  SplitSource source{.text = Utf16(text), .chunks = std::move(chunks)};
  // The work buffer is split into two equal halves, the window for input and the space for
  // attribute text. Twice windowUnits therefore gives a window of exactly windowUnits.
  std::vector<uint16_t> area(static_cast<size_t>(windowUnits) * 2);
  Recorder recorder;
  recorder.stopAfter = stopAfter;
  XmlSaxParser parser;
  InitXmlParser(&parser);
  SetXmlReadCallback(&parser, SplitSource::Read);
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area.data(), windowUnits * 2);
  SetXmlEntityTable(&parser, entities);
  SetXmlStartElementHandler(&parser, Recorder::Start);
  SetXmlEndElementHandler(&parser, Recorder::End);
  SetXmlCharactersHandler(&parser, Recorder::Characters);
  SetXmlUserData(&parser, &recorder);
  ResetXmlPosition(&parser);
  const int code = ParseXml(&parser, nullptr);
  // XmlErrorMessage is called here for the line it stores, after a success too, so that the split
  // tests can compare the final line as well as the events.
  int32_t line = 0;
  (void)XmlErrorMessage(&parser, code, &line);
  return {code, recorder.events, line};
}

struct Case {
  const char* source;
  const char* expect;
};

TEST(XmlSaxParserTest, EventsOfWellFormedInput) {
  // The expectations fix several rules: an element loses its prefix while an attribute keeps it,
  // blanks right behind a tag are dropped while those before the next tag stay, a self-closed
  // element gives both a start and an end event, and an empty CDATA section still gives an empty
  // run.
  const Case cases[] = {
      {"<mi>x</mi>", "<mi>[x]</mi>"},
      {"<m:mi m:a = \"1\"/>", "<mi m:a=\"1\"></mi>"},
      {"<mi> a &amp; b </mi>", "<mi>[a & b ]</mi>"},
      {"<mi>&#x3B1;&#945;</mi>", "<mi>[\u03B1\u03B1]</mi>"},
      {"<mi>&#x1D465;&#119909;</mi>", "<mi>[\U0001D465\U0001D465]</mi>"},
      {"<mi>\U0001D465</mi>", "<mi>[\U0001D465]</mi>"},
      {"<mi><![CDATA[a<b]]></mi>", "<mi>[a<b]</mi>"},
      {"<mi>x<![CDATA[<y>]]>z</mi>", "<mi>[x<y>z]</mi>"},
      {"<mi><![CDATA[]]></mi>", "<mi>[]</mi>"},
      {"<?xml version=\"1.0\"?>\n<!-- note -->\n<!DOCTYPE math SYSTEM \"a>b\" [<!ENTITY e 'x>'>]>\n"
       "<math/>\n",
       "<math></math>"},
      {"<a>\n  <b/>\n  <c></c>\n</a>", "<a><b></b><c></c></a>"},
      {"<a/>tail", "<a></a>[tail]"},
      {"lead<a/>", "[lead]<a></a>"},
      {"<a b='x&amp;y' c=\"\" d='&quot;'></a>", "<a b=\"x&y\" c=\"\" d=\"\"\"></a>"},
      {"< a >x</ a >", "<a>[x]</a>"},
      {"<a>&alpha;&nan;</a>", "<a>[\u03B1NaN]</a>"},
      {"<a>&lt;&gt;</a>", "<a>[LT>]</a>"},  // the extra table is searched first
      {"<a>x<!-- c -->y</a>", "<a>[xy]</a>"},  // the run goes on past a comment
      {"<a><?pi ?\?>z</a>", "<a>[z]</a>"},
      {"<a>x<?pi?>y<!--c-->z</a>", "<a>[xyz]</a>"},
      {"<a>x<!--c--><b/></a>", "<a>[x]<b></b></a>"},
      {"<\u03B1\u03B2>t</\u03B1\u03B2>", "<\u03B1\u03B2>[t]</\u03B1\u03B2>"},
  };
  for (const Case& c : cases) {
    const Outcome o = Parse(c.source);
    EXPECT_EQ(o.code, kXmlOk) << c.source;
    EXPECT_EQ(o.events, c.expect) << c.source;
  }
}

// The blanks and line ends after a comment, a processing instruction or a
// declaration were dropped as after an element tag ("onetwo"), and a token
// split by a comment came in two runs that a renderer drew at one place.
// Concatenated, the events are what python's xml.sax gives.
TEST(XmlSaxParserTest, BlanksAfterACommentWereDropped) {
  // A comment or processing instruction leaves the current run open, while a declaration ends it,
  // hence [one][ two] for the DOCTYPE case. Blanks before the first comment still belong to the
  // tag in front of them.
  const Case cases[] = {
      {"<a>one<!-- c --> two</a>", "<a>[one two]</a>"},
      {"<a>one<?pi x?>\n two</a>", "<a>[one\n two]</a>"},
      {"<a>one <!-- c -->\n\t two </a>", "<a>[one \n\t two ]</a>"},
      {"<a><!-- c --> two</a>", "<a>[ two]</a>"},
      {"<a>\n  <?pi?>\n two</a>", "<a>[\n two]</a>"},  // the tag takes only its own blanks
      {"<a>one<!DOCTYPE x> two</a>", "<a>[one][ two]</a>"},
      {"<mtext>first<!-- n --> second</mtext>", "<mtext>[first second]</mtext>"},
      {"<a>x<!-- c -->\n</a>", "<a>[x\n]</a>"},
      // Outside every element blanks are no character data.
      {"<!-- c -->\n<a/>\n<?pi?>\n", "<a></a>"},
  };
  for (const Case& c : cases) {
    const Outcome o = Parse(c.source);
    EXPECT_EQ(o.code, kXmlOk) << c.source;
    EXPECT_EQ(o.events, c.expect) << c.source;
    // A comment cut by the end of a read gives the same run.
    for (int32_t most : {1, 2, 3}) {
      // The window of 64 units holds each of these sources whole, so what varies here is the read
      // size alone. Reads of one unit stop inside each delimiter, such as between the two dashes
      // that open a comment.
      const Outcome split = Parse(c.source, 64, {most});
      EXPECT_EQ(split.events, c.expect) << c.source << " in reads of " << most;
    }
  }
  // Input that ends inside a comment or instruction is incomplete, whereas a double dash within a
  // closed comment is a fault of its own.
  EXPECT_EQ(Parse("<a>x<!-- c").code, kXmlIncompleteTag);
  EXPECT_EQ(Parse("<a>x<!-- a -- b --></a>").code, kXmlBadComment);
  EXPECT_EQ(Parse("<a>x<?pi").code, kXmlIncompleteTag);
}

// A byte-order mark was passed on as a character, so that a formula saved
// with one stopped at text outside its elements.
TEST(XmlSaxParserTest, ByteOrderMarkWasACharacter) {
  EXPECT_EQ(Parse("\xEF\xBB\xBF<a>x</a>").events, "<a>[x]</a>");
  // With reads of one unit the mark arrives alone, so the parser must recognize it before it has
  // seen any markup.
  EXPECT_EQ(Parse("\xEF\xBB\xBF<a>x</a>", 64, {1}).events, "<a>[x]</a>");
  EXPECT_EQ(Parse("\xEF\xBB\xBF\xEF\xBB\xBF<a/>").events, "[\uFEFF]<a></a>");  // one mark only
  EXPECT_EQ(Parse("<a>\xEF\xBB\xBFx</a>").events, "<a>[\uFEFFx]</a>");  // inside, a character
  // The UTF-8 reader on the stored bytes.
  const std::string bytes = "\xEF\xBB\xBF<a>x</a>";
  // Parse decodes the text beforehand with Utf16, so this part wires up a parser by hand to let
  // ReadUtf8ForXml meet the raw bytes. The length counts bytes here.
  XmlStringSource source{.text = bytes.data(), .length = static_cast<int32_t>(bytes.size()),
                         .position = 0};
  std::vector<uint16_t> area(256);
  Recorder recorder;
  XmlSaxParser parser;
  InitXmlParser(&parser);
  SetXmlReadCallback(&parser, ReadUtf8ForXml);
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area.data(), 256);
  SetXmlStartElementHandler(&parser, Recorder::Start);
  SetXmlEndElementHandler(&parser, Recorder::End);
  SetXmlCharactersHandler(&parser, Recorder::Characters);
  SetXmlUserData(&parser, &recorder);
  ResetXmlPosition(&parser);
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlOk);
  EXPECT_EQ(recorder.events, "<a>[x]</a>");
}

struct ErrorCase {
  const char* source;
  int code;
  const char* events;  // delivered before the failure
};

TEST(XmlSaxParserTest, ErrorCodesOfMalformedInput) {
  // The codes separate input that stops too early from input that is wrong: &amp at the end of the
  // text is an incomplete entity, but &amp followed by a tag is a bad one. The events column shows
  // that a run with a faulty reference is not delivered, while text before an unfinished <![CDA
  // is.
  const ErrorCase cases[] = {
      {"<a/><!-- a -- b -->", kXmlBadComment, "<a></a>"},
      {"<!--- x --->", kXmlBadComment, ""},
      {"<1a/>", kXmlBadTag, ""},
      {"<a:/>", kXmlBadTag, ""},
      {"<a:b:c/>", kXmlBadTag, ""},
      {"<a 1b='x'/>", kXmlBadAttributeName, ""},
      {"<a b/>", kXmlAttributeWithoutValue, ""},
      {"<a b=x/>", kXmlAttributeWithoutValue, ""},
      {"<a></a b='1'>", kXmlBadTag, "<a>"},
      {"<a></a/>", kXmlBadTag, "<a>"},
      {"<a/ >", kXmlBadTag, ""},
      {"<![foo[x]]>", kXmlBadTag, ""},
      {"<! x>", kXmlBadTag, ""},
      {"<a", kXmlIncompleteTag, ""},
      {"<a b='1", kXmlIncompleteTag, ""},
      {"<a/><!-- x", kXmlIncompleteTag, "<a></a>"},
      {"<?pi", kXmlIncompleteTag, ""},
      {"<a>x<![CDA", kXmlIncompleteTag, "<a>[x]"},
      {"<a><![CDATA[x", kXmlIncompleteCdata, "<a>"},
      {"<a>&bogus;</a>", kXmlUnknownEntity, "<a>"},
      {"<a b='&bogus;'/>", kXmlUnknownEntity, ""},
      {"<a>&#xG1;</a>", kXmlInvalidCharReference, "<a>"},
      {"<a>&#X41;</a>", kXmlInvalidCharReference, "<a>"},
      {"<a>&#;</a>", kXmlInvalidCharReference, "<a>"},
      {"<a>&#x;</a>", kXmlInvalidCharReference, "<a>"},
      {"<a>& b;</a>", kXmlBadEntity, "<a>"},
      {"<a>&a<b;</a>", kXmlBadEntity, "<a>"},
      {"<a>&amp</a>", kXmlBadEntity, "<a>"},
      {"<a>&amp", kXmlIncompleteEntity, "<a>"},
  };
  for (const ErrorCase& c : cases) {
    const Outcome o = Parse(c.source);
    EXPECT_EQ(o.code, c.code) << c.source;
    EXPECT_EQ(o.events, c.events) << c.source;
  }
}

// A NUL inside an attribute value ended its string early in the attribute
// text, whose strings NULs separate, and sent the readers of that text past
// its end. In a tag a NUL is a fault, as after the element's name.
TEST(XmlSaxParserTest, NulInAnAttributeValueIsABadTag) {
  using namespace std::string_literals;
  // The s suffix builds each string with its full length. As plain character pointers these
  // sources would end at their first NUL and test nothing behind it.
  const std::string sources[] = {
      "<a b='x\0y'/>"s, "<a b='\0'/>"s, "<a b=\"x\0\"/>"s, "<a c='1' b='\0\0'></a>"s,
      "<r><a b='x\0'>t</a></r>"s, "<a\0/>"s,
  };
  for (const std::string& source : sources) {
    const Outcome o = Parse(source);
    // The size stands in for the text in a failure message, since NULs do not print readably. The
    // six sources have six different sizes (12, 10, 11, 20, 22 and 5), so the number identifies
    // the case.
    EXPECT_EQ(o.code, kXmlBadTag) << source.size();
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // source begins with <r>. In that case the outer start event was delivered before the inner
    // tag failed.
    EXPECT_EQ(o.events, source.rfind("<r>", 0) == 0 ? "<r>" : "") << source.size();
  }
}

// A numeric reference used to keep only its low 16 bits, so &#0; injected a
// NUL and &#x10000; a wrong character.
TEST(XmlSaxParserTest, NumericReferencesOutsideTheCharactersAreRejected) {
  // The values sit at the borders: 57343 is 0xDFFF, the last surrogate, and 1114112 is 0x110000,
  // one past the last code point. The number of 23 digits would overflow even 64 bits, so the
  // range has to be checked while digits are added and not after the last one.
  const char* rejected[] = {"&#0;", "&#x0;", "&#xD800;", "&#57343;", "&#x110000;", "&#1114112;",
                            "&#99999999999999999999999;", "&#x00000000000000000000000000110000;"};
  for (const char* reference : rejected) {
    EXPECT_EQ(Parse(std::string("<a>") + reference + "</a>").code, kXmlInvalidCharReference)
        << reference;
  }
  // Leading zeros do not count against a reference however many there are, and &#0065; is decimal
  // 65, the letter A. In the expected literal \U takes exactly eight digits, so the A after
  // 0010FFFF is that letter.
  EXPECT_EQ(Parse("<a>&#x10000;&#x10FFFF;&#0065;&#x0000000000000000000000000041A;</a>").events,
            "<a>[\U00010000\U0010FFFFA\u041A]</a>");
}

TEST(XmlSaxParserTest, MessagesAndLineOfTheFailure) {
  const Outcome o = Parse("<a>\r\n<b>\n\r<c d/>");
  EXPECT_EQ(o.code, kXmlAttributeWithoutValue);
  EXPECT_EQ(o.line, 4);
  XmlSaxParser parser;
  InitXmlParser(&parser);
  // The message is compared letter for letter, so its spelling is part of what this test fixes.
  EXPECT_STREQ(XmlErrorMessage(&parser, kXmlIncompleteTag, nullptr), "Uncomplete XML tag");
  EXPECT_STREQ(XmlErrorMessage(&parser, kXmlUnsupported, nullptr), "Unsupported XML feature");
  // A code without a message gives an empty string and not a null pointer; EXPECT_STREQ tells the
  // two apart.
  EXPECT_STREQ(XmlErrorMessage(&parser, 27, nullptr), "");
  EXPECT_STREQ(XmlErrorMessage(&parser, 0, nullptr), "");
  // A text set in errorText takes the place of the table's message for the code.
  parser.errorText = "custom";
  EXPECT_STREQ(XmlErrorMessage(&parser, kXmlBadTag, nullptr), "custom");
}

TEST(XmlSaxParserTest, CallbackAnsweringZeroStopsWithItsCode) {
  EXPECT_EQ(Parse("<a><b/></a>", 1024, {}, 0).code, kXmlStartElementStopped);
  EXPECT_EQ(Parse("<a><b/></a>", 1024, {}, 0).events, "<a>");
  // Event 0 is the start of a and event 1 its end, since the self-closed tag gives both. In the
  // next line event 1 is the text x.
  EXPECT_EQ(Parse("<a/><b/>", 1024, {}, 1).code, kXmlEndElementStopped);
  EXPECT_EQ(Parse("<a>x</a>", 1024, {}, 1).code, kXmlCharactersStopped);
  EXPECT_EQ(Parse("<a>x</a>", 1024, {}, 1).events, "<a>[x]");
}

TEST(XmlSaxParserTest, SetUpFailuresAndDocumentCallbacks) {
  XmlSaxParser parser;
  InitXmlParser(&parser);
  // The missing callback is reported before the missing buffer, so the two are set one after the
  // other to reach each code.
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlNoReadCallback);
  SetXmlReadCallback(&parser, SplitSource::Read);
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlNoBuffer);
  SplitSource source{.text = u"<a/>", .chunks = {}};
  uint16_t area[64];
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area, 64);
  // The 64 units are halved: the window takes the first 32 and the attribute text starts right
  // behind it.
  EXPECT_EQ(parser.windowSize, 32);
  EXPECT_EQ(parser.tokens, area + 32);
  // The return type is spelled out because a lambda converts to a function pointer only if the
  // types match exactly, and a plain 0 would make it int.
  SetXmlStartDocumentHandler(&parser, [](void*) -> uint8_t { return 0; });
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlStartDocumentStopped);
  SetXmlStartDocumentHandler(&parser, [](void*) -> uint8_t { return 1; });
  SetXmlEndDocumentHandler(&parser, [](void*) -> uint8_t { return 0; });
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlEndDocumentStopped);
  // A reader's own failure ends the parse unchanged.
  SetXmlReadCallback(&parser, [](uint16_t*, int32_t, int32_t* count, int32_t*, void*) {
    *count = 0;
    // The cast makes the lambda return int, as SplitSource::Read does, so that it fits the
    // callback's type.
    return static_cast<int>(kXmlTimeout);
  });
  EXPECT_EQ(ParseXml(&parser, nullptr), kXmlTimeout);
}

TEST(XmlSaxParserTest, BudgetLimitsTheUnitsRead) {
  SplitSource source{.text = u"<a/>xyz<b/>", .chunks = {}};
  uint16_t area[64];
  Recorder recorder;
  XmlSaxParser parser;
  InitXmlParser(&parser);
  SetXmlReadCallback(&parser, SplitSource::Read);
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area, 64);
  SetXmlStartElementHandler(&parser, Recorder::Start);
  SetXmlEndElementHandler(&parser, Recorder::End);
  SetXmlCharactersHandler(&parser, Recorder::Characters);
  SetXmlUserData(&parser, &recorder);
  // Six units cover <a/> and xy. The parse then ends as if the input were over: the pending run is
  // delivered, the code is kXmlOk, and z<b/> is left in the source.
  int32_t budget = 6;
  EXPECT_EQ(ParseXml(&parser, &budget), kXmlOk);
  EXPECT_EQ(recorder.events, "<a></a>[xy]");
  EXPECT_EQ(budget, 0);
}

TEST(XmlSaxParserTest, TextRunLongerThanTheWindowIsNotEnoughMemory) {
  // The default window has 1024 units, so a run of 1100 cannot fit and one of 1000 can.
  const std::string run(1100, 'x');
  EXPECT_EQ(Parse("<a>" + run + "</a>").code, kXmlNoMemory);
  EXPECT_EQ(Parse("<a>" + run.substr(0, 1000) + "</a>").events, "<a>[" + run.substr(0, 1000) + "]</a>");
  // A tag longer than the window can never complete.
  EXPECT_EQ(Parse("<a b='" + run + "'/>").code, kXmlIncompleteTag);
  // The attribute text must fit its half of the work area.
  const XmlEntity longer[] = {{"&w;", "wwwwwwwwww"}, {nullptr, nullptr}};
  // The tag has 18 units and fits the window of 32, but its attribute text does not fit the other
  // half: the name and its NUL take 2, the three replacements 30, and the value's NUL makes 33.
  // With two replacements, as in the next line, it needs 23 and the closing NUL.
  EXPECT_EQ(Parse("<a b='&w;&w;&w;'/>", 32, {}, -1, longer).code, kXmlNoMemory);
  EXPECT_EQ(Parse("<a b='&w;&w;'/>", 32, {}, -1, longer).events, "<a b=\"wwwwwwwwwwwwwwwwwwww\"></a>");
}

TEST(XmlSaxParserTest, ReplacementLongerThanItsReferenceIsDecodedInPlace) {
  const XmlEntity longer[] = {{"&w;", "wwwwwwwwww"}, {nullptr, nullptr}};
  EXPECT_EQ(Parse("<a>&w;&w;x</a>", 1024, {}, -1, longer).events, "<a>[wwwwwwwwwwwwwwwwwwwwx]</a>");
  // Reads of three units end exactly behind each reference, so text that has already grown from 3
  // to 10 units must survive while more input arrives behind it.
  EXPECT_EQ(Parse("<a>&w;&w;x</a>", 32, {3}, -1, longer).events, "<a>[wwwwwwwwwwwwwwwwwwwwx]</a>");
  // A run that cannot hold the replacement does not fit the window.
  EXPECT_EQ(Parse("<a>&w;&w;</a>", 12, {}, -1, longer).code, kXmlNoMemory);
}

TEST(XmlSaxParserTest, Utf8ReaderDecodesFourByteSequencesAndMarksBadBytes) {
  // A 4-byte sequence used to give no unit at all.
  const std::string text = "a\xF0\x9D\x91\xA5" "b\xFF" "c\xE2\x82";
  XmlStringSource source{.text = text.data(), .length = static_cast<int32_t>(text.size()), .position = 0};
  uint16_t out[16];
  int32_t count = 0;
  ASSERT_EQ(ReadUtf8ForXml(out, 16, &count, nullptr, &source), kXmlOk);
  // The byte FF gives one U+FFFD, and the sequence cut off after E2 82 gives two, one for each
  // byte.
  const std::vector<uint16_t> expect = {'a', 0xD835, 0xDC65, 'b', 0xFFFD, 'c', 0xFFFD, 0xFFFD};
  EXPECT_EQ(std::vector<uint16_t>(out, out + count), expect);
  EXPECT_EQ(ReadUtf8ForXml(out, 16, &count, nullptr, &source), kXmlEndOfFile);
  // A surrogate pair waits for room for both halves; the budget counts units.
  source.position = 0;
  // After the letter a one unit of room is left, too little for the pair, so the call stops at a
  // count of 1. The next call starts at the four-byte sequence and fills both places.
  ASSERT_EQ(ReadUtf8ForXml(out, 2, &count, nullptr, &source), kXmlOk);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(ReadUtf8ForXml(out, 2, &count, nullptr, &source), kXmlOk);
  EXPECT_EQ(count, 2);
  int32_t budget = 1;
  ASSERT_EQ(ReadUtf8ForXml(out, 16, &count, &budget, &source), kXmlOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(budget, 0);
  // UTF-16 reader.
  const uint16_t wide[] = {'<', 'a', '/', '>'};
  // For the UTF-16 readers the length counts units and not bytes. Both readers work on the same
  // position, so the second one picks up the single unit the first left over.
  XmlStringSource ws{.text = wide, .length = 4, .position = 0};
  ASSERT_EQ(ReadUtf16ForXml(out, 3, &count, nullptr, &ws), kXmlOk);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(ReadUtf16UnitsForXml(out, 3, &count, nullptr, &ws), kXmlOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ReadUtf16ForXml(out, 3, &count, nullptr, &ws), kXmlEndOfFile);
}

TEST(XmlSaxParserTest, NameHelpers) {
  const std::u16string name = u"m:color";
  // The helpers take no length and rely on the closing NUL, which c_str() guarantees.
  const auto* n = reinterpret_cast<const uint16_t*>(name.c_str());
  // The last argument allows a prefix in front of the name to be skipped. The rest must match as a
  // whole, so colo does not match color, and HasXmlPrefix likewise wants everything before the
  // colon.
  EXPECT_TRUE(MatchXmlName(n, "color", true));
  EXPECT_FALSE(MatchXmlName(n, "color", false));
  EXPECT_TRUE(MatchXmlName(n, "m:color", false));
  EXPECT_FALSE(MatchXmlName(n, "colo", true));
  EXPECT_TRUE(HasXmlPrefix(n, "m"));
  EXPECT_FALSE(HasXmlPrefix(n, "m:c"));
  EXPECT_FALSE(HasXmlPrefix(n, ""));
}

TEST(XmlSaxParserTest, LineReadingBeforeXml) {
  // Chunks of three split the text into fir, st\r and \nse, so a read ends between \r and \n. The
  // pair must still count as one line end and must not produce an empty line.
  SplitSource source{.text = u"first\r\nsecond\nlast", .chunks = {3}};
  uint16_t area[64];
  XmlSaxParser parser;
  InitXmlParser(&parser);
  SetXmlReadCallback(&parser, SplitSource::Read);
  SetXmlReadData(&parser, &source);
  SetXmlWorkBuffer(&parser, area, 64);
  std::vector<std::string> lines;
  const uint16_t* line = nullptr;
  int32_t length = 0;
  while (ReadXmlLine(&parser, &line, &length, nullptr) == kXmlOk) {
    // The text is copied before DropXmlLine gives the line up, and without that call the loop
    // would not move on to the next line.
    lines.push_back(Utf8(line, length));
    DropXmlLine(&parser);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last"}));
  // Counting starts at 1 and three lines were taken; the last one counts although no line end
  // follows it.
  EXPECT_EQ(parser.line, 4);
}

// Documents that exercise every construct near the window's edges.
const char* const kDocuments[] = {
    "<?xml version=\"1.0\"?>\n<!-- prolog - comment? no -->",
    "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">\n  <mrow>\n    <mi>x</mi>\n    "
    "<mo>&lt;</mo>\n    <mn>&#x3B1;&#945;&#x1D465;</mn>\n  </mrow>\n</math>\n",
    "<?xml version='1.0'?>\n<!DOCTYPE m [ <!ENTITY a \"x>y\"> ]>\n<!-- c -->\n<m:math>"
    "<m:mi m:a = \"1&amp;2\" b='&quot;q&apos;'>text with &amp; and <![CDATA[<raw>&amp;]]> end "
    "</m:mi><e/>   <f  g=\"\"  />tail &alpha;&nan;</m:math>\n   trailing   ",
    "<a>   leading and trailing   </a><b>\r\nline\rtwo\n</b>",
    "<a><![CDATA[]]><![CDATA[x]]]]><![CDATA[>]]></a>",
    "<r>&#65;&#x42;&#0067;&#x000044;&amp;&lt;&gt;&quot;&apos;</r>",
};

// The windows and read splits must not change the events.
TEST(XmlSaxParserTest, SameEventsWhateverTheWindowAndTheSplits) {
  // The fixed seed makes each run use the same chunks, so a failure can be repeated.
  std::mt19937 random(28);
  for (const char* document : kDocuments) {
    std::string text = document;
    // Six wrapped copies make even the shortest text longer than 400 units. The three smaller
    // windows must therefore be refilled within it, and the same construct meets their edges at
    // different offsets.
    for (int k = 0; k < 6; ++k) text += std::string("<p q='") + char('a' + k) + "'>" + document + "</p>";
    const Outcome whole = Parse(text);
    ASSERT_EQ(whole.code, kXmlOk) << text;
    for (int32_t window : {160, 200, 333, 1024}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<int32_t> chunks;
        // The first five trials read single units, the next five 1 to 3 units, and the other ten 1
        // to 50.
        const int32_t most = trial < 5 ? 1 : trial < 10 ? 3 : 50;
        for (int k = 0; k < 37; ++k) chunks.push_back(1 + static_cast<int32_t>(random() % most));
        const Outcome split = Parse(text, window, chunks);
        ASSERT_EQ(split.code, whole.code) << "window " << window << " trial " << trial;
        ASSERT_EQ(split.events, whole.events) << "window " << window << " trial " << trial;
        ASSERT_EQ(split.line, whole.line);
      }
    }
  }
}

// Windows barely larger than the longest construct still give the same events.
TEST(XmlSaxParserTest, TinyWindowsGiveTheSameEvents) {
  const std::string text =
      "<a>\n <b>x&amp;y</b> &#x3B1;<c d='1'/>\r\n<!--c--><?p?>tail<![CDATA[<]]>&lt;</a>  ";
  const Outcome whole = Parse(text);
  ASSERT_EQ(whole.code, kXmlOk);
  // The < from the CDATA section stays as it is while &lt; becomes LT through the extra table. The
  // comment and the instruction stand right behind a tag, so tail opens a new run, and the blanks
  // after </a> give no event.
  EXPECT_EQ(whole.events, "<a><b>[x&y]</b>[\u03B1]<c d=\"1\"></c>[tail<LT]</a>");
  std::mt19937 random(12);
  for (int32_t window : {20, 21, 24, 32}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<int32_t> chunks;
      for (int k = 0; k < 13; ++k) chunks.push_back(1 + static_cast<int32_t>(random() % 4));
      const Outcome split = Parse(text, window, chunks);
      ASSERT_EQ(split.code, kXmlOk) << window;
      ASSERT_EQ(split.events, whole.events) << window;
      ASSERT_EQ(split.line, whole.line);
    }
  }
  // Below the longest construct the window reports it cannot hold it.
  EXPECT_EQ(Parse(text, 8).code, kXmlIncompleteTag);  // the tag <c d='1'/>
  // Twelve letters do not fit a window of 8. Text that cannot fit is reported as a lack of memory,
  // unlike a tag, which counts as incomplete.
  EXPECT_EQ(Parse("<a>abcdefghijkl</a>", 8).code, kXmlNoMemory);
}

// Random damage must end with a code and, for one window, the same events and
// code however the input is split.
TEST(XmlSaxParserTest, RandomMutationsNeverCrashAndStaySplitIndependent) {
  std::mt19937 random(1028);
  // Besides markup characters this holds the single bytes of a two-byte and a four-byte UTF-8
  // sequence. They are inserted one at a time, so damaged sequences occur too.
  const std::string alphabet = "<>&;#/!-?[]\"'= ax:Cx\n\xCE\xB1\xF0\x9D\x91\xA5";
  for (int round = 0; round < 4000; ++round) {
    std::string text = kDocuments[random() % (sizeof(kDocuments) / sizeof(kDocuments[0]))];
    const int edits = 1 + static_cast<int>(random() % 6);
    // The check for an empty text guards the next line, where a remainder by zero would be
    // undefined. Deletions may reach past the end, because erase cuts the count to what is there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text.erase(at, 1 + random() % 4); break;
        case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        default: text[at] = alphabet[random() % alphabet.size()]; break;
      }
    }
    // Both parses use 256 units because the window decides whether a construct fits, so damaged
    // input may end with another code under another size.
    const Outcome whole = Parse(text, 256);
    std::vector<int32_t> chunks;
    for (int k = 0; k < 23; ++k) chunks.push_back(1 + static_cast<int32_t>(random() % 5));
    const Outcome split = Parse(text, 256, chunks);
    ASSERT_EQ(split.code, whole.code) << text;
    ASSERT_EQ(split.events, whole.events) << text;
    // Tiny windows: any code, no crash and no read outside the window.
    (void)Parse(text, 1 + static_cast<int32_t>(random() % 12), chunks);
  }
}

// ---- Differential check against expat on generated well-formed documents.

struct ExpatEvents {
  std::string events;
  // Expat may deliver one run of text in several calls, so the pieces are gathered here and
  // written as one event by Flush.
  std::string text;        // characters since the last markup
  bool afterMarkup = true; // whitespace after an element tag is not character data here

  static size_t Blanks(const std::string& t) {
    size_t k = 0;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\n' || t[k] == '\t')) ++k;
    return k;
  }
  // Writes the gathered text as one run, in the form Recorder uses. Right behind a tag " y "
  // becomes [y ], and text of blanks alone gives no event. The flag is left as it is; the element
  // handlers set it afterwards.
  void Flush() {
    std::string t = text;
    text.clear();
    if (afterMarkup) t.erase(0, Blanks(t));
    if (!t.empty()) events += "[" + t + "]";
  }
  // A comment or processing instruction inside an element: inside a text
  // run the run goes on; right behind a tag (blanks only between) the tag
  // takes those blanks, and the blanks after the comment are text.
  void SkippedMarkup() {
    // For <a>, blanks, a comment and then " y", the first blanks go and the flag is cleared, so
    // the run is [ y]. If a letter has already come, nothing changes, and Flush still drops the
    // blanks in front of it.
    if (afterMarkup && Blanks(text) == text.size()) {
      text.clear();
      afterMarkup = false;
    }
  }
};

// Returns mixed content without a single root, so the caller must wrap it. Depth falls by one with
// each level and so bounds the recursion.
std::string GenerateDocument(std::mt19937& random, int depth) {
  static const char* const names[] = {"mi", "mo", "m:mrow", "a", "b_c", "d-e.f"};
  // The references used here are numeric or predefined, since expat rejects an undeclared entity.
  // An empty CDATA section would not fit in: the parser reports it as an empty run, while Flush
  // writes nothing for it.
  static const char* const texts[] = {"x", " y ", "a &amp; b", "&lt;&gt;", "&#x3B1;", "&#945;",
                                      "&#x1D465;", "\xCE\xB2", "<![CDATA[<c>&amp;]]>", "\n  ",
                                      "&quot;&apos;", "t e x t"};
  std::string out;
  const int count = 1 + static_cast<int>(random() % 4);
  for (int k = 0; k < count; ++k) {
    // Of five equal outcomes two give text, one a comment or an instruction, and two an element.
    switch (random() % 5) {
      case 0:
      case 1: out += texts[random() % (sizeof(texts) / sizeof(texts[0]))]; break;
      case 2: out += random() % 2 ? "<!-- note -->" : "<?pi data?>"; break;
      default: {
        const std::string name = names[random() % (sizeof(names) / sizeof(names[0]))];
        out += "<" + name;
        const int attributes = static_cast<int>(random() % 3);
        for (int a = 0; a < attributes; ++a) {
          const char quote = random() % 2 ? '"' : '\'';
          // The number in the name keeps the attributes of one tag distinct, because a repeated
          // name would not be well-formed.
          out += " at" + std::to_string(a) + (random() % 2 ? "=" : " = ") + quote;
          out += random() % 2 ? "v&amp;" : "w&#x41;&quot;";
          out += quote;
        }
        if (depth > 0 && random() % 3 != 0) {
          out += ">" + GenerateDocument(random, depth - 1) + "</" + name + ">";
        } else {
          out += "/>";
        }
      }
    }
  }
  return out;
}

std::string ExpatParse(const std::string& text, bool* ok) {
  ExpatEvents recorded;
  // This constructor leaves namespaces unprocessed, so an undeclared prefix such as m: is accepted
  // and names arrive as written. The handlers then cut the element's prefix themselves to match
  // the parser under test, and attribute names stay whole.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &recorded);
  XML_SetElementHandler(
      parser,
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        auto* r = static_cast<ExpatEvents*>(user);
        // The text before the tag must be written first and with the old flag; afterMarkup is set
        // once the tag has been added. The end handler keeps the same order.
        r->Flush();
        std::string local = name;
        if (const size_t colon = local.find(':'); colon != std::string::npos) local.erase(0, colon + 1);
        r->events += "<" + local;
        // Expat passes names and values in turn, ended by a null pointer, hence the step of two.
        for (int k = 0; attributes[k] != nullptr; k += 2) {
          r->events += std::string(" ") + attributes[k] + "=\"" + attributes[k + 1] + "\"";
        }
        r->events += ">";
        r->afterMarkup = true;
      },
      [](void* user, const XML_Char* name) {
        auto* r = static_cast<ExpatEvents*>(user);
        r->Flush();
        std::string local = name;
        if (const size_t colon = local.find(':'); colon != std::string::npos) local.erase(0, colon + 1);
        r->events += "</" + local + ">";
        r->afterMarkup = true;
      });
  XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int length) {
    static_cast<ExpatEvents*>(user)->text.append(s, static_cast<size_t>(length));
  });
  XML_SetCommentHandler(parser, [](void* user, const XML_Char*) {
    static_cast<ExpatEvents*>(user)->SkippedMarkup();
  });
  XML_SetProcessingInstructionHandler(parser, [](void* user, const XML_Char*, const XML_Char*) {
    static_cast<ExpatEvents*>(user)->SkippedMarkup();
  });
  *ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  recorded.Flush();
  XML_ParserFree(parser);
  return recorded.events;
}

TEST(XmlSaxParserTest, AgreesWithAnIndependentParserOnWellFormedDocuments) {
  std::mt19937 random(2028);
  for (int round = 0; round < 300; ++round) {
    // Expat demands exactly one root element, and the generated content may begin or end with
    // text.
    const std::string text = "<root>" + GenerateDocument(random, 3) + "</root>";
    bool ok = false;
    const std::string expect = ExpatParse(text, &ok);
    // Guards the comparison: if the generator produced something expat rejects, the expected
    // events would be cut short.
    ASSERT_TRUE(ok) << text;
    std::vector<int32_t> chunks;
    for (int k = 0; k < 11; ++k) chunks.push_back(1 + static_cast<int32_t>(random() % 9));
    // No extra table is passed, because it would turn &lt; into LT where expat gives <.
    const Outcome o = Parse(text, 1024, chunks, -1, nullptr);
    ASSERT_EQ(o.code, kXmlOk) << text;
    ASSERT_EQ(o.events, expect) << text;
  }
}

}  // namespace
}  // namespace qel::test
