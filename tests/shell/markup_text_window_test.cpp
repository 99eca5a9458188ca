// Markup shown as formatted text: style runs recorded during conversion,
// their character and paragraph formats in a text control, link targets
// removed, and the text window that only hides when closed.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <string>

#include "shell/markup_text_window.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// The character format at the character `offset` units after where `word` begins.
QTextCharFormat FormatOf(QTextEdit* edit, const QString& word, int offset = 0) {
  const int at = static_cast<int>(edit->toPlainText().indexOf(word));
  // A missing word gives -1, and EXPECT_GE records that without stopping. The lookup then goes on
  // at position 0 when the offset is 0, so the format checks that follow such a failure say
  // nothing about the word.
  EXPECT_GE(at, 0) << word.toStdString();
  QTextCursor cursor(edit->document());
  cursor.setPosition(at + offset + 1);  // the format of the character before the position
  return cursor.charFormat();
}

// The first occurrence decides which paragraph is read, so a word must not also appear earlier in
// the text.
QTextBlockFormat BlockOf(QTextEdit* edit, const QString& word) {
  const int at = static_cast<int>(edit->toPlainText().indexOf(word));
  return edit->document()->findBlock(at).blockFormat();
}

// The size handed over counts the bytes of the string, not characters. By default the call
// replaces the text and leaves links out.
bool Show(QTextEdit* edit, const std::string& markup, bool links = false, bool append = false) {
  return ApplyMarkupToTextEdit(edit, markup.data(), static_cast<int32_t>(markup.size()), append,
                               nullptr, links);
}

class MarkupTextWindowTest : public ::testing::Test {
 protected:
  // A widget may only be constructed once a QApplication exists. Fixture members are constructed
  // before SetUp runs, so the browser is held by pointer and created here, after
  // EnsureApplication.
  void SetUp() override {
    EnsureApplication();
    owner = std::make_unique<QTextBrowser>();
  }
  std::unique_ptr<QTextBrowser> owner;
  QTextBrowser& edit() { return *owner; }
};

TEST_F(MarkupTextWindowTest, InlineStylesBecomeCharacterFormats) {
  ASSERT_TRUE(Show(&edit(), "a **b** c //it// __un__ ^^up^^ ,,dn,, ##mono##"));
  EXPECT_EQ(edit().toPlainText().trimmed(), "a b c it un up dn mono");
  EXPECT_EQ(FormatOf(&edit(), "a").fontWeight(), QFont::Normal);
  EXPECT_EQ(FormatOf(&edit(), "b").fontWeight(), QFont::Bold);
  // The plain letter right after the bold one shows that a run stops at its closing marker and
  // does not spill over.
  EXPECT_EQ(FormatOf(&edit(), "c").fontWeight(), QFont::Normal);
  EXPECT_TRUE(FormatOf(&edit(), "it").fontItalic());
  EXPECT_TRUE(FormatOf(&edit(), "un").fontUnderline());
  // Qt raises text for a positive baseline offset and lowers it for a negative one. Only the sign
  // is checked, so the amount of the shift can change freely.
  EXPECT_GT(FormatOf(&edit(), "up").baselineOffset(), 0);
  EXPECT_LT(FormatOf(&edit(), "dn").baselineOffset(), 0);
  // Looks for the family anywhere in the list, so fallback families beside it do not matter.
  EXPECT_TRUE(FormatOf(&edit(), "mono").fontFamilies().toStringList().contains("Courier"));
  EXPECT_FALSE(FormatOf(&edit(), "c").fontItalic());
  // The selection goes back to the start.
  EXPECT_EQ(edit().textCursor().position(), 0);
  // Position 0 would also hold for a selection whose moving end sits at the start, so the
  // selection is checked on its own.
  EXPECT_FALSE(edit().textCursor().hasSelection());
}

