// The wiki-markup converter's constructs at line starts: paragraphs,
// headings, rules, preformatted blocks, nameless blocks, lists, definition
// lists, indentation and tables.
#include <cstring>

#include "markup/markup_pass.h"

namespace qel {

// lineStart -> blankLine | heading | rule | preformatted | plugin | tableRow
//            | listLine | text
int MarkupPass::StartLine() {
  // Only blanks are left when the source runs out here: the position moves to the end and open
  // constructs stay open, since nothing is closed on this path.
  const int32_t q = SkipBlanks(st.position);
  if (q >= st.sourceSize) {
    st.position = q;
    return 0;
  }
  const char c = st.source[q];
  if (IsLineEnd(c)) {
    st.position = SkipLineEnd(q);
    // A blank line closes the open constructs only when it follows a line of text. In kBlockStart
    // they are already closed, so further blank lines are just consumed.
    if (mode == MarkupMode::kLineStart) {
      if (int rc = CloseAll(); rc != 0) return rc;
      mode = MarkupMode::kBlockStart;
    }
    return 0;
  }
  st.position = q;
  // As these tests use it, On() with a kMarkupNo... flag is true when the construct is allowed,
  // despite the flag's name.
  const bool tableRow = c == '|' && On(kMarkupNoTables);
  // The first line without a leading bar ends the table. This must come before the tests below, so
  // that they see the line as the start of a new block.
  if (InTable() && !tableRow) {
    if (int rc = CloseAll(); rc != 0) return rc;
    mode = MarkupMode::kBlockStart;
  }
  if (c == '=') return BeginHeading();
  if (c == '-' && On(kMarkupNoRules) && Has(q, "----")) {
    // Four dashes are the minimum and longer runs count too. With anything but blanks after them,
    // as in "---- x", the line falls through and becomes running text.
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
    MarkupPluginMatch call{};
    if (ParsePlugin(q, &call) && call.plugin != nullptr &&
        (call.plugin->flags & kMarkupPluginBlock) != 0) {
      return CallPlugin(call);
    }
  }
  if (tableRow) return TableLine();
  bool taken = false;
  if (int rc = ListLine(&taken); rc != 0 || taken) return rc;
  // Running text.
  if (mode == MarkupMode::kLineStart && st.nestCount > 0) {
    pendingBlank = true;  // the item goes on
  } else if (mode == MarkupMode::kLineStart && paragraphOpen && On(kMarkupEveryLineParagraph)) {
    pendingBlank = true;
  } else {
    // CloseParagraph does nothing when no paragraph is open, so this branch serves both the first
    // line of a block and a new line that may not join the open paragraph.
    if (int rc = CloseParagraph(); rc != 0) return rc;
    if (int rc = BeginParagraph(); rc != 0) return rc;
  }
  mode = MarkupMode::kParagraph;
  return 0;
}

// The hook runs before the opening text, and CloseParagraph calls it after the closing text, so
// the two hook calls enclose the paragraph's output. Headings, levels and cells keep the same
// order.
int MarkupPass::BeginParagraph() {
  st.level = 0;
  st.item = 0;
  st.indentation = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "p"); rc != 0) return rc;
  if (int rc = Emit(f.paragraphBegin); rc != 0) return rc;
  paragraphOpen = true;
  pendingBlank = false;
  mode = MarkupMode::kParagraph;
  return 0;
}

