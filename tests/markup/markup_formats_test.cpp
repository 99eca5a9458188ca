// The built-in output formats: RTF and rich-edit output, the encoders and the
// target hooks.
#include "markup/markup_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/markup/markup_test_support.h"

namespace qel::test {
namespace {

// A source text and the output expected for it; in the RTF test the second is only the part inside
// the paragraph.
struct Case {
  const char* source;
  const char* expect;
};

TEST(MarkupFormatsTest, RtfEncodesCharacters) {
  // RTF writes a character as a signed 16-bit number followed by a substitute, here a question
  // mark. U+FF01 is 65281, written as 65281 - 65536 = -255. U+1F600 is the pair 55357 and 56832,
  // written as -10179 and -8704. The literals are split before b because a hex escape would take
  // that letter as another digit.
  const Case cases[] = {
      {"\xC3\xA9", "\\u233?"},
      {"\xE2\x80\x94", "\\u8212?"},
      {"\xEF\xBC\x81", "\\u-255?"},
      {"\xE2\x9C\x90", "\\u10000?"},
      // Four-byte characters were dropped: they become surrogate pairs.
      {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
      {"a\\b{c}", "a\\\\b\\{c\\}"},
      // Bytes that begin no character are dropped.
      {"a\x80\xC3(b", "a(b"},
      // Overlong forms of '/' and a sequence beyond U+10FFFF are no
      // characters: each of their bytes is dropped, as any other stray byte.
      {"a\xE0\x80\xAF\xF0\x80\x80\xAF" "b", "ab"},
      {"a\xF4\x90\x80\x80" "b", "ab"},
  };
  for (const Case& c : cases) {
    const std::string expect =
        "{\\pard\\sb80\\li60\\qj\\fi160\\f0\\fs20 " + std::string(c.expect) + "\\par}\n";
    EXPECT_EQ(Rtf(c.source), expect) << c.source;
  }
}

TEST(MarkupFormatsTest, RtfDocument) {
  EXPECT_EQ(Rtf("== T\n\n* **a** //b//\n\n# n", 0),
            "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Helvetica;}"
            "{\\f2\\fmodern Courier;}}\n"
            "{\\pard\\sb300\\li60\\sa40\\f1\\fs25 T\\par}\n"
            "{\\pard\\sb80\\li160\\qj\\fi160\\f0\\fs20 * {\\b a} {\\i b}\\par}\n"
            "{\\pard\\sb80\\li160\\qj\\fi160\\f0\\fs20 1n\\par}\n"
            "\n}\n");
  EXPECT_EQ(Rtf("= T"), "{\\pard\\sb400\\li60\\sa40\\qc\\f1\\fs30\\b T\\par}\n");
  // RTF font sizes count half points, so a base size of 12 appears as fs24.
  EXPECT_EQ(ConvertMarkupText("=== T", &kRtfMarkupFormat, kMarkupNoDocumentTemplates, 12).text,
            "{\\pard\\sb200\\li60\\sa40\\f1\\fs24\\b T\\par}\n");
}

// A '"' in a link target ended the field instruction's quoted target.
TEST(MarkupFormatsTest, RtfLinkTargetKeepsItsQuotes) {
  // The target is encoded twice over: the quote as %22, because a bare one would end the quoted
  // argument, and the accent and brace as in other RTF text.
  EXPECT_EQ(Rtf("[[a\"b\xC3\xA9{|t]]"),
            "{\\pard\\sb80\\li60\\qj\\fi160\\f0\\fs20 {\\field{\\*\\fldinst{HYPERLINK "
            "\"a%22b\\u233?\\{\"}}{\\fldrslt \nt}}\\par}\n");
}

TEST(MarkupFormatsTest, RtfLinesBreakAfterABlank) {
  std::string source;
  for (int k = 0; k < 40; ++k) source += "word ";
  const std::string rtf = Rtf(source);
  const size_t lineEnd = rtf.find('\n');
  // Makes sure that the line end found is a break inside the paragraph and not its final one.
  ASSERT_LT(lineEnd, rtf.size() - 1);
  // RTF readers ignore line ends, so the blank has to stay before the break; without it two words
  // would run together.
  EXPECT_EQ(rtf[lineEnd - 1], ' ');
  EXPECT_LE(lineEnd, 70u);
}

TEST(MarkupFormatsTest, RtfTableAndPreformatted) {
  // A header cell is bold and centred, a data cell justified, and the closing bar starts no third
  // cell.
  EXPECT_EQ(Rtf("|=h|c|"),
            "{\\par\\li60 \\trowd\\trautofit1 \\pard\\intbl\\sb80\\qc\\fi160\\f0"
            "\\fs20 {\\b h}\\cell\n\\pard\\intbl\\sb80\\qj\\fi160\\f0\\fs20 "
            "c\\cell\n\\row\n\\pard}\n");
  EXPECT_EQ(Rtf("{{{\na{b\n}}}"), "{\\pard\\sb80\\li160\\f2\\fs20 a\\{b\\par\n}\n");
}

TEST(MarkupFormatsTest, RichEdit) {
  // Both list levels have the same bullet and no indentation, blocks have no empty lines between
  // them, and a rule leaves only an empty line.
  const Case cases[] = {
      {"a **b** c", "a b c\n"},
      {"= Head\ntext", "Head\ntext\n"},
      {"* a\n** b\n\n# c", "- a\n- b\n1. c\n"},
      {";t:d", "t d\n"},
      {"|a|b|", "a\tb\t\n"},
      {"[[http://x|here]]", "here\n"},
      {"----", "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertMarkupText(c.source, &kRichEditMarkupFormat).text, c.expect) << c.source;
  }
  EXPECT_EQ(ConvertMarkupText("= A\n= B", &kRichEditMarkupFormat,
                              kMarkupNoDocumentTemplates | kMarkupNumberLevel1)
                .text,
            "1. A\n2. B\n");
}

// Tags in preformatted text are shown, not interpreted, and quotes are encoded as well.
TEST(MarkupFormatsTest, HtmlEncodesPreformattedText) {
  EXPECT_EQ(Html("{{{\n<a href=\"x\">&</a>\n}}}"),
            "<pre>\n&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;\n</pre>\n");
}

TEST(MarkupFormatsTest, FormatNumbers) {
  // Other tests build on these numbers: 70 is the limit in the wrapping tests, 0 means no
  // wrapping, and the HTML step of 2 is the indentation of list items.
  EXPECT_EQ(kPlainTextMarkupFormat.wrapWidth, 70);
  EXPECT_EQ(kRichEditMarkupFormat.wrapWidth, 0);
  EXPECT_EQ(kHtmlMarkupFormat.defaultFontSize, 0);
  EXPECT_EQ(kHtmlMarkupFormat.indentStep, 2);
  EXPECT_EQ(kRtfMarkupFormat.indentStep, 0);
  EXPECT_EQ(kCompactTextMarkupFormat.indentStep, 3);
  for (const MarkupOutputFormat* f :
       {&kPlainTextMarkupFormat, &kCompactTextMarkupFormat, &kHtmlMarkupFormat, &kRtfMarkupFormat,
        &kRichEditMarkupFormat}) {
    EXPECT_EQ(f->highestHeading, 4);
    EXPECT_EQ(f->escapeChar, '%');
    EXPECT_STREQ(f->blank, " ");
  }
}

}  // namespace
}  // namespace qel::test
