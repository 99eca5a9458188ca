// Markup turned into formatted text (plain text with style runs) and the
// small window that shows it.
#include "shell/markup_text_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QList>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel {

namespace {

// Turns markup into plain text plus a list of style runs, then replays those runs as formats in a
// text control. ConvertMarkupToStyleRuns drives the converter, whose hooks call StyleRunRecorder
// with a StyleRunBuffer as shared state, and repeats the conversion with larger buffers when one
// fills. ApplyMarkupToTextEdit inserts the text first, then formats run by run, and deletes link
// targets last, because run positions count from the insertion point of the complete text.
// TextWindow wraps a browser control, sends its text down this path or sets it plain, and hides
// instead of closing.
constexpr int32_t kRunRecordBytes = 24;
// The run budget is kept in bytes and converted to a count by taking off this header and dividing
// by the record size. 116 bytes is thus the smallest budget that holds one run.
constexpr int32_t kRunBufferHeader = 92;

// The run kind of a notice and its extra kind (the bold copy), 0 for none.
int32_t RunKind(const char* markup, int32_t level, int32_t* extra) {
  *extra = 0;
  auto is = [markup](const char* m) { return std::strcmp(markup, m) == 0; };
  // Level -1 marks inline markup. The table order matters: the index plus one is the StyleRunKind
  // value, so "//" at index 1 gives kRunItalic, 2.
  if (level == -1) {
    static const char* const kInline[] = {"**", "//", "__", "^^", ",,", "##", "[[", "{{"};
    for (int32_t k = 0; k < 8; ++k) {
      if (is(kInline[k])) return k + 1;
    }
    // Kind 0 makes the recorder skip the notice at its beginning and its end alike, so the open
    // stack stays balanced.
    return 0;
  }
  if (is("=")) return kRunHeading;
  if (is("|")) return kRunCell;
  if (is("|=")) {
    *extra = kRunHeaderCell;
    return kRunCell;
  }
  if (is("*")) return kRunBullet;
  if (is("#")) return kRunNumbered;
  if (is(";")) {
    *extra = kRunTerm;
    return kRunTermItem;
  }
  if (is(";:")) return kRunDefinition;
  if (is(":")) return kRunIndentation;
  if (is("{{{")) return kRunMonospace;
  return kRunParagraph;
}

double TwipsToPixels(const QWidget* widget, double twips) {
  return twips / 1440.0 * widget->logicalDpiX();
}

// Moves the blocks touched by [start, end) as a relative start indent: the
// first line `addTwips` further right, the other lines `addTwips` - 300
// twips further, so that the first line stands 300 twips right of them.
void OffsetIndent(QTextEdit* control, int32_t start, int32_t end, double addTwips) {
  // Offsets add to what the block already has. At 96 dpi, 900 twips on an unindented block put the
  // first line at 60 pixels: the left margin becomes 40 and the text indent 20.
  QTextDocument* doc = control->document();
  const double hang = TwipsToPixels(control, 300);
  const double add = TwipsToPixels(control, addTwips);
  QTextBlock block = doc->findBlock(start);
  // The end is exclusive: a run that ends just after a line break must not move the block that
  // follows it.
  const QTextBlock last = doc->findBlock(std::max(start, end - 1));
  while (block.isValid()) {
    QTextBlockFormat format = block.blockFormat();
    const double firstLine = format.leftMargin() + format.textIndent() + add;
    format.setLeftMargin(std::max(0.0, firstLine - hang));
    format.setTextIndent(firstLine - std::max(0.0, firstLine - hang));
    // This replaces the block's whole format, so the format is read from the block and changed
    // rather than built anew; alignment and other settings survive.
    QTextCursor(block).setBlockFormat(format);
    if (block == last) break;
    block = block.next();
  }
}

}  // namespace