// Drops pendingBlank even when no paragraph is open, so that a blank owed between two joined lines
// does not outlive its block.
int MarkupPass::CloseParagraph() {
  pendingBlank = false;
  if (!paragraphOpen) return 0;
  // Styles close first, so that their closing texts land inside the paragraph.
  if (int rc = CloseStyles(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Emit(f.paragraphEnd); rc != 0) return rc;
  paragraphOpen = false;
  return Notify(f.itemHook, 0, 0, 0, "p");
}

// Closes the styles, the paragraph and every nesting level.
int MarkupPass::CloseAll() {
  if (int rc = CloseStyles(); rc != 0) return rc;
  if (int rc = CloseParagraph(); rc != 0) return rc;
  if (int rc = CloseLevelsTo(0); rc != 0) return rc;
  st.indentation = 0;
  return 0;
}

// Closes from the innermost level outwards, ending each level's item before the level itself. The
// loop advances because EndLevel lowers nestCount; an error stops it with the outer levels still
// open.
int MarkupPass::CloseLevelsTo(int32_t depth) {
  while (st.nestCount > depth) {
    const int32_t k = st.nestCount - 1;
    if (int rc = EndItem(k); rc != 0) return rc;
    if (int rc = EndLevel(k); rc != 0) return rc;
  }
  return 0;
}

// heading -> '='+ text ['='+] lineEnd
int MarkupPass::BeginHeading() {
  if (int rc = CloseAll(); rc != 0) return rc;
  const int32_t q = st.position;
  int32_t p = q;
  while (At(p) == '=') ++p;
  int32_t level = p - q;
  // Without the flag a single "=" gives the same level as "==".
  if (level == 1 && !On(kMarkupSingleEqualsLevel2)) level = 2;
  // A limit below 1 counts as 1. With highestHeading 3, "=====" becomes a level 3 heading.
  const int32_t highest = f.highestHeading < 1 ? 1 : f.highestHeading;
  if (level > highest) level = highest;
  if (level > kMaxMarkupSections) level = kMaxMarkupSections;
  const int32_t textStart = SkipBlanks(p);
  // Trims blanks, then closing "=" signs, then the blanks before those: "== a = b == " leaves "a =
  // b". An "=" inside the text stays.
  int32_t end = LineEndFrom(textStart);
  while (end > textStart && IsBlank(st.source[end - 1])) --end;
  while (end > textStart && st.source[end - 1] == '=') --end;
  while (end > textStart && IsBlank(st.source[end - 1])) --end;

  // Sections outlive their headings and end only when a heading of the same or a lower level
  // number arrives. With 1, 2, 3 open, a new level 2 ends 3 and 2 and leaves 1, 2. The stack is
  // therefore strictly increasing, and with the cap above it holds at most kMaxMarkupSections
  // entries.
  while (sectionCount > 0 && sections[sectionCount - 1] >= level) {
    if (int rc = Notify(f.blockHook, sections[sectionCount - 1], 0, 0, "="); rc != 0) return rc;
    --sectionCount;
  }
  sections[sectionCount++] = level;
  if (int rc = Notify(f.blockHook, level, 0, 1, "="); rc != 0) return rc;
  if (level == 1) {
    // Level 2 numbers restart under each level 1 heading. Deeper levels are not counted and report
    // number 0.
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
  // The heading's text is not written here: the position goes to its start and the mode to
  // kHeading, while headingTextEnd keeps the trimmed end for EndHeading.
  headingTextEnd = end;
  st.position = textStart;
  pendingBlank = false;
  mode = MarkupMode::kHeading;
  return 0;
}

int MarkupPass::EndHeading() {
  if (int rc = CloseStyles(); rc != 0) return rc;
  pendingBlank = false;
  st.level = headingLevel;
  if (int rc = Emit(f.headingEnd); rc != 0) return rc;
  if (int rc = Notify(f.itemHook, headingLevel, 0, 0, "="); rc != 0) return rc;
  // The position may already be past the trimmed end, so the later of the two is taken. Going on
  // from there to the line end skips the closing "=" signs without writing them.
  const int32_t from = st.position > headingTextEnd ? st.position : headingTextEnd;
  st.position = SkipLineEnd(LineEndFrom(from));
  mode = MarkupMode::kBlockStart;
  return 0;
}

// rule -> '----' '-'* blanks lineEnd
int MarkupPass::Rule() {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "----"); rc != 0) return rc;
  if (int rc = Emit(f.rule); rc != 0) return rc;
  if (int rc = Notify(f.itemHook, 0, 0, 0, "----"); rc != 0) return rc;
  // StartLine has checked that only blanks follow the dashes, so dropping the rest of the line
  // loses no text.
  st.position = SkipLineEnd(LineEndFrom(st.position));
  mode = MarkupMode::kBlockStart;
  return 0;
}

