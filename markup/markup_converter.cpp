// The wiki-markup converter: a single pass over the source that recognises
// block constructs at line starts and inline constructs in running text, and
// writes the format's templates for each. This file holds the pass's run,
// the pre-scanners and plugins that put their output back into the source,
// and the accessors of the state record.
#include "markup/markup_converter.h"

#include <cstring>

#include "markup/markup_pass.h"

namespace qel {
namespace {

// Steps that neither move the position nor finish: a stuck scanner.
constexpr int32_t kMaxStalledSteps = 16;

}  // namespace

// Each turn offers the position to the pre-scanners, then lets one step convert from there; a
// nonzero code from either ends the run at once, before the closing templates are written.
int MarkupPass::Run() {
  if (On(kMarkupNoDocumentTemplates)) {
    if (int rc = Emit(f.documentBegin); rc != 0) return rc;
  }
  int32_t stalled = 0;
  while (st.position < st.sourceSize) {
    // One free byte belongs to the final NUL, so fewer than two means that no more text fits.
    if (st.outputCapacity - st.outputLength < 2) return kMarkupOutputFull;
    if (int rc = PreScan(); rc != 0) return rc;
    // A pre-scanner may have consumed the rest of the source, and a step needs a byte to look at.
    if (st.position >= st.sourceSize) break;
    const int32_t before = st.position;
    const MarkupMode modeBefore = mode;
    if (int rc = Step(); rc != 0) return rc;
    // A mode change counts as progress, because a step may just switch state and leave the same
    // byte to the next one. The 17th step in a row that changes neither gives up.
    stalled = st.position == before && mode == modeBefore ? stalled + 1 : 0;
    if (stalled > kMaxStalledSteps) return kMarkupInconsistent;
  }
  return Finish();
}

int MarkupPass::Step() {
  switch (mode) {
    case MarkupMode::kBlockStart:
    case MarkupMode::kLineStart: return StartLine();
    case MarkupMode::kPreLineStart: return PreformattedLineStart();
    case MarkupMode::kPreLine: return PreformattedChar();
    case MarkupMode::kParagraph:
    case MarkupMode::kHeading: return TextStep();
  }
  return kMarkupInconsistent;
}

// Pre-scanners may claim a position outside preformatted and verbatim text;
// what they write becomes source there, which they do not scan again.
int MarkupPass::PreScan() {
  if (f.preScanners == nullptr || !On(kMarkupNoPlugins) || mode == MarkupMode::kPreLine ||
      mode == MarkupMode::kPreLineStart || verbatimEnd >= 0 || st.position < preScanFloor ||
      st.position < st.reinjectedEnd) {
    return 0;
  }
  const int32_t at = st.position;
  // The table ends at an entry with a null callback, and the first scanner to return nonzero wins.
  // One that returns 0 must leave position and output as they were, since nothing here restores
  // them.
  for (const MarkupPreScanner* s = f.preScanners; s->callback != nullptr; ++s) {
    const int32_t start = st.outputLength;
    const int32_t column = st.column;
    if (s->callback(st.source, st.sourceSize, &st.position, &st, s->data) == 0) continue;
    // A position moved backwards or past the end is refused; the claim then counts as consuming
    // nothing.
    if (st.position < at || st.position > st.sourceSize) st.position = at;
    const int32_t written = st.outputLength - start;
    if (int rc = Reinject(start, column); rc != 0) return rc;
    // Scanning resumes behind the inserted text. If a scanner at 10 consumes 4 bytes and writes 6,
    // those 6 go in at 14 and the floor becomes 20.
    preScanFloor = st.position + (written > 0 ? written : 0);
    // A claim that neither consumed nor wrote anything would be offered the same byte again if the
    // next step stays in place.
    if (preScanFloor == at) preScanFloor = at + 1;
    return 0;
  }
  preScanFloor = at + 1;
  return 0;
}

// Takes back what was written from `from` on and puts it into the source at
// the position, to be converted as markup.
int MarkupPass::Reinject(int32_t from, int32_t column) {
  const int32_t length = st.outputLength - from;
  if (length <= 0) return 0;
  if (st.reinjections >= kMaxMarkupReinjections) return 0;  // kept as written
  // The sum is taken in 64 bits so that it cannot overflow. The code makes the caller retry with a
  // larger destination, whose lower half gives the source more room.
  if (static_cast<int64_t>(st.sourceSize) + length > st.sourceRoom) return kMarkupOutputFull;
  const int32_t p = st.position;
  // The tail moves up first to open the gap, and the ranges may overlap. The output must be copied
  // into the gap before it is truncated.
  std::memmove(st.source + p + length, st.source + p, static_cast<size_t>(st.sourceSize - p));
  std::memcpy(st.source + p, st.output + from, static_cast<size_t>(length));
  st.sourceSize += length;
  TruncateMarkupOutput(st, from);
  st.column = column;
  // Keeps reported offsets in terms of the text before the insertion: with 6 bytes put in at 14,
  // the byte once at 14 is now at 20, and 20 - 6 gives 14 again.
  st.sourceBase -= length;
  st.reinjectedEnd = p + length;
  ++st.reinjections;
  noVerbatimCloseBefore = 0;
  // The inserted text may hold the closing brackets that an earlier search missed. INT32_MAX lies
  // beyond every body start, so ParsePlugin searches again.
  noPluginCloseFrom[0] = noPluginCloseFrom[1] = INT32_MAX;
  noBlockCloseFrom[0] = noBlockCloseFrom[1] = INT32_MAX;
  // The heading's end lies at or behind the insertion and moves with the tail, so the inserted
  // text becomes part of the heading.
  if (mode == MarkupMode::kHeading && headingTextEnd >= p) headingTextEnd += length;
  return 0;
}

// Closes whatever the end of the source left open, according to the mode, and then writes the
// document's end template. Inside a preformatted line the line's end template must come before the
// block's.
int MarkupPass::Finish() {
  switch (mode) {
    case MarkupMode::kPreLine:
      if (int rc = Emit(f.preLineEnd); rc != 0) return rc;
      [[fallthrough]];
    case MarkupMode::kPreLineStart:
      if (int rc = Emit(f.preEnd); rc != 0) return rc;
      if (int rc = Notify(f.itemHook, 0, 0, 0, "{{{"); rc != 0) return rc;
      break;
    case MarkupMode::kHeading:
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
  // The byte is free because WriteMarkupOutput refuses text that would take it; the NUL is not
  // counted in the length.
  st.output[st.outputLength] = '\0';
  return 0;
}

// plugin -> '<<' name [blanks lineEnd] body [lineEnd] '>>', or the same with
// three angle brackets. False when no name follows on the same line or no
// closing brackets follow: an unmatched '<<' (as in "a << 3") is text.
bool MarkupPass::ParsePlugin(int32_t p, MarkupPluginMatch* call) {
  const bool triple = At(p + 2) == '<';
  int32_t q = SkipBlanks(p + (triple ? 3 : 2));
  const int32_t nameStart = q;
  // The name also stops at '>', so "<<toc>>" has the name "toc" and an empty body.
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
  // An earlier search from this offset or a lower one reached the end of the source without a
  // match, so this one would too. Without the shortcut, many unmatched '<<' would each scan the
  // whole rest.
  if (bodyStart >= noPluginCloseFrom[triple ? 1 : 0]) return false;
  int32_t bodyEnd = bodyStart;
  while (bodyEnd < st.sourceSize && !Has(bodyEnd, closeMark)) ++bodyEnd;
  if (bodyEnd >= st.sourceSize) {
    noPluginCloseFrom[triple ? 1 : 0] = bodyStart;
    return false;
  }
  // The end is fixed before the line end is trimmed off the body. For "<<raw\nabc\r\n>>" at offset
  // 0 the brackets close at 11, so the end is 13, while the body runs from 6 to 9 and has length
  // 3.
  const int32_t end = bodyEnd + closeLength;
  if (bodyEnd > bodyStart && st.source[bodyEnd - 1] == '\n') --bodyEnd;
  if (bodyEnd > bodyStart && st.source[bodyEnd - 1] == '\r') --bodyEnd;

  // An unknown name still counts as a match, with a null plugin, so that CallPlugin can drop the
  // whole call.
  call->plugin = nullptr;
  for (const MarkupPlugin* e = f.plugins; e != nullptr && e->name != nullptr; ++e) {
    const bool eTriple = (e->flags & kMarkupPluginTriple) != 0;
    if (eTriple != triple) continue;
    const auto length = static_cast<int32_t>(std::strlen(e->name));
    const bool prefix = (e->flags & kMarkupPluginPrefix) != 0;
    // A prefix entry "csv" also takes the name "csv2". The first fitting entry wins, so a more
    // specific name must stand before a prefix that covers it.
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

int MarkupPass::CallPlugin(const MarkupPluginMatch& call) {
  // Moving past the call first makes Reinject insert the output behind it, so the call itself is
  // not read again.
  st.position = call.end;
  if (call.plugin == nullptr) return 0;  // no such plugin: consumed without output
  const bool block = (call.plugin->flags & kMarkupPluginBlock) != 0;
  if (block) {
    if (int rc = CloseAll(); rc != 0) return rc;
    mode = MarkupMode::kBlockStart;
  } else {
    if (int rc = FlushBlank(); rc != 0) return rc;
    // Inline output needs something to stand in: a paragraph is begun unless a paragraph, a
    // heading or a nesting level is already open.
    if (mode != MarkupMode::kParagraph && mode != MarkupMode::kHeading && !paragraphOpen &&
        st.nestCount == 0) {
      if (int rc = BeginParagraph(); rc != 0) return rc;
    }
  }
  // Taken after the templates above are written, so that Reinject takes back the plugin's own
  // output and leaves them in place.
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

// Writes all the bytes or none: when they do not fit, the output and its counters stay unchanged.
int WriteMarkupOutput(MarkupConverterState* state, const char* bytes, int32_t count) {
  if (count <= 0) return 0;
  // One byte stays free for the final NUL.
  if (static_cast<int64_t>(state->outputLength) + count + 1 > state->outputCapacity) {
    return kMarkupOutputFull;
  }
  std::memmove(state->output + state->outputLength, bytes, static_cast<size_t>(count));
  state->outputChars += CountUtf16Units(bytes, count);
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

// Finish writes the final NUL, so a hook must go by the length during the conversion.
char* GetMarkupOutput(MarkupConverterState* state, int32_t* length) {
  *length = state->outputLength;
  return state->output;
}

const char* GetMarkupListMarks(MarkupConverterState* state) {
  int32_t n = 0;
  // Bounded by the array, which also leaves room in the marks for the NUL. Kinds {-100, 3} give
  // "*#".
  for (int32_t k = 0; k < state->nestCount && k < kMaxMarkupNesting; ++k) {
    const int32_t kind = state->nestKinds[k];
    char mark = ':';  // definition data and indentation
    if (kind == kMarkupBulletLevel) {
      // The named kinds are all negative, so a positive value can only be a numbered list's next
      // item number.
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
    // A "\r\n" pair counts once, at its '\n', and a lone '\r' counts by itself: "a\r\nb\rc" adds
    // 2.
    if (c == '\n' || (c == '\r' && (k + 1 >= state->sourceSize || state->source[k + 1] != '\n'))) {
      ++state->line;
    }
  }
  // The mark does not move back with the position, so bytes already counted are not counted twice.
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

// The room lies outside the source text until the size grows, and Reinject may overwrite it when
// it moves the tail up.
char* GetMarkupSourceRoom(MarkupConverterState* state, int32_t* room) {
  *room = state->sourceRoom - state->sourceSize;
  return state->source + state->sourceSize;
}

int AppendMarkupText(MarkupConverterState* state, const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (WriteMarkupOutput(state, text, length) != 0) return kMarkupOutputFull;
  // Replaces the advance made by WriteMarkupOutput, which assumes bytes without a line end; this
  // text may hold some.
  state->column = 0;
  return 0;
}

int CopyMarkupSource(int32_t count, int32_t copy, int32_t encode, MarkupConverterState* state) {
  const int32_t room = state->sourceSize - state->position;
  // With 10 bytes left, a count of 25 gives 10; a negative count gives 0.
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
        // An encoder that does not advance is pushed on by one byte, so the loop ends.
        if (p <= before) p = before + 1;
      }
    } else {
      rc = WriteMarkupOutput(state, state->source + start, n);
    }
  }
  // The position moves by the clipped count even when nothing was copied or the write failed.
  state->position = start + n;
  state->column = 0;
  return rc;
}

int ConvertMarkup(const char* source, int32_t sourceLength, char* destination,
                  int32_t destinationSize, const MarkupConversion& how,
                  MarkupConverted* converted) {
  if (source == nullptr) sourceLength = 0;
  if (sourceLength < 0) sourceLength = static_cast<int32_t>(std::strlen(source));
  // The lower half holds the source and its growth, the upper half the output. A size of 101 gives
  // 50 and 51 bytes, so the output keeps at least one byte for the NUL.
  const int32_t half = destinationSize > 0 ? destinationSize / 2 : 0;
  if (destination == nullptr || sourceLength > half || destinationSize - half < 1) {
    return kMarkupOutputFull;
  }
  const MarkupOutputFormat* format = how.format != nullptr ? how.format : &kPlainTextMarkupFormat;
  // An empty line end is replaced as well, which keeps the look at its second character below
  // within the string.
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

  MarkupPass pass(st);
  if (int rc = pass.Run(); rc != 0) return rc;
  *converted = {.text = st.output, .length = st.outputLength, .charCount = st.outputChars};
  return 0;
}

}  // namespace qel
