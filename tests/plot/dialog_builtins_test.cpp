// The dialog built-ins against a scripted host dialog: it logs each
// request, answers from its script within the capacity it is given, and
// answers Cancel when the script is empty.
#include "plot/dialog_builtins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/value/error_codes.h"
#include "engine/value/text_util.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/runtime_errors.h"
#include "tests/runtime/command_fixture.h"

namespace qel::testing {
namespace {

class ScriptedDialogs {
 public:
  struct Answer {
    int result;            // low byte non-zero: OK
    std::string text;      // written into an edit buffer
    int32_t length = -1;   // the length reported; -1: the bytes written
  };
  struct Request {
    bool hasTitle;
    std::string title, prompt, text;
    bool hasBuffer;
    int32_t capacity;
    const char* buffer;
    int answerExpected, okIsDefault;
    int32_t idleState;
  };

  static int Callback(const DialogRequest* r, void* data) {
    auto* self = static_cast<ScriptedDialogs*>(data);
    Request seen{r->title != nullptr,
                 r->title != nullptr ? std::string(r->title, static_cast<size_t>(r->titleLength))
                                     : std::string(),
                 std::string(r->prompt, static_cast<size_t>(r->promptLength)),
                 r->text != nullptr ? std::string(r->text, static_cast<size_t>(*r->textLength))
                                    : std::string(),
                 r->text != nullptr, r->capacity, r->text, r->answerExpected, r->okIsDefault,
                 self->idleOf != nullptr ? *self->idleOf : -9};
    self->log.push_back(seen);
    if (self->script.empty()) return 0;
    Answer a = self->script.front();
    self->script.pop_front();
    if (r->text != nullptr) {
      // A host never writes past the capacity it was given.
      int32_t n = static_cast<int32_t>(a.text.size());
      if (n > r->capacity - 1) n = r->capacity - 1;
      std::memcpy(r->text, a.text.data(), static_cast<size_t>(n));
      r->text[n] = '\0';
      *r->textLength = a.length >= 0 ? a.length : n;
    }
    return a.result;
  }

  std::deque<Answer> script;
  std::vector<Request> log;
  int32_t* idleOf = nullptr;
};

class DialogBuiltinsTest : public CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    RuntimeHostServices services = InstalledRuntimeHostServices(rt());
    services.dialog = &ScriptedDialogs::Callback;
    services.dialogData = &dialogs_;
    InstallRuntimeHostServices(rt(), services);
  }
  void Answer(int result, const std::string& text = "", int32_t length = -1) {
    dialogs_.script.push_back({result, text, length});
  }
  ScriptedDialogs dialogs_;
};

TEST_F(DialogBuiltinsTest, EditedValueIsCompiledAndReturned) {
  Answer(1, "2+2");
  EXPECT_EQ(Output("x = dialog('Value?', 3); disp(x == 4)"), "true\n");
  ASSERT_EQ(dialogs_.log.size(), 1u);
  const ScriptedDialogs::Request& r = dialogs_.log[0];
  EXPECT_FALSE(r.hasTitle);
  EXPECT_EQ(r.prompt, "Value?");
  EXPECT_EQ(r.text, "3");
  EXPECT_EQ(r.answerExpected, 1);
  EXPECT_EQ(r.okIsDefault, 1);
  char* scratch = nullptr;
  int64_t size = 0;
  GetDialogScratch(rt(), &scratch, &size);
  EXPECT_EQ(r.capacity, 3 * (size / 5 - 1));
  Answer(1, "2+2");
  EXPECT_EQ(Output("[ok, v] = dialog('Value?', 3); disp(ok); disp(v == 4)"), "true\ntrue\n");
  // Two values: one line each, separated by a comma; the first expression
  // gives the first output.
  Answer(1, "'b', [1 2]");
  EXPECT_EQ(Output("[s, m] = dialog('Two', 'a', [5 6; 7 8]); disp(s); disp(isequal(m, [1 2]))"),
            "b\ntrue\n");
  EXPECT_EQ(dialogs_.log.back().text.find("'a',"), 0u) << dialogs_.log.back().text;
}