// preformatted -> '{{{' lineEnd line* '}}}' lineEnd
int MarkupPass::BeginPreformatted() {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.level = 0;
  if (int rc = Notify(f.itemHook, 0, 0, 1, "{{{"); rc != 0) return rc;
  if (int rc = Emit(f.preBegin); rc != 0) return rc;
  st.position = SkipLineEnd(LineEndFrom(st.position));
  mode = MarkupMode::kPreLineStart;
  return 0;
}

// Only braces in the first column close the block. Exactly one blank before them is dropped, so "
// }}}" is written as "}}}", while two blanks are both kept.
int MarkupPass::PreformattedLineStart() {
  const int32_t q = st.position;
  if (Has(q, "}}}") && RestIsBlank(q + 3)) {
    if (int rc = Emit(f.preEnd); rc != 0) return rc;
    if (int rc = Notify(f.itemHook, 0, 0, 0, "{{{"); rc != 0) return rc;
    st.position = SkipLineEnd(LineEndFrom(q));
    mode = MarkupMode::kBlockStart;
    return 0;
  }
  if (int rc = Emit(f.preLineBegin); rc != 0) return rc;
  // " }}}" keeps the braces as text and the block open.
  if (At(q) == ' ' && Has(q + 1, "}}}")) st.position = q + 1;
  mode = MarkupMode::kPreLine;
  return 0;
}

int MarkupPass::PreformattedChar() {
  const int32_t p = st.position;
  const char c = st.source[p];
  if (IsLineEnd(c)) {
    st.position = SkipLineEnd(p);
    mode = MarkupMode::kPreLineStart;
    return Emit(f.preLineEnd);
  }
  if (c == '\t') {
    // Fills up to the next multiple of 4: column 5 gives 3 blanks, column 8 gives 4. Adding 4
    // before the second remainder keeps the result in range for a negative column, where % alone
    // would give a negative value.
    const int32_t blanks = 4 - (st.column % 4 + 4) % 4;
    for (int32_t k = 0; k < blanks; ++k) {
      if (WriteMarkupOutput(&st, " ", 1) != 0) return kMarkupOutputFull;
    }
    st.position = p + 1;
    return 0;
  }
  if (f.preEncoder == nullptr) {
    const int32_t length = Utf8SequenceLength(st.source, st.sourceSize, p);
    // A sequence cut off by the end of the source is copied only as far as the source goes.
    const int32_t count = p + length <= st.sourceSize ? length : st.sourceSize - p;
    st.position = p + count;
    return WriteMarkupOutput(&st, st.source + p, count);
  }
  int rc = f.preEncoder(st.source, st.sourceSize, &st.position, &st, f.preEncoderData);
  // Forces a step of at least one byte, since an encoder that leaves the position alone would be
  // called on the same character forever.
  if (st.position <= p) st.position = p + 1;
  return rc;
}

// namelessBlock -> '<<' blanks lineEnd ... lineEnd '>>' blanks lineEnd
// The position after the line that closes the block opened on the current
// line, -1 when no line closes it.
int32_t MarkupPass::NamelessBlockEnd(bool triple) {
  const char* close = triple ? ">>>" : ">>";
  const int32_t from = SkipLineEnd(LineEndFrom(st.position));
  // A search that failed from an earlier line also covers every later one, so it is not repeated.
  // This keeps a text with many unclosed openers from being scanned to its end for each. The two
  // kinds of closer have separate entries.
  if (from >= noBlockCloseFrom[triple ? 1 : 0]) return -1;
  for (int32_t p = from; p < st.sourceSize;) {
    const int32_t q = SkipBlanks(p);
    const int32_t lineEnd = LineEndFrom(p);
    // The closer may be indented. ">>>" does not close a "<<" block, because the third ">" makes
    // the rest of the line not blank.
    if (Has(q, close) && RestIsBlank(q + (triple ? 3 : 2))) return SkipLineEnd(lineEnd);
    p = SkipLineEnd(lineEnd);
  }
  noBlockCloseFrom[triple ? 1 : 0] = from;
  return -1;
}

