// Markup shown as formatted text: the markup is converted to plain text
// while a recorder notes where each element begins and ends (style runs);
// the text goes into a text control and the runs become character and
// paragraph formats. The text window is the small frame that the about and
// help commands show their texts in.
#pragma once

#include <QString>
#include <QTextCharFormat>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "markup/markup_converter.h"

class QTextBrowser;
class QTextEdit;

namespace qel {

// Kinds of style runs.
enum StyleRunKind : int32_t {
  kRunBold = 1,
  kRunItalic = 2,
  kRunUnderline = 3,
  kRunRaised = 4,
  kRunLowered = 5,
  kRunMonospace = 6,
  kRunLink = 7,
  kRunImage = 8,
  kRunTerm = 9,        // the bold copy of a definition term
  kRunHeaderCell = 10, // the bold copy of a table header cell
  kRunParagraph = 11,
  kRunHeading = 12,
  kRunCell = 13,
  kRunBullet = 14,
  kRunNumbered = 15,
  kRunTermItem = 16,
  kRunDefinition = 17,
  kRunIndentation = 18,
};

// Where one markup element lies in the converted text, in UTF-16 units.
struct StyleRun {
  int32_t start = 0;
  int32_t end = 0;
  int32_t kind = 0;
  int32_t level = 0;  // the notice's level; -1 for inline markup
  int32_t linkOffset = 0;
  int32_t linkLength = 0;
};

// Elements open at once that the recorder follows.
inline constexpr int32_t kMaxOpenStyleRuns = 19;
// Recorder results besides 0.
inline constexpr int kStyleRunsFull = 4;      // the caller enlarges the buffer and converts again
inline constexpr int kStyleRunsUnbalanced = 3;  // an end notice without an open run
inline constexpr int kStyleRunsTooDeep = 5;   // more elements open than the stack holds

struct StyleRunBuffer {
  int32_t capacity = 0;  // runs that fit
  bool countCharacters = true;
  int32_t open[kMaxOpenStyleRuns] = {};
  int32_t openCount = 0;
  std::vector<StyleRun> runs;
};

// The markup hook that records style runs into the StyleRunBuffer `data`.
int StyleRunRecorder(int32_t level, int32_t number, int32_t begin, const char* markup,
                     int32_t sourceOffset, int32_t line, MarkupConverterState* state, void* data);

// Converts `length` bytes of UTF-8 markup with the rich-edit format and the
// recorder, enlarging the output and the run buffer as needed up to
// 10 x length + 65536 bytes. With `links` a link comes out as its target,
// "|" and its text. Returns 0, the converter's or the recorder's code;
// kMarkupOutputFull or kStyleRunsFull when the limits are reached.
[[nodiscard]] int ConvertMarkupToStyleRuns(const char* text, int32_t length, bool links,
                                           QString* output, std::vector<StyleRun>* runs);

// Puts converted markup into `control`: at its selection (append) or in
// place of its whole text, the inserted range in `baseFormat` (null: the
// control's default font), then the runs as formats. With `links` each link
// shows only its text, as an anchor. False, with the control unchanged,
// when the conversion fails.
bool ApplyMarkupToTextEdit(QTextEdit* control, const char* text, int32_t length, bool append,
                           const QTextCharFormat* baseFormat, bool links);
bool ShowMarkupInTextEdit(QTextEdit* control, const QString& text, bool append,
                          const QTextCharFormat* baseFormat, bool links);

// 32 tab stops, `stepTwips` apart from 0.
void SetTabStops(QTextEdit* control, int32_t stepTwips);

// The text window: one read-only rich text control. Closing only hides it;
// the window and its text stay for the next command.
class TextWindow : public QWidget {
 public:
  TextWindow(const QString& title, bool readOnly, bool markup, bool wrap, bool topmost,
             bool maximizeBox, QWidget* parent = nullptr);

  // Markup (unless `plain` or the window shows plain texts) without links,
  // else plain text in the window's font.
  void SetTextWindowText(const QString& text, bool plain);
  void SetTextWindowTitle(const QString& title);
  void ShowTextWindow();
  void HideTextWindow();
  QTextBrowser* Control() const { return control_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QTextBrowser* control_;
  bool readOnly_;
  bool markup_;
  QString faceName_ = QStringLiteral("Arial");
};

}  // namespace qel