// A begin notice appends a run and pushes its index on the open stack; an end notice pops it and
// fills in the end. A nonzero result is the code that ConvertMarkupToStyleRuns gets back from the
// converter.
int StyleRunRecorder(int32_t level, int32_t, int32_t begin, const char* markup, int32_t,
                     int32_t, MarkupConverterState* state, void* data) {
  auto* buffer = static_cast<StyleRunBuffer*>(data);
  int32_t extra = 0;
  const int32_t kind = RunKind(markup, level, &extra);
  if (kind == 0) return 0;
  // A header cell or a term records two runs over the same range, the item itself and its bold
  // copy, so room is checked for both before either is stored.
  const int32_t needed = extra != 0 ? 2 : 1;
  if (begin == 0 && buffer->openCount < needed) return kStyleRunsUnbalanced;
  const int32_t position = buffer->countCharacters ? GetMarkupOutputCharCount(state)
                                                   : GetMarkupOutputLength(state);
  if (begin != 0) {
    if (static_cast<int32_t>(buffer->runs.size()) + needed > buffer->capacity) {
      return kStyleRunsFull;
    }
    if (buffer->openCount + needed > kMaxOpenStyleRuns) return kStyleRunsTooDeep;
    StyleRun run;
    run.start = position;
    // The end starts equal to the start, so a run is empty until its end notice arrives.
    run.end = position;
    run.kind = kind;
    run.level = level;
    GetMarkupLinkTarget(state, &run.linkOffset, &run.linkLength);
    buffer->open[buffer->openCount++] = static_cast<int32_t>(buffer->runs.size());
    buffer->runs.push_back(run);
    if (extra != 0) {
      run.kind = extra;
      buffer->open[buffer->openCount++] = static_cast<int32_t>(buffer->runs.size());
      buffer->runs.push_back(run);
    }
    return 0;
  }
  for (int32_t k = 0; k < needed; ++k) {
    // Closes the innermost runs without comparing kinds, which relies on notices arriving properly
    // nested.
    buffer->runs[buffer->open[--buffer->openCount]].end = position;
  }
  return 0;
}

int ConvertMarkupToStyleRuns(const char* text, int32_t length, bool links, QString* output,
                             std::vector<StyleRun>* runs) {
  output->clear();
  runs->clear();
  if (text == nullptr || length <= 0) return 0;
  MarkupOutputFormat format = kRichEditMarkupFormat;
  format.itemHook = &StyleRunRecorder;
  format.inlineHook = &StyleRunRecorder;
  if (links) format.linkMiddle = "|";
  // Both sizes double up to this limit, and the arithmetic is 64-bit so that doubling cannot
  // overflow. For 100 bytes the output starts at 1224 and the limit is 66536; after 39168 the next
  // size is cut from 78336 to the limit.
  const int64_t limit = 10 * static_cast<int64_t>(length) + 65536;
  int64_t outputSize = 2 * static_cast<int64_t>(length) + 1024;
  // The first run budget grows with the input: 240 bytes of markup give 356 bytes, that is (356 -
  // 92) / 24 = 11 runs.
  int64_t runBytes = std::max<int64_t>(static_cast<int64_t>(length) + 116,
                                       kRunBufferHeader + kRunRecordBytes);
  std::vector<char> destination;
  for (;;) {
    if (outputSize > INT32_MAX) return kMarkupOutputFull;
    destination.resize(static_cast<size_t>(outputSize));
    // Each pass starts with a fresh buffer, since a pass that stopped early leaves recorded runs
    // and open entries behind.
    StyleRunBuffer buffer;
    buffer.capacity = static_cast<int32_t>((runBytes - kRunBufferHeader) / kRunRecordBytes);
    buffer.runs.reserve(static_cast<size_t>(buffer.capacity));
    format.hookData = &buffer;
    MarkupConverted out;
    const int rc = ConvertMarkup(text, length, destination.data(),
                                 static_cast<int32_t>(outputSize),
                                 {.lineEnd = "\n", .format = &format}, &out);
    if (rc == kMarkupOutputFull) {
      // A pass that already ran at the limit gives up; the output and runs were cleared at the
      // start and remain empty.
      if (outputSize >= limit) return rc;
      outputSize = std::min(outputSize * 2, limit);
      continue;
    }
    if (rc == kStyleRunsFull) {
      if (runBytes >= limit) return rc;
      runBytes = std::min(runBytes * 2, limit);
      continue;
    }
    if (rc != 0) return rc;
    *output = QString::fromUtf8(out.text, out.length);
    *runs = std::move(buffer.runs);
    return 0;
  }
}