// Nothing between the opening and closing lines is written, yet the block still ends whatever was
// open before it.
int MarkupPass::SkipNamelessBlock(int32_t end) {
  if (int rc = CloseAll(); rc != 0) return rc;
  st.position = end;
  mode = MarkupMode::kBlockStart;
  return 0;
}

// listLine -> marker+ blanks text, marker -> '*' | '#' | ';' | ':'. The markers
// are matched level by level with the open levels; the first that does not
// match ends those levels, and the rest open new ones.
int MarkupPass::ListLine(bool* taken) {
  // Each return before taken is set leaves the caller's false in place, and the line is then
  // handled as running text.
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
    // A positive kind is a numbered level, and its value is the number of the next item. A marker
    // that does not fit an outermost bullet or numbered list is text of the current item and does
    // not end the list.
    const int32_t outer = st.nestKinds[0];
    if (outer == kMarkupBulletLevel && first != '*') return 0;
    if (outer > 0 && first != '#') return 0;
  }
  int32_t kinds[kMaxMarkupNesting];
  int32_t n = 0;
  // n counts the levels this line asks for, matched those already open that it keeps. With a
  // numbered list open inside a bullet list, "**" gives matched 1 and n 2: the numbered level
  // closes and a bullet level opens in its place.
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
  // Happens when a leading ":" fits no open level and may not open one either.
  if (n == 0) return 0;
  *taken = true;
  if (int rc = CloseParagraph(); rc != 0) return rc;
  st.position = SkipBlanks(p);

  // The current item ends unless the format nests the new list inside it.
  const bool inside = f.nestsLists != 0 && n > matched && matched == d && d > 0 &&
                      st.nestKinds[d - 1] != kMarkupIndentLevel;
  if (d > 0 && !inside) {
    // Ending a numbered item also advances its level's number, so this must happen before the next
    // item begins.
    if (int rc = EndItem(d - 1); rc != 0) return rc;
  }
  while (st.nestCount > matched) {
    const int32_t k = st.nestCount - 1;
    if (int rc = EndItem(k); rc != 0) return rc;
    if (int rc = EndLevel(k); rc != 0) return rc;
  }
  for (int32_t k = matched; k < n; ++k) {
    // A format that nests lists needs an item around each inner list. "**" outside a list
    // therefore opens level 1, an item in it, and then level 2.
    if (f.nestsLists != 0 && k > 0 && !itemOpen[k - 1] &&
        st.nestKinds[k - 1] != kMarkupIndentLevel) {
      if (int rc = BeginItem(k - 1, st.nestKinds[k - 1]); rc != 0) return rc;
    }
    if (int rc = BeginLevel(k, kinds[k]); rc != 0) return rc;
  }
  const int32_t k = n - 1;
  // Returning from a nested list can find this level's item still open. It must end before the
  // kind is read below, because EndItem raises the number there.
  if (int rc = EndItem(k); rc != 0) return rc;
  int32_t itemKind = st.nestKinds[k];
  // Terms and definitions share one level, and the last marker of the line decides which of them
  // this item is.
  if (IsDefinitionLevel(itemKind)) itemKind = last == ';' ? kMarkupTermLevel : kMarkupDataLevel;
  return BeginItem(k, itemKind);
}

int MarkupPass::BeginLevel(int32_t k, int32_t kind) {
  st.nestKinds[k] = kind;
  // The level is registered with no open item before anything is written; BeginItem or BeginCell
  // then opens the first one.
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

int MarkupPass::EndLevel(int32_t k) {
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
    // The last row stays open after its final cell, so it is closed here, ahead of the table's
    // closing text. The callers have already ended the cell through EndItem.
    if (rowOpen) {
      if (int rc = Emit(f.rowEnd); rc != 0) return rc;
      rowOpen = false;
    }
  }
  if (int rc = Emit(text); rc != 0) return rc;
  st.nestCount = k;
  return Notify(f.blockHook, k + 1, 0, 0, markup);
}

