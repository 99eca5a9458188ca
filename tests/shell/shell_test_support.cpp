// The shell tests' shared helpers.
#include <gtest/gtest.h>

#include "tests/shell/shell_test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QTimer>
#include <QXmlStreamReader>

#include <cstdlib>
#include <map>

#include "runtime/runtime_memory.h"

namespace qel::testing {

// May be called by each test that needs Qt; calls after the first do nothing. QApplication keeps
// referring to argc and argv for as long as it lives, so they are static and not locals.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    // Must be set before the constructor, which chooses the platform plugin. With offscreen the
    // tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals go first at exit, and an
    // application object destroyed after them crashes.
    new QApplication(argc, argv);
  }
}

// Lets timers and queued events run for about ms milliseconds. The quit is delivered by the loop
// itself, so it cannot come before exec has started.
void RunEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Takes the next scripted answer. An entry without a value is a scripted cancel and is used up
// like the others; an empty queue also cancels. The filter is logged in each case.
std::optional<QString> ScriptedDialogs::ChooseOpenFile(const QString&, const QString& filter) {
  log.push_back("open " + filter.toStdString());
  if (files.empty()) return std::nullopt;
  // Both parts are copied out before pop_front, which destroys the entry they come from.
  const bool chosen = files.front().has_value();
  QString answer = chosen ? *files.front() : QString();
  files.pop_front();
  if (!chosen) return std::nullopt;
  return answer;
}

// The prompt is taken by its length and need not end in a NUL. A null prompt or a length of 0 or
// less logs only the prefix. An error with the prompt "abc" and length 3 logs "error abc".
int ScriptedDialogs::ShowAlert(const DialogRequest& request) {
  log.push_back((request.error != 0 ? "error " : "alert ") + std::string(request.prompt != nullptr ? request.prompt : "",
                                       request.prompt != nullptr && request.promptLength > 0
                                           ? static_cast<size_t>(request.promptLength)
                                           : 0));
  return 1;
}

std::optional<QFont> ScriptedDialogs::ChooseFont(const QFont&) {
  log.push_back("font");
  return font;
}

std::optional<QColor> ScriptedDialogs::ChooseColor(const QColor& current) {
  // name() gives the form #rrggbb, so pure red is logged as "color #ff0000".
  log.push_back("color " + current.name().toStdString());
  return color;
}

bool ScriptedDialogs::ConfirmPrint(QPrinter*) {
  log.push_back("print");
  return printAnswer;
}

bool ScriptedDialogs::SetUpPage(QPrinter*) {
  log.push_back("page setup");
  return true;
}

// Runs the paint function once, before returning, so a test of the preview goes through the real
// drawing code.
void ScriptedDialogs::PreviewPrint(QPrinter* printer,
                                   const std::function<void(QPrinter*)>& paint) {
  log.push_back("preview");
  paint(printer);
}