namespace {

// What the inserted text between start and end takes from one style run:
// its character format in *chars; a paragraph's or an indentation's
// offset and a first-level heading's centring are set on the blocks here.
// A link keeps its visible text; its target (before the bar) goes into
// *hidden, to be deleted once every run is formatted.
void FormatStyleRun(QTextEdit* control, const StyleRun& run, const QString& plain,
                    int32_t insertion, int32_t start, int32_t end, double basePoints, bool links,
                    std::vector<std::pair<int32_t, int32_t>>* hidden, QTextCharFormat* chars) {
  QTextDocument* doc = control->document();
  switch (run.kind) {
    case kRunBold:
    case kRunTerm:
    case kRunHeaderCell:
      chars->setFontWeight(QFont::Bold);
      break;
    case kRunItalic:
      chars->setFontItalic(true);
      break;
    case kRunUnderline:
      chars->setFontUnderline(true);
      break;
    case kRunRaised:
    case kRunLowered:
      // 100 twips (5 points) as a share of the font height.
      chars->setBaselineOffset((run.kind == kRunRaised ? 500.0 : -500.0) / basePoints);
      break;
    case kRunMonospace:
      chars->setFontFamilies(QStringList{QStringLiteral("Courier")});
      chars->setFontFixedPitch(true);
      break;
    case kRunLink:
      if (links) {
        // The bar is sought in the converted text, where run positions apply directly. With
        // insertion 100, a run from 4 to 20 and a bar at 12, the target is characters 4 to 11 and
        // the range 104 to 113 is hidden, bar included. A bar at or past the run's end belongs to
        // other text.
        const int32_t bar = static_cast<int32_t>(plain.indexOf(u'|', run.start));
        if (bar >= 0 && bar < run.end) {
          hidden->emplace_back(insertion + run.start, insertion + bar + 1);
          chars->setAnchor(true);
          chars->setAnchorHref(plain.mid(run.start, bar - run.start));
          chars->setFontUnderline(true);
        }
      }
      break;
    case kRunParagraph:
      OffsetIndent(control, start, end, 300);
      break;
    case kRunHeading: {
      const int32_t level = std::clamp(run.level, 1, 6);
      // Level 1 gives 18 points, and each further level 2 points less, down to 8 at level 6.
      chars->setFontPointSize((400.0 - 40.0 * level) / 20.0);
      if (level == 1) {
        // A heading is one line: its block alone is centred, not the
        // paragraph whose start the run's end may touch.
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        QTextCursor(doc->findBlock(start)).mergeBlockFormat(centred);
      }
      break;
    }
    case kRunIndentation:
      OffsetIndent(control, start, end, 600.0 * std::clamp(run.level, 0, 16) + 300);
      break;
    // Images, cells and list items get no format here; their text stands as converted.
    default:
      break;
  }
}

// Hidden text does not exist here: the link targets go, last first, so
// that the positions of those before them still hold.
void RemoveHiddenRanges(QTextDocument* doc, std::vector<std::pair<int32_t, int32_t>>* hidden) {
  std::sort(hidden->begin(), hidden->end());
  for (auto it = hidden->rbegin(); it != hidden->rend(); ++it) {
    QTextCursor range(doc);
    range.setPosition(it->first);
    range.setPosition(it->second, QTextCursor::KeepAnchor);
    range.removeSelectedText();
  }
}

}  // namespace

bool ApplyMarkupToTextEdit(QTextEdit* control, const char* text, int32_t length, bool append,
                           const QTextCharFormat* baseFormat, bool links) {
  // A negative length means zero-terminated text; a null pointer then counts as empty.
  if (length < 0) length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  QString plain;
  std::vector<StyleRun> runs;
  // Conversion comes before any change to the control, so that a failure leaves it untouched.
  if (ConvertMarkupToStyleRuns(text, length, links, &plain, &runs) != 0) return false;

  QTextCursor cursor = control->textCursor();
  int32_t insertion = 0;
  if (append) {
    // Inserting replaces a selection, so the new text begins where the selection started,
    // whichever end the caret is at.
    insertion = cursor.selectionStart();
  } else {
    control->clear();
    cursor = QTextCursor(control->document());
  }
  QTextCharFormat base;
  if (baseFormat != nullptr) {
    base = *baseFormat;
  } else {
    base.setFont(control->document()->defaultFont());
  }
  // Groups insertion, formatting and deletion into one edit, so that they undo as a single step.
  cursor.beginEditBlock();
  cursor.insertText(plain, base);
  const int32_t insertedEnd = cursor.position();

  QTextDocument* doc = control->document();
  // A font sized in pixels has no point size, hence the fallbacks to the document's font and then
  // to 11; FormatStyleRun divides by this value, so it must be positive.
  const double basePoints =
      base.hasProperty(QTextFormat::FontPointSize) && base.fontPointSize() > 0
          ? base.fontPointSize()
          : doc->defaultFont().pointSizeF() > 0 ? doc->defaultFont().pointSizeF() : 11.0;
  std::vector<std::pair<int32_t, int32_t>> hidden;  // ranges deleted after formatting
  for (const StyleRun& run : runs) {
    const int32_t start = std::min(insertion + run.start, insertedEnd);
    const int32_t end = std::min(insertion + std::max(run.start, run.end), insertedEnd);
    QTextCursor range(doc);
    range.setPosition(start);
    range.setPosition(end, QTextCursor::KeepAnchor);
    QTextCharFormat chars;
    FormatStyleRun(control, run, plain, insertion, start, end, basePoints, links, &hidden,
                   &chars);
    // Merging changes only the properties that are set, so bold inside a heading keeps the
    // heading's size. Paragraph and indentation runs leave the format empty and need no merge.
    if (!chars.properties().isEmpty() && end > start) range.mergeCharFormat(chars);
  }
  // Deleting targets any earlier would shift the text under runs not yet formatted.
  RemoveHiddenRanges(doc, &hidden);
  cursor.endEditBlock();
  // The caret goes to the start of the document, even after an append.
  QTextCursor top(doc);
  control->setTextCursor(top);
  return true;
}

