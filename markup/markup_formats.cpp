// The five built-in output formats of the markup converter and their
// encoders, target hooks and break finder.
#include "markup/markup_formats.h"

#include "engine/value/number_format.h"
#include "engine/value/text_util.h"
#include "markup/markup_converter.h"
#include "markup/markup_template.h"
#include "markup/xml_escape.h"

namespace qel {
namespace {

// HTML text and preformatted text escape & < > "; attribute values (link
// and image targets) also the apostrophe. A reference goes out as a
// template.
int WriteEscaped(XmlEscapes escapes, char c, MarkupConverterState* state) {
  // EmitMarkupTemplate answers zero when it fails, the reverse of WriteMarkupOutput, so its result
  // is turned round here. Callers can then treat any non-zero code as a reason to stop.
  if (const char* reference = XmlReference(static_cast<uint8_t>(c), escapes)) {
    return EmitMarkupTemplate(reference, -1, state->escapeChar, state) != 0 ? 0 : kMarkupOutputFull;
  }
  return WriteMarkupOutput(state, &c, 1);
}

// RTF writes a 16-bit unit as \u, its value as a signed 16-bit number and "?".
int WriteRtfUnit(uint32_t unit, MarkupConverterState* state) {
  char text[16] = {'\\', 'u'};
  int32_t length = 2;
  const int32_t value =
      unit > 32767 ? static_cast<int32_t>(unit) - 65536 : static_cast<int32_t>(unit);
  FormatDecimalInt(text, &length, value, NumberFormat{}, sizeof text);
  text[length++] = '?';
  return WriteMarkupOutput(state, text, length);
}

// One RTF character: `quoteAsPercent` writes '"' as "%22" (inside a field
// instruction's quoted target).
int EncodeRtfChar(const char* source, int32_t size, int32_t* position, MarkupConverterState* state,
                  bool quoteAsPercent) {
  const char c = source[*position];
  if (static_cast<uint8_t>(c) < 0x80) {
    ++*position;
    if (c == '\\' || c == '{' || c == '}') {
      const char escaped[2] = {'\\', c};
      return WriteMarkupOutput(state, escaped, 2);
    }
    // The quote would end the quoted target early. In running text it needs no escape and goes out
    // as it is.
    if (c == '"' && quoteAsPercent) return WriteMarkupOutput(state, "%22", 3);
    return WriteMarkupOutput(state, &c, 1);
  }
  uint32_t codePoint = 0;
  if (!NextUtf8CodePoint(source, size, position, &codePoint)) return 0;  // dropped
  if (codePoint < kFirstSupplementary) return WriteRtfUnit(codePoint, state);
  uint16_t high = 0;
  uint16_t low = 0;
  SplitSurrogates(codePoint, &high, &low);
  if (int rc = WriteRtfUnit(high, state); rc != 0) return rc;
  return WriteRtfUnit(low, state);
}

// Only `text` is folded to lower case, and only its ASCII letters, so `prefix` must be given in
// lower case. A text shorter than the prefix does not match, and the length test comes before the
// read because `text` need not end with a NUL.
bool StartsWithIgnoringCase(const char* text, int32_t length, const char* prefix) {
  int32_t k = 0;
  for (; prefix[k] != '\0'; ++k) {
    if (k >= length) return false;
    char c = text[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[k]) return false;
  }
  return true;
}

// A link target that would run script or carry a document of its own when
// followed. Browsers ignore blanks and control characters before and inside
// the scheme, so they are skipped here as well.
bool IsUnsafeLinkTarget(const char* text, int32_t length) {
  // Sixteen bytes are enough because the longest scheme compared below, "javascript:", has eleven.
  // Raise the size if a longer one is added, or it could never match.
  char scheme[16];
  int32_t count = 0;
  for (int32_t k = 0; k < length && count < static_cast<int32_t>(sizeof scheme); ++k) {
    const auto c = static_cast<uint8_t>(text[k]);
    if (c <= ' ') continue;
    scheme[count++] = static_cast<char>(c);
    // Nothing after the first colon belongs to the scheme. A target " Java\tScript:x" is collected
    // as "JavaScript:" and matches whatever its letter case.
    if (c == ':') break;
  }
  return StartsWithIgnoringCase(scheme, count, "javascript:") ||
         StartsWithIgnoringCase(scheme, count, "vbscript:") ||
         StartsWithIgnoringCase(scheme, count, "data:");
}

}  // namespace

// Takes one byte per call, and the caller must make sure that *position is below the size. A
// multi-byte character passes through because WriteTextChar calls the encoder again until the
// whole character is consumed.
int HtmlTextEncoder(const char* source, int32_t size, int32_t* position,
                    MarkupConverterState* state, void* data) {
  (void)size;
  (void)data;
  const char c = source[(*position)++];
  return WriteEscaped(XmlEscapes::kQuoted, c, state);
}

int HtmlTargetHook(const char* text, int32_t length, MarkupConverterState* state, void* data) {
  (void)data;
  // Images keep data: sources (embedded pictures); links may not use them.
  if (IsUnsafeLinkTarget(text, length) &&
      !(state->targetIsImage != 0 && StartsWithIgnoringCase(text, length, "data:"))) {
    // The exception for images compares the raw text, without skipping blanks. An image target
    // such as "da ta:x" is therefore replaced by "#" too, while "data:x" is kept.
    return WriteMarkupOutput(state, "#", 1);
  }
  for (int32_t k = 0; k < length; ++k) {
    // Works byte by byte and stops at the first failure, so part of the target may already be in
    // the output when a code comes back.
    if (int rc = WriteEscaped(XmlEscapes::kAttribute, text[k], state); rc != 0) return rc;
  }
  return 0;
}

int RtfTextEncoder(const char* source, int32_t size, int32_t* position, MarkupConverterState* state,
                   void* data) {
  (void)data;
  return EncodeRtfChar(source, size, position, state, false);
}

int RtfTargetHook(const char* text, int32_t length, MarkupConverterState* state, void* data) {
  (void)data;
  // The loop has no guard of its own against standing still: EncodeRtfChar has to move `position`
  // on in every call, also for bytes that it drops.
  int32_t position = 0;
  while (position < length) {
    if (int rc = EncodeRtfChar(text, length, &position, state, true); rc != 0) return rc;
  }
  return 0;
}

int RtfBreakFinder(const char* output, int32_t length, int32_t position,
                   MarkupConverterState* state, void* data) {
  (void)length;
  (void)state;
  (void)data;
  // The answer is 2 and not 1 because RTF readers ignore bare line ends in text. If the line end
  // replaced the blank, the words on both sides would run together.
  return output[position] == ' ' ? 2 : 0;
}

namespace {

// The indents make item text line up at column 3*l, in step with indentStep. At l = 1 a bullet has
// 3*1-2 = 1 blank plus "- ", and a one-digit number has 3*1-3 = 0 blanks plus "1. ", so both texts
// start at column 3. The null link and image middles keep targets out of the output, and without
// encoders the text is copied unchanged. The compact and rich-edit formats start as copies of this
// record, so a change here reaches each field they do not override.
constexpr MarkupOutputFormat kPlainText = {
    .blank = " ",
    .indentStep = 3,
    .defaultFontSize = 10,
    .escapeChar = '%',
    .documentBegin = "",
    .documentEnd = "",
    .highestHeading = 4,
    .headingBegin = "%%{4-l} %%%%{i>0}%{i}. %%",
    .headingEnd = "\n\n",
    .paragraphBegin = "",
    .paragraphEnd = "\n\n",
    .lineBreak = "\n",
    .preBegin = "",
    .preEnd = "\n",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestsLists = 0,
    .bulletListBegin = "",
    .bulletListEnd = "%%{l=1}\n%%",
    .bulletItemBegin = "%%{3*l-2} %%- ",
    .bulletItemEnd = "\n",
    .numberedListBegin = "",
    .numberedListEnd = "%%{l=1}\n%%",
    .numberedItemBegin = "%%{3*l-3} %%%{i}. ",
    .numberedItemEnd = "\n",
    .definitionListBegin = "",
    .definitionListEnd = "%%{l=1}\n%%",
    .termBegin = "%%{3*l-3} %%",
    .termEnd = "\n",
    .emptyTerm = "",
    .definitionBegin = "%%{3*l-1} %%",
    .definitionEnd = "\n",
    .indentationBegin = "",
    .indentationEnd = "%%{l=1}\n%%",
    .indentedBegin = "%%{3*l} %%",
    .indentedEnd = "\n",
    .tableBegin = "",
    .tableEnd = "\n",
    .rowBegin = "",
    .rowEnd = "\n",
    .headerCellBegin = "",
    .headerCellEnd = "\t",
    .cellBegin = "",
    .cellEnd = "\t",
    .rule = "%%{10}-%%\n\n",
    .styles = {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}, {"", ""}},
    .linkBegin = "",
    .linkEnd = "",
    .linkMiddle = nullptr,
    .linkTargetAfterText = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetAfterText = 0,
    .plainImageText = 0,
    .wrapWidth = 70,
};

// Copies the plain format and takes out the second line end that closes its blocks. Fields not set
// here, such as the item indents and the wrap width, stay as in plain text.
constexpr MarkupOutputFormat MakeCompactText() {
  MarkupOutputFormat f = kPlainText;
  // With no blank line left after paragraphs, the heading brings its own line end in front, but
  // only while p > 0.
  f.headingBegin = "%%{p>0}\n%%%%{4-l} %%%%{i>0}%{i}. %%";
  f.headingEnd = "\n";
  f.paragraphEnd = "\n";
  f.preEnd = "";
  // The conditional part has an empty body, so the list end writes nothing at any level. The three
  // ends below work the same way.
  f.bulletListEnd = "%%{l=1}%%";
  f.numberedListEnd = "%%{l=1}%%";
  f.definitionListEnd = "%%{l=1}%%";
  f.indentationEnd = "%%{l=1}%%";
  f.tableEnd = "";
  f.rule = "%%{10}-%%\n";
  return f;
}

// The default size of 0 makes the s>0 parts drop out, so style attributes appear only when the
// caller gives a size. Heading sizes follow from it: s = 12 gives 36, 24, 18 and 15 points for
// levels 1 to 4. List begins start with a line end because nestsLists places an inner list inside
// the open <li>. An image's text lands in the alt attribute, where tags would be wrong, so
// plainImageText has MarkupPass::Style drop them, and the text encoder's escaped quote keeps the
// attribute whole.
constexpr MarkupOutputFormat kHtml = {
    .blank = " ",
    .indentStep = 2,
    .defaultFontSize = 0,
    .escapeChar = '%',
    .documentBegin =
        "<!-- Generated by Orvendel Markup Engine, Feb  9 2012 15:59:54 -->\n<html>\n<body>\n",
    .documentEnd = "</body>\n</html>\n",
    .highestHeading = 4,
    .headingBegin =
        "<h%{l}%%{x} id=\"h%{o}\"%%%%{s>0} style=\"font-size:"
        "%{l=1?3*s:l=2?2*s:l=3?3*s/2|5*s/4}pt\"%%>%%{i>0}%{i}. %%",
    .headingEnd = "</h%{l}>\n",
    .paragraphBegin = "<p%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .paragraphEnd = "</p>\n",
    .lineBreak = "<br />",
    .preBegin = "<pre%%{s>0} style=\"font-size:%{s}pt\"%%>\n",
    .preEnd = "</pre>\n",
    .preLineBegin = "",
    .preLineEnd = "\n",
    .nestsLists = 1,
    .bulletListBegin = "\n<ul>\n",
    .bulletListEnd = "</ul>\n",
    .bulletItemBegin = "%%{2*l} %%<li%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .bulletItemEnd = "</li>\n",
    .numberedListBegin = "\n<ol>\n",
    .numberedListEnd = "</ol>\n",
    .numberedItemBegin = "%%{2*l} %%<li%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .numberedItemEnd = "</li>\n",
    .definitionListBegin = "\n<dl>\n",
    .definitionListEnd = "</dl>\n",
    .termBegin = "%%{2*l} %%<dt%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .termEnd = "</dt>\n",
    .emptyTerm = "",
    .definitionBegin = "%%{2*l} %%<dd%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .definitionEnd = "</dd>\n",
    .indentationBegin = "<div style=\"margin-left:2em%%{s>0}; font-size:%{s}pt%%\">\n",
    .indentationEnd = "</div>\n",
    .indentedBegin = "%%{2*l} %%<p%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .indentedEnd = "</p>\n",
    .tableBegin = "<table>\n",
    .tableEnd = "</table>\n",
    .rowBegin = "<tr>",
    .rowEnd = "</tr>\n",
    .headerCellBegin = "<th%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .headerCellEnd = "</th>\n",
    .cellBegin = "<td%%{s>0} style=\"font-size:%{s}pt\"%%>",
    .cellEnd = "</td>\n",
    .rule = "<hr />\n",
    .styles = {{"<b>", "</b>"},
               {"<i>", "</i>"},
               {"<u>", "</u>"},
               {"<sup>", "</sup>"},
               {"<sub>", "</sub>"},
               {"<tt>", "</tt>"}},
    .linkBegin = "<a href=\"",
    .linkEnd = "</a>",
    .linkMiddle = "\">",
    .linkTargetAfterText = 0,
    .imageBegin = "<img src=\"",
    .imageEnd = "\" />",
    .imageMiddle = "\" alt=\"",
    .imageTargetAfterText = 0,
    .plainImageText = 1,
    .targetHook = HtmlTargetHook,
    .textEncoder = HtmlTextEncoder,
    .preEncoder = HtmlTextEncoder,
    .wrapWidth = 70,
};

// Font sizes are in half-points, hence 2*s: s = 10 gives \fs20. Braces must balance across the
// templates of a construct: linkBegin opens three groups, linkMiddle closes two and opens one, and
// linkEnd closes the remaining two. Lists are not nested; each item is a paragraph group of its
// own whose left margin 60+100*l shows the depth, 160 at l = 1 and 260 at l = 2. The indent step
// is 0 because blanks put in front of a wrapped line would show up as text.
constexpr MarkupOutputFormat kRtf = {
    .blank = " ",
    .indentStep = 0,
    .defaultFontSize = 10,
    .escapeChar = '%',
    .documentBegin =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss "
        "Helvetica;}{\\f2\\fmodern Courier;}}\n",
    .documentEnd = "\n}\n",
    .highestHeading = 4,
    .headingBegin =
        "{\\pard\\sb%{500-100*l}\\li60\\sa40%%{l=1}\\qc%%\\f1\\fs"
        "%{l=1?3*s:l=2?5*s/2:l=3?2*s:3*s/2}%%{l!2}\\b%% %%{i>0}%{i}. %%",
    .headingEnd = "\\par}\n",
    .paragraphBegin = "{\\pard\\sb80\\li60\\qj\\fi160\\f0\\fs%{2*s} ",
    .paragraphEnd = "\\par}\n",
    .lineBreak = "\\line ",
    .preBegin = "{\\pard\\sb80\\li160\\f2\\fs%{2*s} ",
    .preEnd = "}\n",
    .preLineBegin = "",
    .preLineEnd = "\\par\n",
    .nestsLists = 0,
    .bulletListBegin = "",
    .bulletListEnd = "",
    .bulletItemBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\fi160\\f0\\fs%{2*s} * ",
    .bulletItemEnd = "\\par}\n",
    .numberedListBegin = "",
    .numberedListEnd = "",
    .numberedItemBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\fi160\\f0\\fs%{2*s} %{i}",
    .numberedItemEnd = "\\par}\n",
    .definitionListBegin = "",
    .definitionListEnd = "",
    .termBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\f0\\fs%{2*s}\\i ",
    .termEnd = "\\par}\n",
    .emptyTerm = "",
    .definitionBegin = "{\\pard\\sb80\\qj\\fi160\\f0\\fs%{2*s}\\li320 ",
    .definitionEnd = "\\par}\n",
    .indentationBegin = "",
    .indentationEnd = "",
    .indentedBegin = "{\\pard\\sb80\\li%{60+100*l}\\qj\\fi160\\f0\\fs%{2*s} ",
    .indentedEnd = "\\par}\n",
    .tableBegin = "{\\par\\li60 ",
    .tableEnd = "\\pard}\n",
    .rowBegin = "\\trowd\\trautofit1 ",
    .rowEnd = "\\row\n",
    .headerCellBegin = "\\pard\\intbl\\sb80\\qc\\fi160\\f0\\fs%{2*s} {\\b ",
    .headerCellEnd = "}\\cell\n",
    .cellBegin = "\\pard\\intbl\\sb80\\qj\\fi160\\f0\\fs%{2*s} ",
    .cellEnd = "\\cell\n",
    .rule = "\\hrule\n",
    .styles = {{"{\\b ", "}"},
               {"{\\i ", "}"},
               {"{\\ul ", "}"},
               {"{\\super ", "}"},
               {"{\\sub ", "}"},
               {"{\\f2 ", "}"}},
    .linkBegin = "{\\field{\\*\\fldinst{HYPERLINK \"",
    .linkEnd = "}}",
    .linkMiddle = "\"}}{\\fldrslt ",
    .linkTargetAfterText = 0,
    .imageBegin = "",
    .imageEnd = "",
    .imageMiddle = nullptr,
    .imageTargetAfterText = 0,
    .plainImageText = 0,
    .targetHook = RtfTargetHook,
    .textEncoder = RtfTextEncoder,
    .preEncoder = RtfTextEncoder,
    .wrapWidth = 70,
    .breakFinder = RtfBreakFinder,
};

// Starts from plain text and removes the indents, the extra line ends and the wrapping. Nested
// items therefore look the same in the text, and their depth has to come from the item hook's
// level argument.
constexpr MarkupOutputFormat MakeRichEdit() {
  MarkupOutputFormat f = kPlainText;
  f.indentStep = 0;
  f.headingBegin = "%%{i>0}%{i}. %%";
  f.headingEnd = "\n";
  f.paragraphEnd = "\n";
  f.preEnd = "";
  f.bulletListEnd = "";
  f.bulletItemBegin = "- ";
  f.numberedListEnd = "";
  f.numberedItemBegin = "%{i}. ";
  f.definitionListEnd = "";
  f.termBegin = "";
  // A term ends with a blank instead of a line end and its data has no indent, so both share one
  // line: "term data".
  f.termEnd = " ";
  f.definitionBegin = "";
  f.indentationEnd = "";
  f.indentedBegin = "";
  f.tableEnd = "";
  f.rule = "\n";
  // Zero turns wrapping off, so no line ends are added inside a paragraph.
  f.wrapWidth = 0;
  return f;
}

}  // namespace

// A constexpr object at namespace scope would be local to its file. These five are visible to
// others because the included header declares them extern first, so that include must stay. As
// constants they are ready before any dynamic initialisation runs.
constexpr MarkupOutputFormat kPlainTextMarkupFormat = kPlainText;
constexpr MarkupOutputFormat kCompactTextMarkupFormat = MakeCompactText();
constexpr MarkupOutputFormat kHtmlMarkupFormat = kHtml;
constexpr MarkupOutputFormat kRtfMarkupFormat = kRtf;
constexpr MarkupOutputFormat kRichEditMarkupFormat = MakeRichEdit();

}  // namespace qel