int MarkupPass::BeginItem(int32_t k, int32_t kind) {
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
    // A definition that does not directly follow a term gets an empty one. After "; a" and ": b",
    // the line ": c" finds the data kind left by b. The check must precede the update of nestKinds
    // below.
    if (st.nestKinds[k] != kMarkupTermLevel) {
      if (int rc = Emit(f.emptyTerm); rc != 0) return rc;
    }
  }
  if (IsDefinitionLevel(kind)) st.nestKinds[k] = kind;
  if (int rc = Notify(f.itemHook, k + 1, number, 1, markup); rc != 0) return rc;
  if (int rc = Emit(text); rc != 0) return rc;
  itemOpen[k] = true;
  // With a step of 2, an item on the second level (k = 1) is indented by 4. A zero or negative
  // step gives no indentation.
  st.indentation = (k + 1) * (f.indentStep > 0 ? f.indentStep : 0);
  pendingBlank = false;
  mode = MarkupMode::kParagraph;
  return 0;
}

int MarkupPass::EndItem(int32_t k) {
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
  // Stores the number for the next item and stops at INT32_MAX instead of overflowing. The hook
  // below still gets the number of the item that ended.
  if (kind > 0 && kind < INT32_MAX) st.nestKinds[k] = kind + 1;
  return Notify(f.itemHook, k + 1, kind > 0 ? kind : 0, 0, markup);
}

// tableRow -> ('|' | '|=') cellText ... ['|' blanks] lineEnd
int MarkupPass::TableLine() {
  if (!InTable()) {
    if (int rc = CloseAll(); rc != 0) return rc;
    if (int rc = BeginLevel(0, kMarkupCellLevel); rc != 0) return rc;
  } else {
    // Does nothing if the previous row ended with a bar, because CellBar has then closed the cell
    // already.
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

int MarkupPass::BeginCell(int32_t k, bool header) {
  // The kind is rewritten for each cell, so that EndCell picks the closing text that matches the
  // opening one.
  st.nestKinds[k] = header ? kMarkupHeaderCellLevel : kMarkupCellLevel;
  st.level = k + 1;
  st.item = 0;
  if (int rc = Notify(f.itemHook, k + 1, 0, 1, header ? "|=" : "|"); rc != 0) return rc;
  if (int rc = Emit(header ? f.headerCellBegin : f.cellBegin); rc != 0) return rc;
  itemOpen[k] = true;
  // Taken after the opening text is written, so that the trimming in EndCell cannot cut into that
  // text.
  cellContentStart = st.outputLength;
  st.indentation = 0;
  pendingBlank = false;
  st.position = SkipBlanks(st.position);
  mode = MarkupMode::kParagraph;
  return 0;
}

int MarkupPass::EndCell(int32_t k) {
  if (!itemOpen[k]) return 0;
  if (int rc = CloseStyles(); rc != 0) return rc;
  pendingBlank = false;
  // Blanks written before the bar do not belong to the cell.
  int32_t end = st.outputLength;
  while (end > cellContentStart && IsBlank(st.output[end - 1])) --end;
  if (end < st.outputLength) {
    // The column goes back by the number of blanks removed, to stay in step with the shortened
    // output.
    st.column -= st.outputLength - end;
    TruncateMarkupOutput(st, end);
  }
  const bool header = st.nestKinds[k] == kMarkupHeaderCellLevel;
  st.level = k + 1;
  if (int rc = Emit(header ? f.headerCellEnd : f.cellEnd); rc != 0) return rc;
  itemOpen[k] = false;
  return Notify(f.itemHook, k + 1, 0, 0, header ? "|=" : "|");
}

int MarkupPass::CellBar() {
  const int32_t k = st.nestCount - 1;
  const int32_t p = st.position;
  if (int rc = EndCell(k); rc != 0) return rc;
  // A bar with only blanks after it ends the last cell and opens no empty one: "|a|b|" has two
  // cells. The row itself stays open until TableLine or EndLevel closes it.
  if (RestIsBlank(p + 1)) {
    st.position = LineEndFrom(p + 1);  // the row's last cell has ended
    return 0;
  }
  const bool header = At(p + 1) == '=';
  st.position = p + (header ? 2 : 1);
  return BeginCell(k, header);
}

}  // namespace qel