TEST_F(MarkupTextWindowTest, HeadingsTermsAndHeaderCells) {
  ASSERT_TRUE(Show(&edit(),
                   "= Top\n\n== Middle\n\n=== Low\n\ntext\n\n; term : data\n\n"
                   "|= head |= h2 |\n| cell | c2 |\n\n{{{\npre\n}}}\n"));
  EXPECT_DOUBLE_EQ(FormatOf(&edit(), "Top").fontPointSize(), 18);
  // The alignment value can carry vertical flags too; the mask leaves just the horizontal part to
  // compare.
  EXPECT_EQ(BlockOf(&edit(), "Top").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_DOUBLE_EQ(FormatOf(&edit(), "Middle").fontPointSize(), 16);
  EXPECT_DOUBLE_EQ(FormatOf(&edit(), "Low").fontPointSize(), 14);
  EXPECT_NE(BlockOf(&edit(), "Low").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The size of body text depends on the control's font, so the test asks only that the 14 points
  // of the heading before it did not carry over.
  EXPECT_NE(FormatOf(&edit(), "text").fontPointSize(), 14);
  EXPECT_EQ(FormatOf(&edit(), "term").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatOf(&edit(), "data").fontWeight(), QFont::Normal);
  EXPECT_EQ(FormatOf(&edit(), "head").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatOf(&edit(), "cell").fontWeight(), QFont::Normal);
  EXPECT_TRUE(FormatOf(&edit(), "pre").fontFamilies().toStringList().contains("Courier"));
}

// The level-1 heading alone is centred: the paragraph that follows it,
// with or without a blank line, keeps its own alignment.
TEST_F(MarkupTextWindowTest, OnlyTheLevelOneHeadingIsCentred) {
  for (const char* markup : {"= Title\nafter it\n", "= Title\n\nafter it\n",
                             "= Title =\nafter it\n== Sub\nmore\n"}) {
    // Each pass replaces the text of the pass before, so the lookups below find only this markup's
    // paragraphs.
    ASSERT_TRUE(Show(&edit(), markup));
    EXPECT_EQ(BlockOf(&edit(), "Title").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter)
        << markup;
    EXPECT_NE(BlockOf(&edit(), "after").alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter)
        << markup;
  }
}

TEST_F(MarkupTextWindowTest, ParagraphsAndIndentationHangTheFirstLine) {
  ASSERT_TRUE(Show(&edit(), "para\n\n: one\n:: two\n"));
  const QTextBlockFormat para = BlockOf(&edit(), "para");
  EXPECT_GT(para.textIndent(), 0);
  const QTextBlockFormat one = BlockOf(&edit(), "one");
  const QTextBlockFormat two = BlockOf(&edit(), "two");
  // The first line starts at the left margin plus the text indent. Comparing the sums leaves open
  // how a level divides its indentation between the two.
  EXPECT_GT(one.leftMargin() + one.textIndent(), para.leftMargin() + para.textIndent());
  EXPECT_GT(two.leftMargin() + two.textIndent(), one.leftMargin() + one.textIndent());
}

TEST_F(MarkupTextWindowTest, LinksShowOnlyTheirText) {
  // Without links the target is not written at all.
  ASSERT_TRUE(Show(&edit(), "see [[http://example.com/x|here]] and [[http://b.org|there]] end"));
  EXPECT_EQ(edit().toPlainText().trimmed(), "see here and there end");
  EXPECT_FALSE(FormatOf(&edit(), "here").isAnchor());
  // With links the targets are removed after formatting, last first, and
  // the texts carry the anchors.
  ASSERT_TRUE(
      Show(&edit(), "see [[http://example.com/x|here]] and [[http://b.org|**there**]] end", true));
  // Removing a target shifts only the characters behind it, so going from last to first keeps the
  // offsets of the earlier links valid.
  EXPECT_EQ(edit().toPlainText().trimmed(), "see here and there end");
  EXPECT_TRUE(FormatOf(&edit(), "here").isAnchor());
  EXPECT_EQ(FormatOf(&edit(), "here").anchorHref(), "http://example.com/x");
  EXPECT_EQ(FormatOf(&edit(), "there").anchorHref(), "http://b.org");
  // Bold markup inside a link's text keeps its weight beside the anchor.
  EXPECT_EQ(FormatOf(&edit(), "there").fontWeight(), QFont::Bold);
  EXPECT_FALSE(FormatOf(&edit(), "end").isAnchor());
}

TEST_F(MarkupTextWindowTest, AppendFormatsOnlyTheInsertedRange) {
  edit().setPlainText("first **raw** ");
  QTextCursor cursor(edit().document());
  cursor.movePosition(QTextCursor::End);
  // textCursor positions are copies: moving the cursor changes nothing in the control until it is
  // set back here.
  edit().setTextCursor(cursor);
  ASSERT_TRUE(Show(&edit(), "x **y**", false, true));
  // The asterisks of the old text stay literal, since only the new markup is converted.
  EXPECT_TRUE(edit().toPlainText().startsWith("first **raw** x y"));
  EXPECT_EQ(FormatOf(&edit(), "raw").fontWeight(), QFont::Normal);
  EXPECT_EQ(FormatOf(&edit(), "y").fontWeight(), QFont::Bold);
  // Replacing drops the old text.
  ASSERT_TRUE(Show(&edit(), "new"));
  EXPECT_EQ(edit().toPlainText().trimmed(), "new");
}

TEST_F(MarkupTextWindowTest, RecorderBalancesAndLimitsOpenRuns) {
  StyleRunBuffer buffer;
  // Room enough that the checks on balance and depth are not cut short by a full buffer.
  buffer.capacity = 100;
  // An end notice without an open run.
  EXPECT_EQ(StyleRunRecorder(-1, 0, 0, "**", 0, 0, nullptr, &buffer), kStyleRunsUnbalanced);
  // Markup that gives no kind is ignored.
  EXPECT_EQ(StyleRunRecorder(-1, 0, 1, "~~", 0, 0, nullptr, &buffer), 0);
  EXPECT_TRUE(buffer.runs.empty());
  // 19 elements open at once are followed; the 20th stops the conversion.
  MarkupConverterState state{};
  for (int k = 0; k < kMaxOpenStyleRuns; ++k) {
    // The output position is what a run records as its start, so run k starts at k.
    state.outputChars = k;
    ASSERT_EQ(StyleRunRecorder(-1, 0, 1, "//", 0, 0, &state, &buffer), 0) << k;
  }
  EXPECT_EQ(StyleRunRecorder(-1, 0, 1, "**", 0, 0, &state, &buffer), kStyleRunsTooDeep);
  state.outputChars = 50;
  for (int k = 0; k < kMaxOpenStyleRuns; ++k) {
    ASSERT_EQ(StyleRunRecorder(-1, 0, 0, "//", 0, 0, &state, &buffer), 0) << k;
  }
  // Exactly 19 runs: the refused 20th left no entry, and closing fills in the ends of existing
  // runs without adding any.
  ASSERT_EQ(buffer.runs.size(), size_t{kMaxOpenStyleRuns});
  EXPECT_EQ(buffer.runs[18].start, 18);
  EXPECT_EQ(buffer.runs[0].end, 50);
  // A definition term opens two runs, the second a bold copy, and closes both.
  ASSERT_EQ(StyleRunRecorder(1, 0, 1, ";", 0, 0, &state, &buffer), 0);
  // The term opened at 50; moving the output on to 60 before the end notice tells its end apart
  // from those of the 19 earlier runs.
  state.outputChars = 60;
  ASSERT_EQ(StyleRunRecorder(1, 0, 0, ";", 0, 0, &state, &buffer), 0);
  EXPECT_EQ(buffer.runs[19].kind, kRunTermItem);
  EXPECT_EQ(buffer.runs[20].kind, kRunTerm);
  EXPECT_EQ(buffer.runs[20].end, 60);
  EXPECT_EQ(buffer.runs[19].end, 60);
  // A full buffer asks for a larger one.
  buffer.capacity = static_cast<int32_t>(buffer.runs.size());
  // Capacity now equals the 21 runs held, 19 plus the term's two, so one more has no room.
  EXPECT_EQ(StyleRunRecorder(-1, 0, 1, "**", 0, 0, &state, &buffer), kStyleRunsFull);
  QString text;
  std::vector<StyleRun> runs;
  EXPECT_EQ(ConvertMarkupToStyleRuns("a", 1, false, &text, &runs), 0);
  EXPECT_EQ(text.trimmed(), "a");
  // The text still holds the "a" of the call before, so an empty result shows that empty markup
  // clears it.
  EXPECT_EQ(ConvertMarkupToStyleRuns("", 0, false, &text, &runs), 0);
  EXPECT_TRUE(text.isEmpty());
}

TEST_F(MarkupTextWindowTest, RunBufferGrowsForManyRuns) {
  std::string markup;
  // Each pass adds one bold and one italic run, 800 in all; the enclosing paragraph comes on top,
  // hence the lower bound below.
  for (int k = 0; k < 400; ++k) markup += "**b**//i//";
  QString text;
  std::vector<StyleRun> runs;
  ASSERT_EQ(ConvertMarkupToStyleRuns(markup.data(), static_cast<int32_t>(markup.size()), false,
                                     &text, &runs),
            0);
  EXPECT_GE(runs.size(), 800u);
  // The paragraph opens before its inline elements, and runs are kept in the order they open.
  EXPECT_EQ(runs[0].kind, kRunParagraph);
}

TEST_F(MarkupTextWindowTest, TextWindowHidesOnCloseAndKeepsItsText) {
  TextWindow window("About", true, true, true, true, false);
  window.SetTextWindowText("a **b** c", false);
  window.ShowTextWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(FormatOf(window.Control(), "b").fontWeight(), QFont::Bold);
  EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  // With openLinks on, QTextBrowser would follow a clicked link itself and replace the text shown.
  EXPECT_FALSE(window.Control()->openLinks());
  // The window lives on the stack and is used again below, so closing must hide it and not delete
  // it.
  window.close();
  EXPECT_FALSE(window.isVisible());
  window.ShowTextWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.Control()->toPlainText().trimmed(), "a b c");
  // Plain text is shown as it stands.
  window.SetTextWindowText("x **y**", true);
  EXPECT_EQ(window.Control()->toPlainText(), "x **y**");
  // The replaced text had a bold letter; its format must not carry over into plain text.
  EXPECT_EQ(FormatOf(window.Control(), "y").fontWeight(), QFont::Normal);
  EXPECT_TRUE(window.Control()->isReadOnly());
  window.SetTextWindowTitle("Help");
  EXPECT_EQ(window.windowTitle(), "Help");
  const QList<qreal> tabs = window.Control()->document()->defaultTextOption().tabArray();
  // An assertion that stops the test, because the entries are indexed next.
  ASSERT_EQ(tabs.size(), 32);
  EXPECT_DOUBLE_EQ(tabs[0], 0);
  // Stops lie a third of an inch apart: 32 pixels at 96 dots per inch. The tolerance covers
  // rounding in the division.
  EXPECT_NEAR(tabs[2] - tabs[1], window.Control()->logicalDpiX() / 3.0, 1e-9);
}

}  // namespace
}  // namespace qel::testing
