// The wiki-markup converter: block and inline constructs through the HTML and
// plain-text formats, hooks, plugins, pre-scanners and buffer growth.
#include "markup/markup_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/markup/markup_test_support.h"

namespace qel::test {
namespace {

// A source text and the exact output expected for it, line ends included.
struct Case {
  const char* source;
  const char* expect;
};

// Blocks need no closing mark: the end of the text closes an open list, table or paragraph. Seven
// equals signs give h4, the deepest heading level. In the inline verbatim case the last three of
// five closing braces end the span and the other two are text. In a preformatted block, closing
// braces after a blank are text and lose one blank, so a block can contain its own end mark. A tab
// there becomes four blanks.
TEST(MarkupConverterTest, HtmlBlocks) {
  const Case cases[] = {
      {"", ""},
      {"Some **bold** text & a < sign", "<p>Some <b>bold</b> text &amp; a &lt; sign</p>\n"},
      {"one\ntwo", "<p>one two</p>\n"},
      {"one  \n   two", "<p>one two</p>\n"},
      {"one\n\ntwo", "<p>one</p>\n<p>two</p>\n"},
      {"one\r\n\r\ntwo\rthree", "<p>one</p>\n<p>two three</p>\n"},
      {"== Title ==", "<h2>Title</h2>\n"},
      {"==Title", "<h2>Title</h2>\n"},
      {"======= deep ===", "<h4>deep</h4>\n"},
      {"text\n= Top\nafter", "<p>text</p>\n<h1>Top</h1>\n<p>after</p>\n"},
      {"* a\n* b", "\n<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>\n"},
      {"# a\n# b", "\n<ol>\n  <li>a</li>\n  <li>b</li>\n</ol>\n"},
      {"* a\n** b\n* c",
       "\n<ul>\n  <li>a\n<ul>\n    <li>b</li>\n</ul>\n</li>\n  <li>c</li>\n</ul>\n"},
      {"* a\ncontinued\n\npara", "\n<ul>\n  <li>a continued</li>\n</ul>\n<p>para</p>\n"},
      // Inside a bullet list a line beginning with "#" is text of the item.
      {"* a\n# b", "\n<ul>\n  <li>a # b</li>\n</ul>\n"},
      {";term:data", "\n<dl>\n  <dt>term</dt>\n  <dd>data</dd>\n</dl>\n"},
      {"; term\n: data", "\n<dl>\n  <dt>term</dt>\n  <dd>data</dd>\n</dl>\n"},
      {": in\n:: deeper",
       "<div style=\"margin-left:2em\">\n  <p>in</p>\n<div style=\"margin-left:2em\">\n"
       "    <p>deeper</p>\n</div>\n</div>\n"},
      {"|a|b|\n|=h|c",
       "<table>\n<tr><td>a</td>\n<td>b</td>\n</tr>\n<tr><th>h</th>\n"
       "<td>c</td>\n</tr>\n</table>\n"},
      {"| a  | b \nafter",
       "<table>\n<tr><td>a</td>\n<td>b</td>\n</tr>\n</table>\n"
       "<p>after</p>\n"},
      {"a\n----\nb", "<p>a</p>\n<hr />\n<p>b</p>\n"},
      {"{{{\nx < y\n  two\n }}}\n}}}\nafter",
       "<pre>\nx &lt; y\n  two\n}}}\n</pre>\n<p>after</p>\n"},
      {"{{{\n\tx\n}}}", "<pre>\n    x\n</pre>\n"},
      {"a {{{**not bold**}}} b", "<p>a **not bold** b</p>\n"},
      {"a {{{x}}}}} b", "<p>a x}} b</p>\n"},
      {"line\\\\   break", "<p>line<br />break</p>\n"},
      {"~**not bold~**", "<p>**not bold**</p>\n"},
      {"a ~ b", "<p>a ~ b</p>\n"},
      {"x^^2^^ and H,,2,,O __u__ ##m##",
       "<p>x<sup>2</sup> and H<sub>2</sub>O <u>u</u> <tt>m</tt></p>\n"},
      {"**unclosed\n\nnext", "<p><b>unclosed</b></p>\n<p>next</p>\n"},
      {"<<\nignored **x**\n>>\nafter", "<p>after</p>\n"},
      {"a <<nothing here>> b", "<p>a b</p>\n"},
  };
  // The source is printed on a failure, since the table has no other label for its cases.
  for (const Case& c : cases) EXPECT_EQ(Html(c.source), c.expect) << c.source;
}

// A double slash directly after a scheme and colon belongs to the address and starts no italic;
// with a blank after the colon, as in the fifth case, it does. Blanks around target and text are
// trimmed, a link without text shows its target, and one with an empty target stays text. A link
// left open is closed with its paragraph, so the next paragraph is unaffected. Alternative text
// drops styles, since an attribute cannot hold elements.
TEST(MarkupConverterTest, HtmlLinksAndImages) {
  const Case cases[] = {
      {"[[http://x.org/a|the site]]", "<p><a href=\"http://x.org/a\">the site</a></p>\n"},
      {"[[http://x.org]]", "<p><a href=\"http://x.org\">http://x.org</a></p>\n"},
      {"[[ page  |  text ]]", "<p><a href=\"page\">text</a></p>\n"},
      {"see http://a.b/c and //it// s+1.x://y",
       "<p>see http://a.b/c and <i>it</i> s+1.x://y</p>\n"},
      {"a: //b//", "<p>a: <i>b</i></p>\n"},
      {"{{pic.png|a **b** \"c\"}}", "<p><img src=\"pic.png\" alt=\"a b &quot;c&quot;\" /></p>\n"},
      // A link inside an open image is text; an image inside a link is kept.
      {"{{p.png|x [[y]]}}", "<p><img src=\"p.png\" alt=\"x y]]\" /></p>\n"},
      {"[[t|{{i.png|alt}}]]", "<p><a href=\"t\"><img src=\"i.png\" alt=\"alt\" /></a></p>\n"},
      {"[[]] x", "<p>[[]] x</p>\n"},
      {"[[a|b\n\nc", "<p><a href=\"a\">b</a></p>\n<p>c</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.source), c.expect) << c.source;
}

// Link and image targets were copied into the attribute unescaped, so a
// quote in a target injected attributes, and script links went through.
TEST(MarkupConverterTest, HtmlTargetsAreEscapedAndScriptLinksNeutralised) {
  // The scheme is recognised despite leading blanks, mixed case or a tab inside it, and the target
  // then becomes "#". A data target is replaced in a link but kept in an image, while a javascript
  // target is replaced in both.
  const Case cases[] = {
      {"[[x\" onmouseover=\"alert(1)|t]]",
       "<p><a href=\"x&quot; onmouseover=&quot;alert(1)\">t</a></p>\n"},
      {"[[a<b>&'c|t]]", "<p><a href=\"a&lt;b&gt;&amp;&#39;c\">t</a></p>\n"},
      {"[[javascript:alert(1)|t]]", "<p><a href=\"#\">t</a></p>\n"},
      {"[[ JavaScript:alert(1)|t]]", "<p><a href=\"#\">t</a></p>\n"},
      {"[[java\tscript:x|t]]", "<p><a href=\"#\">t</a></p>\n"},
      {"[[data:text/html,x|t]]", "<p><a href=\"#\">t</a></p>\n"},
      {"{{data:image/png;base64,AAAA|i}}",
       "<p><img src=\"data:image/png;base64,AAAA\" alt=\"i\" /></p>\n"},
      {"{{javascript:x|i}}", "<p><img src=\"#\" alt=\"i\" /></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.source), c.expect) << c.source;
}

TEST(MarkupConverterTest, StylesCloseAndReopenInOrder) {
  // Bold, then italic, then bold closed: italic and bold end, italic opens
  // again and runs to the next "//".
  EXPECT_EQ(Html("**a //b** c// d"), "<p><b>a <i>b</i></b><i> c</i> d</p>\n");
  // The same crossing with the styles exchanged. HTML elements must nest, so closing the outer
  // style first ends the inner one and opens it again after it.
  EXPECT_EQ(Html("//a **b// c** d"), "<p><i>a <b>b</b></i><b> c</b> d</p>\n");
  // Every style ends with its paragraph, heading or item.
  EXPECT_EQ(Html("* **a\n* b"), "\n<ul>\n  <li><b>a</b></li>\n  <li>b</li>\n</ul>\n");
  EXPECT_EQ(Html("= a **b"), "<h1>a <b>b</b></h1>\n");
}

TEST(MarkupConverterTest, HeadingsNumberedByFlags) {
  // A new level 1 heading restarts the level 2 count, so E under D is 1 again. The flags argument
  // replaces the default, so the flag that leaves out the document template has to be given again
  // each time.
  EXPECT_EQ(Html("= A\n== B\n== C\n= D\n== E",
                 kMarkupNoDocumentTemplates | kMarkupNumberLevel1 | kMarkupNumberLevel2),
            "<h1>1. A</h1>\n<h2>1. B</h2>\n<h2>2. C</h2>\n<h1>2. D</h1>\n<h2>1. E</h2>\n");
  // Each level has its own flag: level 2 is counted here although level 1 shows no number.
  EXPECT_EQ(Html("= A\n== B", kMarkupNoDocumentTemplates | kMarkupNumberLevel2),
            "<h1>A</h1>\n<h2>1. B</h2>\n");
  EXPECT_EQ(Html("= A", kMarkupNoDocumentTemplates | kMarkupSingleEqualsLevel2), "<h2>A</h2>\n");
  EXPECT_EQ(Html("== A", kMarkupNoDocumentTemplates | kMarkupVariableX), "<h2 id=\"h0\">A</h2>\n");
  // The last argument is the base font size. Paragraphs get it as it is, 10pt, and a level 1
  // heading three times as much, 30pt.
  EXPECT_EQ(
      ConvertMarkupText("= A\n\ntext", &kHtmlMarkupFormat, kMarkupNoDocumentTemplates, 10).text,
      "<h1 style=\"font-size:30pt\">A</h1>\n<p style=\"font-size:10pt\">text</p>\n");
}

TEST(MarkupConverterTest, FlagsSwitchFeaturesOff) {
  const uint32_t base = kMarkupNoDocumentTemplates;
  // The marks of a feature that is switched off come out as ordinary text.
  EXPECT_EQ(
      Html("x **a** //b// __c__", base | kMarkupNoBold | kMarkupNoItalic | kMarkupNoUnderline),
      "<p>x **a** //b// __c__</p>\n");
  // With bold off, two asterisks at the start of a line mark a second-level item. No first-level
  // item came before, so an empty one is opened to hold the inner list.
  EXPECT_EQ(Html("** deep", base | kMarkupNoBold),
            "\n<ul>\n  <li>\n<ul>\n    <li>deep</li>\n</ul>\n</li>\n</ul>\n");
  EXPECT_EQ(Html("|a|", base | kMarkupNoTables), "<p>|a|</p>\n");
  EXPECT_EQ(Html("----", base | kMarkupNoRules), "<p>----</p>\n");
  EXPECT_EQ(Html("[[a]] ~x", base | kMarkupNoLinks | kMarkupNoEscapes), "<p>[[a]] ~x</p>\n");
  EXPECT_EQ(Html(";a:b", base | kMarkupNoDefinitions), "<p>;a:b</p>\n");
  EXPECT_EQ(Html(":a", base | kMarkupNoIndentation), "<p>:a</p>\n");
  EXPECT_EQ(Html("a\nb", base | kMarkupEveryLineParagraph), "<p>a</p>\n<p>b</p>\n");
  EXPECT_EQ(Html("{{{x}}}", base | kMarkupVerbatimMonospace), "<p><tt>x</tt></p>\n");
  // Without preformatted blocks the braces are paragraph text, and the three source lines are
  // joined with blanks.
  EXPECT_EQ(Html("{{{\nx\n}}}", base | kMarkupNoPreformatted), "<p>{{{ x }}}</p>\n");
}

TEST(MarkupConverterTest, DocumentTemplates) {
  // Flags of 0 turn the document template on, so even an empty source gives a whole page.
  EXPECT_EQ(Html("", 0),
            "<!-- Generated by Orvendel Markup Engine, Feb  9 2012 15:59:54 -->\n<html>\n"
            "<body>\n</body>\n</html>\n");
  // The line end chosen for the output is independent of the source, whose bare line feed is still
  // read as a line break.
  EXPECT_EQ(
      ConvertMarkupText("a\nb", &kHtmlMarkupFormat, kMarkupNoDocumentTemplates, 0, "\r\n").text,
      "<p>a b</p>\r\n");
}

// A "<<" without its ">>" (as in "if (a << 3) return;") took the rest of
// the text, later sections included, for a plugin call and deleted it. No
// format has plugins: an unmatched "<<" is text.
TEST(MarkupConverterTest, UnmatchedPluginBracketsDeletedTheRest) {
  // Only an opener with a closing pair after it is a call. In the first case the heading after the
  // shift expression must survive, and in the last the call disappears with one of the blanks
  // around it.
  const Case cases[] = {
      {"if (a << 3) return;\n\n= Next\nmore", "<p>if (a &lt;&lt; 3) return;</p>\n<h1>Next</h1>\n<p>more</p>\n"},
      {"a <<b c", "<p>a &lt;&lt;b c</p>\n"},
      {"a <<<b c", "<p>a &lt;&lt;&lt;b c</p>\n"},
      {"<<\nnever closed\n\nnext", "<p>&lt;&lt; never closed</p>\n<p>next</p>\n"},
      {"x << 1 << 2\n<<<\nblock", "<p>x &lt;&lt; 1 &lt;&lt; 2 &lt;&lt;&lt; block</p>\n"},
      {"x <<y>> z", "<p>x z</p>\n"},  // a call is still taken out
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.source), c.expect) << c.source;
  EXPECT_EQ(Plain("shift: a << 3\n\nafter"), "shift: a << 3\n\nafter\n\n");
  // Many unmatched openers cost one scan.
  std::string many;
  // Gives 40000 openers and no closer. If each one searched to the end of the text, the work would
  // grow with the square of the length.
  for (int k = 0; k < 20000; ++k) many += "a << b\n<<\n";
  EXPECT_NE(Plain(many).find("a << b"), std::string::npos);
}

// Nested lists are indented and counted on their own, so c is 1 below item 2. Each table cell is
// followed by a tab, the last one included. A link keeps its text and drops its target.
TEST(MarkupConverterTest, PlainText) {
  const Case cases[] = {
      {"* a\n** b", " - a\n    - b\n\n"},        {"# a\n# b\n## c", "1. a\n2. b\n   1. c\n\n"},
      {"= Title\ntext", "   Title\n\ntext\n\n"}, {"; t: d", "t\n  d\n\n"},
      {"|a|b|\n|c|d", "a\tb\t\nc\td\t\n\n"},     {"----", "----------\n\n"},
      {"[[http://x.org|site]]", "site\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Plain(c.source), c.expect) << c.source;
  // The compact format puts no empty line after a heading, paragraph or list, but does put one
  // before a heading that follows text.
  EXPECT_EQ(ConvertMarkupText("= T\ntext\n* a\n----", &kCompactTextMarkupFormat).text,
            "   T\ntext\n - a\n----------\n");
  EXPECT_EQ(ConvertMarkupText("text\n= T", &kCompactTextMarkupFormat).text, "text\n\n   T\n");
}

TEST(MarkupConverterTest, PlainTextWrapsAtTheLastBlankBefore70) {
  std::string source;
  // 34 words of four letters and 66 of six, each with a blank, make 34 * 5 + 66 * 7 = 632 bytes,
  // too many for eight lines shorter than 70.
  for (int k = 0; k < 100; ++k) source += k % 3 == 0 ? "word " : "longer ";
  const std::string text = Plain(source);
  size_t start = 0;
  int lines = 0;
  while (start < text.size()) {
    // The loop relies on the text ending with a line end: the search then succeeds on each turn,
    // and start moves past the line just read.
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // The empty line after the paragraph is neither counted nor measured.
    if (!line.empty()) {
      ++lines;
      EXPECT_LT(line.size(), 70u) << line;
      // The next word would have crossed the width.
      const size_t next = text.find_first_of(" \n", end + 1);
      // The last line of the paragraph is left out, as no word follows it that could have been put
      // on it.
      if (end + 1 < text.size() && text[end + 1] != '\n') {
        // The next word is next - end - 1 bytes long, and 1 stands for the blank before it. A line
        // of 66 followed by "longer" gives 66 + 1 + 6 = 73, so the break was needed; without this
        // check, lines broken too early would pass.
        EXPECT_GE(line.size() + 1 + (next - end - 1), 70u) << line;
      }
    }
    start = end + 1;
  }
  EXPECT_GE(lines, 9);
  // The same text in HTML wraps too; in rich-edit output it never does.
  EXPECT_NE(Html(source).find('\n'), Html(source).size() - 1);
  const std::string rich = ConvertMarkupText(source, &kRichEditMarkupFormat).text;
  // The first line end found is also the last byte, so it is the only one.
  EXPECT_EQ(rich.find('\n'), rich.size() - 1);
}

TEST(MarkupConverterTest, WrappedListLinesAreIndented) {
  std::string source = "* ";
  // The item is about 150 bytes long, which forces a break at the width of 70.
  for (int k = 0; k < 30; ++k) source += "item ";
  const std::string text = Plain(source);
  const size_t lineEnd = text.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  // Three blanks, the width of the bullet " - ", line the second line up with the item's text.
  EXPECT_EQ(text.substr(lineEnd + 1, 4), "   i");
}

// The paragraph open at the end of the text was not ended, leaving RTF
// braces unbalanced.
TEST(MarkupConverterTest, ParagraphOpenAtTheEndIsEnded) {
  // Flags of 0 include the document group, so its outer braces are counted as well as the
  // paragraph's. The source has no braces, so none in the output are escaped and a plain count is
  // enough.
  const std::string rtf = Rtf("text", 0);
  int depth = 0;
  for (char c : rtf) depth += c == '{' ? 1 : (c == '}' ? -1 : 0);
  EXPECT_EQ(depth, 0) << rtf;
  EXPECT_NE(rtf.find("text\\par}\n"), std::string::npos) << rtf;
}

TEST(MarkupConverterTest, DestinationTooSmallGivesOneAtOnce) {
  const std::string source = "some text";
  char buffer[16];
  // The value -7 marks the length, so the check below can tell that a failed call left it as it
  // was.
  MarkupConverted output{.length = -7};
  EXPECT_EQ(ConvertMarkup(source.data(), 9, buffer, 16, {.lineEnd = "\n"}, &output),
            kMarkupOutputFull);
  EXPECT_EQ(output.text, nullptr);
  EXPECT_EQ(output.length, -7);
  // Room for the source but not the output: 1 as well.
  char larger[24];
  EXPECT_EQ(ConvertMarkup("= Title", 7, larger, 24,
                          {.lineEnd = "\n", .format = &kHtmlMarkupFormat}, &output),
            kMarkupOutputFull);
  // Growing until it fits gives the whole text.
  const MarkupResult grown = ConvertMarkupText(std::string(5000, 'x'), nullptr);
  EXPECT_EQ(grown.code, 0);
  EXPECT_EQ(grown.text.size(), 5002u);
}

TEST(MarkupConverterTest, CharacterCountIsInUtf16Units) {
  const MarkupResult r = ConvertMarkupText("a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", nullptr);
  EXPECT_EQ(r.text.size(), 12u);  // 10 bytes and the paragraph end
  EXPECT_EQ(r.chars, 7);          // a, e-acute, dash, a surrogate pair, two line ends
}

// Collects the calls of all three hooks in one text, so their order relative to each other is
// checked too. It reaches the hook through the format's hookData.
struct HookLog {
  std::string text;
};

// Writes one line for each call: plus for begin or minus for end, the mark, level, number, source
// offset, source line, and the characters put out so far. Returning 0 lets the conversion go on.
int LogHook(int32_t level, int32_t number, int32_t begin, const char* markup, int32_t sourceOffset,
            int32_t line, MarkupConverterState* state, void* data) {
  auto* log = static_cast<HookLog*>(data);
  log->text += (begin != 0 ? "+" : "-") + std::string(markup) + " " + std::to_string(level) + " " +
               std::to_string(number) + " @" + std::to_string(sourceOffset) + " L" +
               std::to_string(line) + " c" + std::to_string(GetMarkupOutputCharCount(state)) + "\n";
  return 0;
}

TEST(MarkupConverterTest, HooksAreNestedAndCarryPositions) {
  // The built-in format is copied, and the hooks are set only on the copy.
  MarkupOutputFormat format = kRichEditMarkupFormat;
  HookLog log;
  format.blockHook = LogHook;
  format.itemHook = LogHook;
  format.inlineHook = LogHook;
  format.hookData = &log;
  EXPECT_EQ(ConvertMarkupText("= T\n# a **b**\n# c", &format).text, "T\n1. a b\n2. c\n");
  // The first two lines are the heading's section and the heading itself; the section is still
  // open when the text ends and gets no end call. For a list, number 0 is the list and 1 and 2 are
  // its items. An item's offset is that of its text, 6 for the a after the mark at 4. Inline calls
  // have level -1. The bold begins at count 7: "T" and its line end, then "1. a" and a blank.
  EXPECT_EQ(log.text,
            "+= 1 0 @0 L1 c0\n"
            "+= 1 0 @0 L1 c0\n"
            "-= 1 0 @3 L1 c2\n"
            "+# 1 0 @6 L2 c2\n"
            "+# 1 1 @6 L2 c2\n"
            "+** -1 0 @10 L2 c7\n"
            "-** -1 0 @13 L2 c8\n"
            "-# 1 1 @16 L3 c9\n"
            "+# 1 2 @16 L3 c9\n"
            "-# 1 2 @17 L3 c14\n"
            "-# 1 0 @17 L3 c14\n");
}

// Gives a non-zero code for a link mark and 0 for other marks.
int StopHook(int32_t, int32_t, int32_t, const char* markup, int32_t, int32_t, MarkupConverterState*,
             void*) {
  return markup[0] == '[' ? 42 : 0;
}

TEST(MarkupConverterTest, HookCodeEndsTheConversion) {
  MarkupOutputFormat format = kPlainTextMarkupFormat;
  format.inlineHook = StopHook;
  // The hook's own code comes back unchanged, so a caller can tell which hook stopped the
  // conversion and why.
  EXPECT_EQ(ConvertMarkupText("a [[b]] c", &format).code, 42);
}

TEST(MarkupConverterTest, LinkTargetForHooksIncludesTheBaseOffset) {
  MarkupOutputFormat format = kRichEditMarkupFormat;
  format.linkMiddle = "|";
  std::string seen;
  // A hook is a plain function pointer, so the lambda captures nothing and gets its string through
  // hookData.
  format.inlineHook = [](int32_t, int32_t, int32_t begin, const char* markup, int32_t, int32_t,
                         MarkupConverterState* state, void* data) {
    if (begin != 0 && markup[0] == '[') {
      int32_t offset = 0;
      int32_t length = 0;
      // Asked only at the beginning of a link, for which it gives the place of the target in the
      // source.
      GetMarkupLinkTarget(state, &offset, &length);
      *static_cast<std::string*>(data) = std::to_string(offset) + "," + std::to_string(length);
    }
    return 0;
  };
  format.hookData = &seen;
  EXPECT_EQ(ConvertMarkupText("go [[ http://x |here]]", &format).text, "go http://x|here\n");
  // The target starts at byte 6, after "go ", the two brackets and a blank, and is 8 bytes long;
  // the blanks around it are not counted.
  EXPECT_EQ(seen, "6,8");
}

// Receives the body with its length and works on a copy, changing only ASCII letters. The result
// of the append is passed on, so a failure to write reaches the converter.
int UpperPlugin(const char*, int32_t, const char* body, int32_t length, MarkupConverterState* state,
                void*) {
  std::string text(body, static_cast<size_t>(length));
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return AppendMarkupText(state, text.data(), static_cast<int32_t>(text.size()));
}

// Writes the body unchanged; what becomes of it depends on the flag it is registered with. With
// the reconvert flag its markup is read again.
int EchoPlugin(const char*, int32_t, const char* body, int32_t length, MarkupConverterState* state,
               void*) {
  return AppendMarkupText(state, body, length);
}

// Its output contains a call of itself. The length -1 means that the text ends at its NUL.
int SelfPlugin(const char*, int32_t, const char*, int32_t, MarkupConverterState* state, void*) {
  return AppendMarkupText(state, "x<<self>>", -1);
}

TEST(MarkupConverterTest, Plugins) {
  // An entry with a null name ends the table.
  const MarkupPlugin plugins[] = {
      {"up", 0, UpperPlugin, nullptr},
      {"md", kMarkupPluginReconvert, EchoPlugin, nullptr},
      {"blk", kMarkupPluginBlock, UpperPlugin, nullptr},
      {"pre", kMarkupPluginPrefix | kMarkupPluginTriple, UpperPlugin, nullptr},
      {"self", kMarkupPluginReconvert, SelfPlugin, nullptr},
      {nullptr, 0, nullptr, nullptr},
  };
  MarkupOutputFormat format = kHtmlMarkupFormat;
  format.plugins = plugins;
  // The block plugin ends the paragraph and writes outside it. The prefix plugin answers to
  // "prefixed" because that begins with its name, and with triple brackets a double closer may be
  // part of the body. The plugin "up" has no triple flag, so the triple call in the last case
  // gives nothing. Line ends around a body are trimmed.
  const Case cases[] = {
      {"a <<up bc>> d", "<p>a BC d</p>\n"},         {"a <<md **b**>> c", "<p>a <b>b</b> c</p>\n"},
      {"a <<up\nline\n>> d", "<p>a LINE d</p>\n"},  {"text\n<<blk x>>", "<p>text</p>\nX"},
      {"<<<prefixed x >> y>>>", "<p>X >> Y</p>\n"}, {"<<up x>> <<<up y>>>", "<p>X</p>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertMarkupText(c.source, &format).text, c.expect) << c.source;
  }
  EXPECT_EQ(
      ConvertMarkupText("a <<up x>>", &format, kMarkupNoDocumentTemplates | kMarkupNoPlugins).text,
      "<p>a &lt;&lt;up x&gt;&gt;</p>\n");
}

TEST(MarkupConverterTest, TargetPrefixesAndTargetAfterText) {
  // The prefix is replaced by its template, in which the expression in braces is worked out: 1 + 1
  // puts 2 in the address.
  const MarkupTargetPrefix prefixes[] = {{"wiki:", "http://w.org/%{1+1}/"}, {nullptr, nullptr}};
  MarkupOutputFormat format = kRichEditMarkupFormat;
  format.targetPrefixes = prefixes;
  format.linkBegin = "<";
  format.linkMiddle = " -> ";
  format.linkEnd = ">";
  // Applies to links only: the image below still writes its target before its text.
  format.linkTargetAfterText = 1;
  format.imageBegin = "[img ";
  format.imageMiddle = ": ";
  format.imageEnd = "]";
  EXPECT_EQ(ConvertMarkupText("[[wiki:Page|the page]] {{pic|alt}}", &format).text,
            "<the page -> http://w.org/2/Page> [img pic: alt]\n");
}

int CountingNotice(int32_t, MarkupConverterState*, void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

int SkipPlugin(const char*, int32_t, const char* body, int32_t length, MarkupConverterState* state,
               void*) {
  // Copies the two source bytes after the call through the encoder and
  // skips them as markup.
  (void)body;
  (void)length;
  // The two bytes are "<" and an asterisk. The first comes out as an entity, which shows that the
  // encoder was used.
  return CopyMarkupSource(2, 1, 1, state);
}

TEST(MarkupConverterTest, CharacterNoticeAndSourceCopies) {
  int notices = 0;
  const MarkupPlugin plugins[] = {{"raw", 0, SkipPlugin, nullptr}, {nullptr, 0, nullptr, nullptr}};
  MarkupOutputFormat format = kHtmlMarkupFormat;
  format.charNotice = CountingNotice;
  format.charNoticeData = &notices;
  format.plugins = plugins;
  EXPECT_EQ(ConvertMarkupText("ab\xC3\xA9 <<raw>><*rest", &format).text,
            "<p>ab\xC3\xA9 &lt;*rest</p>\n");
  // The e-acute is two bytes but one notice. Blanks give none, nor do the two bytes copied by the
  // plugin.
  EXPECT_EQ(notices, 7);  // a, b, e-acute, r, e, s, t
}

// A reconverted plugin whose output calls it again was put back into the
// source for ever.
TEST(MarkupConverterTest, ReconvertedPluginOutputIsBounded) {
  const MarkupPlugin plugins[] = {{"self", kMarkupPluginReconvert, SelfPlugin, nullptr},
                                  {nullptr, 0, nullptr, nullptr}};
  MarkupOutputFormat format = kRichEditMarkupFormat;
  format.plugins = plugins;
  const MarkupResult r = ConvertMarkupText("<<self>>", &format);
  EXPECT_EQ(r.code, 0);
  // Each round leaves one x and puts the call back. When the limit is reached, the last output is
  // written as text, so its x and the call itself are visible at the end.
  EXPECT_EQ(r.text, std::string(kMaxMarkupReinjections, 'x') + "x<<self>>\n");
}

int SmileyScanner(const char* source, int32_t size, int32_t* position, MarkupConverterState* state,
                  void*) {
  // The length is tested before the two bytes are read, so a colon at the very end is not read
  // past.
  if (*position + 2 > size || source[*position] != ':' || source[*position + 1] != ')') return 0;
  *position += 2;
  // A result of 1 claims the position, and the text written takes the place of the two bytes
  // passed over. If the append fails, the position is not claimed.
  return AppendMarkupText(state, "**smile**", -1) == 0 ? 1 : 0;
}

int ClaimEverything(const char*, int32_t, int32_t*, MarkupConverterState*, void*) { return 1; }

TEST(MarkupConverterTest, PreScannersWriteMarkupForThePosition) {
  const MarkupPreScanner scanners[] = {{SmileyScanner, nullptr}, {nullptr, nullptr}};
  MarkupOutputFormat format = kHtmlMarkupFormat;
  format.preScanners = scanners;
  EXPECT_EQ(ConvertMarkupText("hi :) there", &format).text, "<p>hi <b>smile</b> there</p>\n");
  // Not in preformatted or verbatim text, and not with plugins off.
  EXPECT_EQ(ConvertMarkupText("{{{\n:)\n}}}\na {{{:)}}}", &format).text,
            "<pre>\n:)\n</pre>\n<p>a :)</p>\n");
  EXPECT_EQ(ConvertMarkupText("a :)", &format, kMarkupNoDocumentTemplates | kMarkupNoPlugins).text,
            "<p>a :)</p>\n");
  // A scanner that claims every position without writing cannot stall the pass.
  const MarkupPreScanner greedy[] = {{ClaimEverything, nullptr}, {nullptr, nullptr}};
  format.preScanners = greedy;
  // The letters come out once and unchanged, so a claim that neither moves nor writes counts as no
  // claim.
  EXPECT_EQ(ConvertMarkupText("ab", &format).text, "<p>ab</p>\n");
}

TEST(MarkupConverterTest, ListMarksAndTemplateVariables) {
  MarkupOutputFormat format = kRichEditMarkupFormat;
  // The list mark comes out in full, both characters for a nested item, while names in braces are
  // replaced by numbers.
  format.bulletItemBegin = "[%L l%{l} L%{L}]";
  format.numberedItemBegin = "[%L %{i} %{Q}]";
  // Asked for a letter in braces that is the caller's own, here Q; the item number i comes from
  // the converter.
  format.variable = [](char letter, void*) { return letter == 'Q' ? 7 : 0; };
  EXPECT_EQ(ConvertMarkupText("* a\n*# b\n*# c", &format).text,
            "[* l1 L1]a\n[*# 1 7]b\n[*# 2 7]c\n");
}

TEST(MarkupConverterTest, HeadingSectionsForTheBlockHook) {
  MarkupOutputFormat format = kRichEditMarkupFormat;
  std::string log;
  format.blockHook = [](int32_t level, int32_t, int32_t begin, const char* markup, int32_t, int32_t,
                        MarkupConverterState*, void* data) {
    *static_cast<std::string*>(data) +=
        std::string(begin != 0 ? "+" : "-") + markup + std::to_string(level) + " ";
    return 0;
  };
  format.hookData = &log;
  (void)ConvertMarkupText("= a\n== b\n=== c\n== d\n= e\n|x", &format);
  // A heading first ends the open sections of its own level and deeper: d ends c and b, and e ends
  // d and a. The table lies inside the section of e, which gets no end call when the text ends.
  EXPECT_EQ(log, "+=1 +=2 +=3 -=3 -=2 +=2 -=2 -=1 +=1 +|1 -|1 ");
}

// Unmatched openers and long lines without blanks each used to cost a scan
// to the end of the paragraph or line.
TEST(MarkupConverterTest, PathologicalInputsStayLinear) {
  // No time is measured. The openers alone are 400000 bytes, and a search from each to the end
  // would be about 20 billion steps, so such a cost shows as a test that hardly ends.
  const int repeat = 100000;
  std::string openers;
  std::string word;
  std::string links;
  for (int k = 0; k < repeat; ++k) {
    openers += "{{{ ";
    word += "xy";
    links += "[[a|b]] {{|c ";
  }
  // The sources are openers never closed, one word of 200000 bytes with no place to break, and
  // links mixed with images left open.
  for (const std::string* source : {&openers, &word, &links}) {
    for (const MarkupOutputFormat* format :
         {&kPlainTextMarkupFormat, &kHtmlMarkupFormat, &kRtfMarkupFormat}) {
      const MarkupResult r = ConvertMarkupText(*source, format);
      EXPECT_EQ(r.code, 0);
      // A rough lower bound, enough to show that the text was not dropped.
      EXPECT_GT(r.text.size(), source->size() / 2);
    }
  }
}

}  // namespace
}  // namespace qel::test
