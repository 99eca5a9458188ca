// The wiki-markup converter's constructs in running text: characters and
// wrapping, the styles, inline verbatim text, links and images, and the
// colon that ends a definition term.
#include <cstring>

#include "markup/markup_pass.h"

namespace qel {
namespace {

// Indexed by MarkupStyleCode, so the order must follow that enum. BeginStyle and EndStyle pass
// these strings to the inline hook, except for verbatim text, which is not reported.
constexpr const char* kStyleMarkup[kMaxMarkupStyles] = {"**", "//",  "__", "^^", ",,",
                                                        "##", "{{{", "[[", "{{"};

}  // namespace

// Handles one construct or one character at the position and returns, leaving the rest to the next
// call. The order of the tests matters: the end of a heading, then open verbatim text, then line
// ends and blanks, and only then markup. Markup that is switched off or has no partner falls
// through to the end and is written as text.
int MarkupPass::TextStep() {
  const int32_t p = st.position;
  if (mode == MarkupMode::kHeading && p >= headingTextEnd) return EndHeading();
  const int32_t limit = mode == MarkupMode::kHeading ? headingTextEnd : st.sourceSize;
  const char c = st.source[p];
  // Inside verbatim text only its end, found beforehand by Verbatim, is looked for. Line ends
  // count as blanks and the mode does not change, so markup at the start of the next line is not
  // recognised.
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
    // Blanks before a line end are dropped, and the line-start step takes over from here.
    pendingBlank = false;
    mode = MarkupMode::kLineStart;
    return 0;
  }
  if (IsBlank(c)) {
    // A blank is only noted, so a run of them goes out as one, and it can still be dropped or
    // moved behind an end tag.
    pendingBlank = true;
    st.position = p + 1;
    return 0;
  }
  // Reading NUL at the limit keeps a two-character mark from reaching past the end of a heading's
  // text.
  const char next = p + 1 < limit ? st.source[p + 1] : '\0';
  const bool linkOpen = StyleIndex(kMarkupLink) >= 0;
  const bool imageOpen = StyleIndex(kMarkupImage) >= 0;
  switch (c) {
    case '~':
      // "~*" writes a plain "*". Before a blank, a line end or the limit the tilde stands for
      // itself.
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
        // Three braces must be tested before two, or verbatim text would open as an image.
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
        // The position moves first so that the inline hook is told the offset after the brackets.
        // A blank still pending is not flushed here and lands after the link.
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
        MarkupPluginMatch call{};
        if (ParsePlugin(p, &call)) return CallPlugin(call);
      }
      break;
    case '|':
      // Inside a link or image the bar is part of its text and must not end the cell.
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
bool MarkupPass::UrlSlashes(int32_t p) const {
  if (p < 2 || st.source[p - 1] != ':') return false;
  const char before = st.source[p - 2];
  const bool schemeChar = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                          (before >= '0' && before <= '9') || before == '+' || before == '-' ||
                          before == '.';
  const char after = At(p + 2);
  return schemeChar && p + 2 < st.sourceSize && !IsBlank(after) && !IsLineEnd(after);
}

int MarkupPass::FlushBlank() {
  if (!pendingBlank) return 0;
  // Cleared before writing, so the blank goes out once. Wrapping runs right after it because a
  // blank is a place where a line can break.
  pendingBlank = false;
  const char* blank = f.blank != nullptr ? f.blank : "";
  if (WriteMarkupOutput(&st, blank, static_cast<int32_t>(std::strlen(blank))) != 0) {
    return kMarkupOutputFull;
  }
  return WrapMarkupLine(&st, &f);
}

// One character of running text: the character notice, then the text
// encoder or a copy, then wrapping.
int MarkupPass::WriteTextChar() {
  if (int rc = FlushBlank(); rc != 0) return rc;
  const int32_t p = st.position;
  const int32_t length = Utf8SequenceLength(st.source, st.sourceSize, p);
  // A sequence cut off by the end of the source is shortened to the bytes that are there.
  const int32_t end = p + length <= st.sourceSize ? p + length : st.sourceSize;
  if (f.charNotice != nullptr) {
    // Called once per character, not per byte, and after the pending blank is written, so a hook
    // that reads the output length sees where the character will start.
    if (int rc = f.charNotice(st.sourceBase + p, &st, f.charNoticeData); rc != 0) return rc;
  }
  if (f.textEncoder != nullptr) {
    // An encoder may take one byte at a time, as the HTML one does, so it is called until the
    // whole character is consumed.
    while (st.position < end) {
      const int32_t before = st.position;
      if (int rc = f.textEncoder(st.source, st.sourceSize, &st.position, &st, f.textEncoderData);
          rc != 0) {
        return rc;
      }
      // Without this step an encoder that leaves the position unchanged would be called for ever.
      if (st.position <= before) st.position = before + 1;
    }
  } else {
    st.position = end;
    if (WriteMarkupOutput(&st, st.source + p, end - p) != 0) return kMarkupOutputFull;
  }
  return WrapMarkupLine(&st, &f);
}

// Writes markup characters as plain text, for openers that turned out to be unmatched. `count` is
// in bytes, and whole characters are written until it is reached.
int MarkupPass::WriteTextBytes(int32_t count) {
  const int32_t end = st.position + count;
  while (st.position < end && st.position < st.sourceSize) {
    if (int rc = WriteTextChar(); rc != 0) return rc;
  }
  return 0;
}

int MarkupPass::Style(int32_t code, int32_t length) {
  st.position += length;
  // Inside an image's text a format may drop style markup.
  if (f.plainImageText != 0 && StyleIndex(kMarkupImage) >= 0) return 0;
  // When a style opens, the pending blank goes in front of its begin tag. When it closes, the
  // blank stays pending and comes after the end tag, so "**a ** b" gives "<b>a</b> b" in HTML.
  if (StyleIndex(code) < 0) {
    if (int rc = FlushBlank(); rc != 0) return rc;
  }
  return ToggleStyle(code);
}

// A style that is not open opens; an open one closes together with the
// styles opened after it, which then open again in their order.
int MarkupPass::ToggleStyle(int32_t code) {
  const int32_t index = StyleIndex(code);
  if (index < 0) {
    // Cannot happen while each code is on the stack at most once, since there are as many slots as
    // codes.
    if (styleCount == kMaxMarkupStyles) return kMarkupInconsistent;
    styles[styleCount++] = code;
    return BeginStyle(code);
  }
  // Closes from the innermost outwards so the output stays properly nested. "**a//b**c//" in HTML
  // becomes "<b>a<i>b</i></b><i>c</i>": italic ends, bold ends, italic opens again.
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

// Also runs when ToggleStyle opens a style again. For a link this writes the target a second time,
// which is why targets are kept in the pass and not only in the source position.
int MarkupPass::BeginStyle(int32_t code) {
  if (code < kMarkupTemplateStyles) {
    if (int rc = Emit(f.styles[code].begin); rc != 0) return rc;
    return Notify(f.inlineHook, -1, 0, 1, kStyleMarkup[code]);
  }
  if (code == kMarkupVerbatim) {
    // Monospace is added only if the flag asks for it and it is not already open. The choice is
    // kept so that EndStyle writes an end tag exactly when a begin tag was written.
    verbatimMonospace = !On(kMarkupVerbatimMonospace) && StyleIndex(kMarkupMonospace) < 0;
    return verbatimMonospace ? Emit(f.styles[kMarkupMonospace].begin) : 0;
  }
  const bool image = code == kMarkupImage;
  const MarkupTarget& target = image ? imageTarget : linkTarget;
  // Set before the hook and the templates run, as they may read the current target; HtmlTargetHook
  // needs targetIsImage.
  st.targetStart = target.start;
  st.targetLength = target.length;
  st.targetIsImage = image ? 1 : 0;
  if (int rc = Notify(f.inlineHook, -1, 0, 1, kStyleMarkup[code]); rc != 0) return rc;
  const char* middle = image ? f.imageMiddle : f.linkMiddle;
  if (middle == nullptr) return 0;
  if (int rc = Emit(image ? f.imageBegin : f.linkBegin); rc != 0) return rc;
  // EndStyle writes the middle and the target instead when the format wants them after the text.
  if ((image ? f.imageTargetAfterText : f.linkTargetAfterText) != 0) return 0;
  if (int rc = EmitTarget(target, image); rc != 0) return rc;
  return Emit(middle);
}

int MarkupPass::EndStyle(int32_t code) {
  if (code < kMarkupTemplateStyles) {
    if (int rc = Emit(f.styles[code].end); rc != 0) return rc;
    return Notify(f.inlineHook, -1, 0, 0, kStyleMarkup[code]);
  }
  if (code == kMarkupVerbatim) {
    return verbatimMonospace ? Emit(f.styles[kMarkupMonospace].end) : 0;
  }
  const bool image = code == kMarkupImage;
  const MarkupTarget& target = image ? imageTarget : linkTarget;
  // Set again because an image inside a link has replaced these shared values since the link
  // began.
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

int MarkupPass::CloseStyles() {
  for (int32_t k = styleCount - 1; k >= 0; --k) {
    if (int rc = EndStyle(styles[k]); rc != 0) return rc;
  }
  styleCount = 0;
  // Without this reset, text after a block that closed early would still be read as verbatim.
  verbatimEnd = -1;
  return 0;
}

// verbatim -> '{{{' text '}}}'; of four or more closing braces the last
// three close.
int MarkupPass::Verbatim() {
  const int32_t p = st.position;
  const int32_t limit = mode == MarkupMode::kHeading ? headingTextEnd : st.sourceSize;
  int32_t close = -1;
  int32_t q = p + 3;
  // Below this mark an earlier search has already found no end, so the source is not scanned
  // again.
  if (p >= noVerbatimCloseBefore) {
    for (; q + 3 <= limit; ++q) {
      // Verbatim text may run over line ends but not over a blank line, which ends the paragraph.
      if (IsLineEnd(st.source[q]) && BlankLineAt(q)) break;
      // In "{{{a}}}}" the first three braces are followed by a fourth, so the search moves one on
      // and the text becomes "a}".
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
int MarkupPass::BeginTarget(int32_t code) {
  const bool image = code == kMarkupImage;
  const char close = image ? '}' : ']';
  const int32_t p = st.position;
  const int32_t limit = mode == MarkupMode::kHeading ? headingTextEnd : st.sourceSize;
  const int32_t start = SkipBlanks(p + 2);
  int32_t q = start;
  while (q < limit) {
    const char c = st.source[q];
    // A missing end is accepted: the target then runs to the blank line or to the limit.
    if ((c == close && q + 1 < limit && st.source[q + 1] == close) || c == '|') break;
    if (IsLineEnd(c) && BlankLineAt(q)) break;
    ++q;
  }
  int32_t end = q < limit ? q : limit;
  while (end > start && (IsBlank(st.source[end - 1]) || IsLineEnd(st.source[end - 1]))) --end;
  if (end == start) return WriteTextBytes(2);  // an empty target opens nothing
  if (int rc = FlushBlank(); rc != 0) return rc;
  (image ? imageTarget : linkTarget) = MarkupTarget{start, end - start};
  const bool bar = q < limit && st.source[q] == '|';
  // In "[[ url | text ]]" the target is the three bytes "url" at offset 3, and the position moves
  // to "text" at offset 9. Without a bar it goes back to the target's start, so TextStep writes
  // those characters as the text.
  st.position = bar ? q + 1 : start;
  if (bar) st.position = SkipBlanks(st.position);
  return ToggleStyle(code);
}

int MarkupPass::EmitTarget(const MarkupTarget& target, bool image) {
  (void)image;
  int32_t start = target.start;
  int32_t length = target.length;
  if (f.targetPrefixes != nullptr) {
    // The first matching entry wins and the search stops, so a longer prefix must come before a
    // shorter one that begins it. The replacement goes out as a template, and the hook gets only
    // what follows the prefix.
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
int MarkupPass::TermColon() {
  const int32_t k = st.nestCount - 1;
  // Moved before the term ends, so notices for both items carry the offset where the data starts.
  // TextStep has checked that a term is open at the innermost level, and the data takes over that
  // same level.
  st.position = SkipBlanks(st.position + 1);
  if (int rc = EndItem(k); rc != 0) return rc;
  return BeginItem(k, kMarkupDataLevel);
}

}  // namespace qel