::testing::AssertionResult MatchesGolden(const QImage& image, const char* name, bool exact,
                                         double tolerance) {
  const QString golden = QString::fromUtf8(QEL_SHELL_GOLDEN_DIR) + "/" + name;
  // Both images are brought to the same format, so that their lines can be compared pixel by
  // pixel.
  const QImage actual = image.convertToFormat(QImage::Format_RGB32);
  // The variable only has to exist; its value is not read. In this mode the golden image is
  // overwritten and the check succeeds without comparing anything.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    QDir().mkpath(QString::fromUtf8(QEL_SHELL_GOLDEN_DIR));
    if (!actual.save(golden)) return ::testing::AssertionFailure() << "cannot write " << name;
    return ::testing::AssertionSuccess();
  }
  QImage expected(golden);
  if (expected.isNull()) {
    return ::testing::AssertionFailure()
           << "no golden image " << golden.toStdString()
           << " (run with QEL_UPDATE_GOLDEN=1 to make it)";
  }
  expected = expected.convertToFormat(QImage::Format_RGB32);
  // The loops below use one pair of indices for both images, so the sizes must agree first.
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << name << ": size " << actual.width() << "x" << actual.height() << ", golden "
           << expected.width() << "x" << expected.height();
  }
  // In the faded copy a grey of 0 becomes 128 and 255 stays 255, so the red pixels stand out.
  QImage diff(actual.size(), QImage::Format_RGB32);
  int64_t differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
    QRgb* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      // The mask drops the top byte, which carries no colour in this format.
      const bool same = (a[x] & 0xFFFFFF) == (e[x] & 0xFFFFFF);
      differing += same ? 0 : 1;
      // Differences red on a faded copy of the golden image.
      d[x] = same ? qRgb(128 + qGray(e[x]) / 2, 128 + qGray(e[x]) / 2, 128 + qGray(e[x]) / 2)
                  : qRgb(255, 0, 0);
    }
  }
  const double total = static_cast<double>(actual.width()) * actual.height();
  // The tolerance is a share of all pixels: 0.01 on an image of 100 by 100 allows 100 differing
  // ones. An exact match ignores it.
  const bool ok = exact ? differing == 0 : differing <= tolerance * total;
  if (ok) return ::testing::AssertionSuccess();
  // The images are written only on failure, so a passing run adds no files here.
  const QString diffPath = QString::fromUtf8(QEL_SHELL_DIFF_DIR) + "/" + name + ".diff.png";
  const QString actualPath = QString::fromUtf8(QEL_SHELL_DIFF_DIR) + "/" + name + ".actual.png";
  diff.save(diffPath);
  actual.save(actualPath);
  return ::testing::AssertionFailure()
         << name << ": " << differing << " of " << static_cast<int64_t>(total)
         << " pixels differ; diff image " << diffPath.toStdString() << ", actual image "
         << actualPath.toStdString();
}

// Reads the SVG once from start to end and notes for each text the clips of all groups around it,
// outermost first. A clipPath has to come before the group that uses it, since the rectangle is
// looked up when the group opens.
std::vector<SvgClippedText> SvgTextsWithTheirClips(const QByteArray& svg) {
  QXmlStreamReader xml(svg);
  std::map<QString, QRectF> clipRects;
  QString clipId;
  std::vector<QRectF> open;  // the clip of each open group (empty: none)
  std::vector<SvgClippedText> texts;
  while (!xml.atEnd()) {
    xml.readNext();
    const auto a = xml.attributes();
    if (xml.isStartElement() && xml.name() == u"clipPath") clipId = a.value("id").toString();
    // Rectangles outside a clipPath are part of the drawing and are passed over.
    if (xml.isStartElement() && xml.name() == u"rect" && !clipId.isEmpty()) {
      clipRects[clipId] = QRectF(a.value("x").toDouble(), a.value("y").toDouble(),
                                 a.value("width").toDouble(), a.value("height").toDouble());
    }
    if (xml.isEndElement() && xml.name() == u"clipPath") clipId.clear();
    if (xml.isStartElement() && xml.name() == u"g") {
      const QString ref = a.value("clip-path").toString();
      // The reference has the form url(#id): 5 characters before the id and 1 after it. For
      // "url(#c1)", 8 long, mid(5, 2) gives "c1". A group without a clip still pushes an entry, so
      // that each closing tag has one to pop.
      open.push_back(ref.isEmpty() ? QRectF() : clipRects[ref.mid(5, ref.size() - 6)]);
    }
    if (xml.isEndElement() && xml.name() == u"g") open.pop_back();
    if (xml.isStartElement() && xml.name() == u"text") {
      SvgClippedText t;
      for (const QRectF& r : open) {
        if (!r.isNull()) t.clips.push_back(r);
      }
      // Reads on past the closing tag of the text. An element nested inside it counts as a parse
      // error, which the check after the loop reports.
      t.text = xml.readElementText();
      texts.push_back(t);
    }
  }
  // Does not stop the function: the texts found before an error are still returned, and the test
  // is marked as failed.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return texts;
}

}  // namespace qel::testing

// Leak checking (sanitizer builds): fontconfig keeps its caches until the
// process ends, which the checker would report as leaks of the Qt tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
