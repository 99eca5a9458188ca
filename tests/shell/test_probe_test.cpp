// The end-to-end tests' probe: its answers on point.zv in a shown frame,
// and the socket protocol (one answer line per request line).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/shell_document.h"
#include "shell/test_probe.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

// Loads the example point.zv into a real runtime host, shows it in a 500 by 400 frame and checks
// what TestProbe answers about it. SetUp does this in a fixed order: text loaded, document told,
// frame built, sized and shown, then one repaint and one round of events, so the tests start from
// a drawn figure. The first test calls Answer directly and compares its text or the numbers that
// Numbers takes from it. The second sends requests through a socket pair and runs the event loop
// until the answers arrive.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_NE(host_.runtime, nullptr);
    const std::string text = ReadExample("point.zv");
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_.runtime, {.name = "point.zv", .sourceName = "point.zv",
                                  .text = text.data(),
                                  .length = static_cast<int32_t>(text.size())}, &id, nullptr,
                                  nullptr),
              0);
    document_.AfterLoading();
    frame_ = std::make_unique<MainFrame>(&host_, &document_, &dialogs_, &store_);
    frame_->ApplyDocument();
    frame_->resize(500, 400);
    frame_->show();
    frame_->View()->RepaintNow();
    QCoreApplication::processEvents();
  }
  // The numbers of an "ok" answer.
  static QList<double> Numbers(const std::string& answer) {
    QList<double> out;
    const QStringList words = QString::fromStdString(answer).split(QLatin1Char(' '));
    // Starts at 1 to skip the leading "ok": "ok 12 34" gives 12 and 34, a bare "ok" an empty list.
    for (qsizetype i = 1; i < words.size(); ++i) out.append(words[i].toDouble());
    return out;
  }

  // Declared before store_, whose file lies in it, so the settings object is destroyed while the
  // directory still exists.
  QTemporaryDir dir_;
  QSettings store_{dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_{size_t{8} << 20, size_t{64} << 20, &dialogs_};
  ShellDocument document_{&host_, &dialogs_};
  // Last member, so it is destroyed before the host, document, dialogs and settings whose
  // addresses it was given.
  std::unique_ptr<MainFrame> frame_;
};

TEST_F(ProbeTest, AnswersPositionsVariablesAndMenus) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TestProbe probe(fds[1], &host_, &document_, frame_.get());
  ::close(fds[0]);
  EXPECT_EQ(probe.Answer("ping"), "ok");
  // One line per variable, then "ok" with their number. Answer gives no final line end; on the
  // socket there is one.
  EXPECT_EQ(probe.Answer("vars"), "x = 0.5;\ny = 0.5;\nbig = 0;\nok 3");
  EXPECT_EQ(probe.Answer("frobnicate"), "error unknown request");

  // The point's data position and where the hit test finds it agree within
  // the scan's step and the marker's size.
  const QList<double> at = Numbers(probe.Answer("point 0 0.5 0.5"));
  ASSERT_EQ(at.size(), 2);
  const QPoint origin = frame_->View()->mapToGlobal(QPoint(0, 0));
  EXPECT_GT(at[0], origin.x());
  EXPECT_LT(at[0], origin.x() + frame_->View()->width());
  const QList<double> found = Numbers(probe.Answer("find 0 1 -1"));
  ASSERT_EQ(found.size(), 6) << probe.Answer("find 0 1 -1");
  // at[0] and at[1] are global screen positions, as the origin from mapToGlobal is, and the first
  // two numbers of "find" are in the same coordinates.
  EXPECT_NEAR(found[0], at[0], 3);
  EXPECT_NEAR(found[1], at[1], 3);
  EXPECT_LE(found[2], at[0]);
  EXPECT_GE(found[3], at[0]);
  EXPECT_EQ(probe.Answer("find 0 7 -1"), "error not found");
  // Subplot 3 is a well-formed request for something absent, while "x" is no number, so the two
  // errors differ.
  EXPECT_EQ(probe.Answer("point 3 0.5 0.5"), "error no subplot");
  EXPECT_EQ(probe.Answer("point 0 x 0.5"), "error arguments");

  // Menu titles show in the bar; entries only while their menu is open.
  const QList<double> title = Numbers(probe.Answer("menu Point"));
  ASSERT_EQ(title.size(), 4);
  EXPECT_EQ(title[2], 1);  // enabled
  EXPECT_EQ(probe.Answer("menu Point/Reset"), "error hidden");
  // The error names just the part of the path that was not found, without "Point/".
  EXPECT_EQ(probe.Answer("menu Point/Nothing"), "error unknown Nothing");
  EXPECT_EQ(probe.Answer("menu Nothing"), "error unknown Nothing");

  // Shown top-level windows by their titles.
  frame_->setWindowTitle(QStringLiteral("Point demo"));
  // The title holds a space, so all that follows "window " has to be taken as the title.
  EXPECT_EQ(probe.Answer("window Point demo"),
            "ok " + std::to_string(static_cast<unsigned long long>(frame_->winId())));
  EXPECT_EQ(probe.Answer("window Nothing"), "error hidden");
}

TEST_F(ProbeTest, AnswersEachRequestLineOnTheSocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  TestProbe probe(fds[1], &host_, &document_, frame_.get());
  // Two complete lines, the second ended by CR LF, and the start of a third that must get no
  // answer yet.
  const std::string requests = "ping\nvars\r\npi";
  ASSERT_EQ(::write(fds[0], requests.data(), requests.size()),
            static_cast<ssize_t>(requests.size()));
  std::string got;
  QElapsedTimer clock;
  clock.start();
  const std::string want = "ok\nx = 0.5;\ny = 0.5;\nbig = 0;\nok 3\n";
  while (got.size() < want.size() && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    char buffer[256];
    // A blocking recv would stop this thread, and with it the event loop that the probe needs;
    // without data n is not positive and the loop tries again, for 5 seconds at most.
    const ssize_t n = ::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, want);
  // The rest of a request waits for its line end.
  ASSERT_EQ(::write(fds[0], "ng\n", 3), 3);
  got.clear();
  clock.restart();
  // Waits for the three bytes of "ok\n", the answer to "ping" joined from "pi" and "ng\n".
  while (got.size() < 3 && clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    char buffer[64];
    const ssize_t n = ::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "ok\n");
  ::close(fds[0]);
}

}  // namespace
}  // namespace qel::testing