bool ShowMarkupInTextEdit(QTextEdit* control, const QString& text, bool append,
                          const QTextCharFormat* baseFormat, bool links) {
  const QByteArray utf8 = text.toUtf8();
  return ApplyMarkupToTextEdit(control, utf8.constData(), static_cast<int32_t>(utf8.size()),
                               append, baseFormat, links);
}

void SetTabStops(QTextEdit* control, int32_t stepTwips) {
  QList<qreal> stops;
  stops.reserve(32);
  // The stops are pixels computed from the control's current resolution: at 96 dpi, 480 twips give
  // stops at 0, 32, 64 and on to 992.
  for (int32_t k = 0; k < 32; ++k) stops.append(TwipsToPixels(control, double(k) * stepTwips));
  // Starting from the present default option keeps its other settings, such as alignment.
  QTextOption option = control->document()->defaultTextOption();
  option.setTabArray(stops);
  control->document()->setDefaultTextOption(option);
}

TextWindow::TextWindow(const QString& title, bool readOnly, bool markup, bool wrap, bool topmost,
                       bool maximizeBox, QWidget* parent)
    : QWidget(parent, Qt::Window), readOnly_(readOnly), markup_(markup) {
  // The customize hint turns off the default window hints, so the title bar offers only what is
  // listed here and added below.
  Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
  if (maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  if (topmost) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  setWindowTitle(title);
  control_ = new QTextBrowser(this);
  // Links are shown as text only: nothing in this window opens them.
  control_->setOpenLinks(false);
  control_->setOpenExternalLinks(false);
  control_->setReadOnly(readOnly);
  control_->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
  if (!wrap) control_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QFont font(faceName_);
  font.setPointSize(11);
  font.setWeight(QFont::Normal);
  // Markup shown without a base format takes this font, so it also sets the size of the window's
  // ordinary text.
  control_->document()->setDefaultFont(font);
  SetTabStops(control_, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control_);
  resize(500, 300);
}

void TextWindow::SetTextWindowText(const QString& text, bool plain) {
  if (markup_ && !plain) {
    ShowMarkupInTextEdit(control_, text, false, nullptr, false);
    return;
  }
  // Copying the present default font keeps its point size; only the face and weight are set again.
  QFont font = control_->document()->defaultFont();
  font.setFamilies(QStringList{faceName_});
  font.setWeight(QFont::Normal);
  control_->document()->setDefaultFont(font);
  control_->clear();
  SetTabStops(control_, 480);
  control_->setReadOnly(readOnly_);
  control_->setPlainText(text);
}

void TextWindow::SetTextWindowTitle(const QString& title) { setWindowTitle(title); }

void TextWindow::ShowTextWindow() {
  // Showing a minimized window would leave it minimized, so it is restored first.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TextWindow::HideTextWindow() { hide(); }

void TextWindow::closeEvent(QCloseEvent* event) {
  // An accepted close event would let Qt go on with closing the widget; ignoring it leaves only
  // the hiding, and ShowTextWindow can bring back the same text.
  event->ignore();
  hide();
}

}  // namespace qel