TEST_F(DialogBuiltinsTest, CancelGives402OrFalseFirst) {
  EXPECT_EQ(Run("[a, b] = dialog('V', 1, 2)"), kCancel);
  EXPECT_EQ(Output("[ok, a, b] = dialog('V', 1, 2); disp(ok); disp(isempty(a) && isempty(b))"),
            "false\ntrue\n");
  EXPECT_EQ(dialogs_.log.size(), 2u);
  // At the command line with one value the open count is one output.
  EXPECT_EQ(Run("dialog('V', 1)"), kCancel);
}

TEST_F(DialogBuiltinsTest, OutputCountsAreCheckedBeforeAnythingShows) {
  EXPECT_EQ(Run("dialog('V', 1, 2)"), kTooFewArgout);
  EXPECT_EQ(Run("[a, b, c] = dialog('V', 1)"), kTooManyArgout);
  EXPECT_EQ(Run("[a, b] = dialog('V')"), kTooManyArgout);
  EXPECT_TRUE(dialogs_.log.empty());
}

TEST_F(DialogBuiltinsTest, MessageDialog) {
  Answer(1);
  EXPECT_EQ(Output("ok = dialog('Hello'); disp(ok)"), "true\n");
  ASSERT_EQ(dialogs_.log.size(), 1u);
  EXPECT_FALSE(dialogs_.log[0].hasBuffer);
  EXPECT_EQ(dialogs_.log[0].capacity, 0);
  EXPECT_EQ(dialogs_.log[0].answerExpected, 1);
  ASSERT_EQ(Run("dialog('Note')"), 0);
  EXPECT_EQ(dialogs_.log[1].answerExpected, 0);
  EXPECT_EQ(Output("ok = dialog('Hello'); disp(ok)"), "false\n");  // script empty: cancel
}

TEST_F(DialogBuiltinsTest, WithoutHostDialog) {
  RuntimeHostServices services = InstalledRuntimeHostServices(rt());
  services.dialog = nullptr;
  services.dialogData = nullptr;
  InstallRuntimeHostServices(rt(), services);
  EXPECT_EQ(Output("ok = dialog('Hello'); disp(ok)"), "false\n");
  EXPECT_EQ(Output("[ok, v] = dialog('x', 1); disp(ok); disp(isempty(v))"), "false\ntrue\n");
  EXPECT_EQ(Run("v = dialog('x', 1)"), kCancel);
}

TEST_F(DialogBuiltinsTest, RefusedTextReopensTheDialogWithIt) {
  const char* refused[] = {
      "2+",           // does not compile
      "disp(3)",      // not a safe expression
      "1, 2",         // two values for one
      "[1 2] + [1 2 3]",  // fails while running
  };
  for (const char* text : refused) {
    dialogs_.log.clear();
    Answer(1, text);
    Answer(1, "5");
    EXPECT_EQ(Output("v = dialog('x', 1); disp(v == 5)"), "true\n") << text;
    ASSERT_EQ(dialogs_.log.size(), 2u) << text;
    EXPECT_EQ(dialogs_.log[1].text, text);
  }
  EXPECT_EQ(host_.out.find("error"), std::string::npos);
}

TEST_F(DialogBuiltinsTest, NoChangeIsCancel) {
  const std::string options =
      "dialogset('Title', 'T', 'Prompt', 'P', 'NoChangeIsCancel', true, 'OKIsDefault', false)";
  Answer(1, "3");
  EXPECT_EQ(Run("v = dialog(" + options + ", 3)"), kCancel);
  ASSERT_EQ(dialogs_.log.size(), 1u);
  const ScriptedDialogs::Request& r = dialogs_.log[0];
  EXPECT_EQ(r.title, "T");
  EXPECT_EQ(r.prompt, "P");
  EXPECT_EQ(r.okIsDefault, 0);
  // The edit buffer lies behind the kept copy: the room given ends within
  // the scratch block.
  char* scratch = nullptr;
  int64_t size = 0;
  GetDialogScratch(rt(), &scratch, &size);
  EXPECT_EQ(r.buffer, scratch + 2);
  EXPECT_LE(r.buffer + r.capacity, scratch + size);
  Answer(1, "3");
  EXPECT_EQ(Output("[ok, v] = dialog(" + options + ", 3); disp(ok); disp(isempty(v))"),
            "false\ntrue\n");
  Answer(1, "4");
  EXPECT_EQ(Output("[ok, v] = dialog(" + options + ", 3); disp(ok); disp(v == 4)"),
            "true\ntrue\n");
}

TEST_F(DialogBuiltinsTest, IdleProcessingPausesDuringTheDialog) {
  instance()->idleState = kIdleOn;
  dialogs_.idleOf = &instance()->idleState;
  Answer(1);
  ASSERT_EQ(Run("dialog('Hello')"), 0);
  EXPECT_EQ(dialogs_.log[0].idleState, kIdleOff);
  EXPECT_EQ(instance()->idleState, kIdleOn);
  instance()->idleState = kIdlePaused;
  ASSERT_EQ(Run("dialog('Hello')"), 0);
  EXPECT_EQ(dialogs_.log[1].idleState, kIdlePaused);
  EXPECT_EQ(instance()->idleState, kIdlePaused);
}

TEST_F(DialogBuiltinsTest, AnswersAreKeptWithinTheBufferAndCutAtCharacters) {
  // A host that reports more than it was given is held to the capacity.
  Answer(1, "7", 1 << 30);
  EXPECT_NE(Run("v = dialog('x', 1)"), 0);
  struct Case {
    const char* text;
    int32_t length;
    int32_t cut;
  };
  const Case cases[] = {
      {"ab", 2, 2},
      {"a\xc3\xa9", 3, 3},        // complete two-byte character
      {"a\xc3\xa9", 2, 1},        // cut after the lead byte
      {"a\xe2\x82\xac", 3, 1},    // three-byte character missing its last byte
      {"a\xe2\x82\xac", 4, 4},
      {"\xf0\x9f\x98\x80", 3, 0},  // four-byte character cut
      {"", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CutAtUtf8Boundary(c.text, c.length), c.cut) << c.text;
}

// The edit text's scratch was the largest free block, which is where an
// open display list lies until it is committed.
TEST_F(DialogBuiltinsTest, ScratchNeverLendsTheOpenDisplayList) {
  BeginInstanceDrawing(rt(), id_, true);
  ASSERT_GT(rt()->drawing.capacity, 0);
  char* scratch = nullptr;
  int64_t size = 0;
  GetDialogScratch(rt(), &scratch, &size);
  const char* listStart = reinterpret_cast<const char*>(DataPool(rt()) + rt()->drawing.start);
  const char* listEnd = listStart + int64_t{rt()->drawing.capacity} * 8;
  EXPECT_TRUE(scratch + size <= listStart || scratch >= listEnd);
  EXPECT_EQ(Run("v = dialog('x', 1)"), kErrPlotOverflow);
  EndInstanceDrawing(rt());
  GetDialogScratch(rt(), &scratch, &size);
  EXPECT_GT(size, kMinDialogScratchBytes);
}

TEST_F(DialogBuiltinsTest, Dialogset) {
  EXPECT_EQ(Output("s = dialogset(); disp(s.NPrec == 15); disp(isempty(s.Prompt)); "
                   "disp(isempty(s.Title)); disp(isfield(s, 'OKIsDefault'))"),
            "true\ntrue\ntrue\nfalse\n");
  EXPECT_EQ(Output("s = dialogset('OKIsDefault', false); disp(isfield(s, 'OKIsDefault'))"),
            "true\n");
  EXPECT_EQ(Run("dialogset('Colour', 1)"), kUnknownOpt);
  Answer(1, "1.5");
  EXPECT_EQ(Output("v = dialog(dialogset('NPrec', 3), pi); disp(v == 1.5)"), "true\n");
  EXPECT_EQ(dialogs_.log.back().text, "3.142");  // NPrec decimals in the dump's short form
}

}  // namespace
}  // namespace qel::testing
