// The end-to-end tests' probe: answers a driver's questions about screen
// positions and variables over a socket (see test_probe.h).
#include "shell/test_probe.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/value/value_stack.h"
#include "render/subplot_scale.h"
#include "runtime/instance_builtins.h"
#include "runtime/instance_record.h"
#include "runtime/instances.h"
#include "runtime/pointer_dispatch.h"
#include "runtime/runtime_memory.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/main_frame.h"
#include "shell/shell_document.h"
#include "text/display/dump_source.h"

namespace qel {
namespace {

// A request line longer than this is dropped: requests are short.
constexpr size_t kMaxRequestBytes = 4096;
// The hit test is asked every this many pixels across the subplot.
constexpr int kFindStep = 2;
// The dump of one variable is cut at this many code units.
constexpr int32_t kMaxDumpUnits = 1 << 16;

// Rounds to the nearest whole pixel, halves away from zero: 2.5 gives "3" and -2.5 gives "-3". The
// value must be finite, which "point" checks before it calls this.
std::string Pixel(double v) { return std::to_string(static_cast<long long>(std::lround(v))); }

// Callers pass 1 as `from` to step over the verb. No words at all still count as success, so each
// caller checks the number of values itself; after a failure `out` keeps those parsed before the
// bad word.
bool ParseDoubles(const QStringList& words, int from, std::vector<double>* out) {
  for (int i = from; i < words.size(); ++i) {
    bool ok = false;
    const double v = words[i].toDouble(&ok);
    if (!ok) return false;
    out->push_back(v);
  }
  return true;
}

// A menu entry's text as shown, without its mnemonic marks and shortcut.
QString PlainMenuText(const QAction* action) {
  // For example, "&Save\tCtrl+S" becomes "Save", and "Cut && &Paste" becomes "Cut & Paste".
  QString text = action->text();
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  if (tab >= 0) text.truncate(tab);
  // A doubled mark stands for a real ampersand, so it is parked as \x01 while the single marks are
  // removed and then put back. Removing the marks first would lose it.
  text.replace(QLatin1String("&&"), QLatin1String("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

// The match is exact, case included, and the first entry that fits wins. Null means that no
// visible entry has this text.
QAction* FindMenuAction(const QList<QAction*>& actions, const QString& text) {
  for (QAction* a : actions) {
    if (!a->isSeparator() && a->isVisible() && PlainMenuText(a) == text) return a;
  }
  return nullptr;
}

}  // namespace

TestProbe::TestProbe(int fd, GuiRuntimeHost* host, ShellDocument* document, MainFrame* window)
    : fd_(fd),
      host_(host),
      document_(document),
      window_(window),
      notifier_(fd, QSocketNotifier::Read) {
  // The notifier fires from the event loop, so requests are answered on the window's own thread,
  // between its other events.
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { ReadRequests(); });
}

TestProbe::~TestProbe() {
  // The notifier stops before the descriptor closes, since the system may hand the same number out
  // again while it is still being watched.
  notifier_.setEnabled(false);
  ::close(fd_);
}

// Takes at most one buffer for each activation; what remains in the socket activates the notifier
// again. Requests may arrive split or joined: after "ping\nva" the ping is answered and "va" waits
// in `pending_` for its rest.
void TestProbe::ReadRequests() {
  char buffer[1024];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n <= 0) {
    // The driver went away: nobody asks any more.
    notifier_.setEnabled(false);
    return;
  }
  pending_.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string answer = Answer(line) + "\n";
    const char* p = answer.data();
    size_t left = answer.size();
    // A stream socket may take fewer bytes than offered, so the rest is offered again until the
    // whole answer is out.
    while (left > 0) {
      const ssize_t w = ::write(fd_, p, left);
      if (w <= 0) return;
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // The loop has taken out every complete line, so the limit measures only a line still without
  // its end.
  if (pending_.size() > kMaxRequestBytes) pending_.clear();
}

// Tries the verbs in turn, and their order matters: those above the runtime checks are answered
// even while a handler runs or a modal window is up, those below only when the application is at
// rest. `rest` keeps its spaces for titles and menu paths such as "File/Save as", while `words`
// serves the numeric arguments.
std::string TestProbe::Answer(const std::string& request) {
  const QString line = QString::fromUtf8(request.data(), static_cast<qsizetype>(request.size()));
  const qsizetype space = line.indexOf(QLatin1Char(' '));
  const QString verb = space < 0 ? line : line.left(space);
  const QString rest = space < 0 ? QString() : line.mid(space + 1);
  const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  FigureView* view = window_->View();
  // Subplot coordinates count from the view's corner; adding this origin turns them into global
  // screen pixels.
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));

  if (verb == QLatin1String("ping")) return "ok";
  if (verb == QLatin1String("geometry")) {
    const QRect frame = window_->frameGeometry();
    return "ok " + std::to_string(static_cast<unsigned long long>(window_->winId())) + " " +
           std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " +
           std::to_string(frame.width()) + " " + std::to_string(frame.height()) + " " +
           std::to_string(origin.x()) + " " + std::to_string(origin.y()) + " " +
           std::to_string(view->width()) + " " + std::to_string(view->height());
  }
  if (verb == QLatin1String("window")) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->windowTitle() == rest) {
        return "ok " + std::to_string(static_cast<unsigned long long>(w->winId()));
      }
    }
    return "error hidden";
  }
  if (verb == QLatin1String("menu")) {
    // Splitting gives at least one part even for an empty path, so the loop below runs and
    // `action` is set when it ends.
    const QStringList path = rest.split(QLatin1Char('/'));
    QList<QAction*> actions = window_->menuBar()->actions();
    QAction* action = nullptr;
    QWidget* shownIn = window_->menuBar();
    // Each step but the last goes down into a submenu. For "File/Save", the first step finds File
    // in the bar and takes its menu's entries, the second finds Save there, and `shownIn` is then
    // the File menu, whose coordinates the entry's rectangle uses.
    for (qsizetype i = 0; i < path.size(); ++i) {
      action = FindMenuAction(actions, path[i]);
      if (action == nullptr) return "error unknown " + path[i].toStdString();
      if (i + 1 < path.size()) {
        QMenu* menu = action->menu();
        if (menu == nullptr) return "error no submenu " + path[i].toStdString();
        actions = menu->actions();
        shownIn = menu;
      }
    }
    if (!shownIn->isVisible()) return "error hidden";
    QRect r;
    if (auto* bar = qobject_cast<QMenuBar*>(shownIn)) {
      r = bar->actionGeometry(action);
    } else {
      r = static_cast<QMenu*>(shownIn)->actionGeometry(action);
    }
    if (r.isEmpty()) return "error hidden";
    const QPoint c = shownIn->mapToGlobal(r.center());
    return "ok " + std::to_string(c.x()) + " " + std::to_string(c.y()) + " " +
           (action->isEnabled() ? "1" : "0") + " " +
           (action->isCheckable() && action->isChecked() ? "1" : "0");
  }

  if (verb == QLatin1String("clipboard")) {
    // Hexadecimal keeps the answer on one line whatever the text holds: "A", a line feed and "B"
    // become "410a42".
    return "ok " + QGuiApplication::clipboard()->text().toUtf8().toHex().toStdString();
  }

  RuntimeHeader* rt = host_->runtime;
  if (rt == nullptr) return "error no runtime";
  if (rt->handlerRunning != 0 || QApplication::activeModalWidget() != nullptr) {
    return "error busy";
  }
  const int32_t instance = document_->Instance();
  InstanceRecord* record = FindInstance(rt, instance);
  if (record == nullptr) return "error no instance";

  // Asked once no handler runs, so that it reads what the last one said.
  if (verb == QLatin1String("status")) {
    return "ok " + window_->MessagePane()->text().toUtf8().toHex().toStdString();
  }

  if (verb == QLatin1String("point") || verb == QLatin1String("find")) {
    std::vector<double> args;
    // Three numbers are the least either verb needs; a fourth is read only by "point", as Z, which
    // is 0 without it.
    if (!ParseDoubles(words, 1, &args) || args.size() < 3) return "error arguments";
    const double s = args[0];
    // Written as a negation so that NaN, which fails every comparison, is refused as well. A
    // fraction is cut off later: 1.5 means subplot 1.
    if (!(s >= 0) || s >= SubplotCountOf(record)) return "error no subplot";
    SubplotScale* scale = &record->subplots[static_cast<int32_t>(s)].scale;
    if (verb == QLatin1String("point")) {
      const double z = args.size() > 3 ? args[3] : 0;
      double px = 0, py = 0;
      DataToPixel(scale, &args[1], &args[2], &z, 1, &px, &py, nullptr);
      if (!std::isfinite(px) || !std::isfinite(py)) return "error not shown";
      return "ok " + Pixel(origin.x() + px) + " " + Pixel(origin.y() + py);
    }
    // The hit test records the control under the pointer in the scale:
    // what the scan leaves there is put back.
    std::vector<uint8_t> saved(sizeof(SubplotScale));
    // A plain byte copy, which holds only as long as SubplotScale stays trivially copyable.
    std::memcpy(saved.data(), scale, saved.size());
    const int32_t id = static_cast<int32_t>(args[1]);
    const int32_t index = static_cast<int32_t>(args[2]);
    const double* outer = scale->outerRect;
    // The two edges of each pair may come in either order, and the range is rounded outwards:
    // edges 200.2 and 10.4 give 10 to 201, sampled at 10, 12 and so on up to 200.
    const int x0 = static_cast<int>(std::floor(std::min(outer[0], outer[1])));
    const int x1 = static_cast<int>(std::ceil(std::max(outer[0], outer[1])));
    const int y0 = static_cast<int>(std::floor(std::min(outer[2], outer[3])));
    const int y1 = static_cast<int>(std::ceil(std::max(outer[2], outer[3])));
    double sumX = 0, sumY = 0;
    int count = 0;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int y = y0; y <= y1; y += kFindStep) {
      for (int x = x0; x <= x1; x += kFindStep) {
        // A fresh event for each pixel, so that no hit carries over from the one before.
        EventContext event{};
        const SubplotPointer at{.subplot = static_cast<int32_t>(s),
                                .x = static_cast<double>(x),
                                .y = static_cast<double>(y)};
        if (!HitTestEventSubplot(rt, instance, at, &event)) {
          continue;
        }
        if (event.hit.id != id || (index >= 0 && event.hit.nb != index)) continue;
        // The first match sets the extent; starting from the zeros would pull the minimum to 0.
        if (count == 0) {
          minX = maxX = x;
          minY = maxY = y;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        sumX += x;
        sumY += y;
        ++count;
      }
    }
    // The record may have moved under no growth here; the scale is re-read.
    record = FindInstance(rt, instance);
    // Put back before the count is looked at, so that a search without a match leaves the scale
    // unchanged too.
    std::memcpy(&record->subplots[static_cast<int32_t>(s)].scale, saved.data(), saved.size());
    if (count == 0) return "error not found";
    // The centre is the mean of the matching samples, not the middle of the extent: matches at x
    // 10, 12 and 20 give 14, not 15.
    return "ok " + Pixel(origin.x() + sumX / count) + " " + Pixel(origin.y() + sumY / count) +
           " " + std::to_string(origin.x() + minX) + " " + std::to_string(origin.x() + maxX) +
           " " + std::to_string(origin.y() + minY) + " " + std::to_string(origin.y() + maxY);
  }

  if (verb == QLatin1String("frame")) {
    std::vector<double> args;
    if (!ParseDoubles(words, 1, &args) || args.size() != 1) return "error arguments";
    if (!(args[0] >= 0) || args[0] >= SubplotCountOf(record)) return "error no subplot";
    const SubplotScale& scale = record->subplots[static_cast<int32_t>(args[0])].scale;
    const double* f = scale.frame;
    // The frame's edges may be stored in either order too, so the smaller of each pair is sent
    // first.
    return "ok " + Pixel(origin.x() + std::min(f[0], f[1])) + " " +
           Pixel(origin.x() + std::max(f[0], f[1])) + " " +
           Pixel(origin.y() + std::min(f[2], f[3])) + " " +
           Pixel(origin.y() + std::max(f[2], f[3])) + " " +
           (scale.axisMode[kAxisY] != 0 && scale.scaled == 0 ? "1" : "0");
  }

  if (verb == QLatin1String("memory")) {
    return "ok " + std::to_string(host_->blockSize) + " " + std::to_string(rt->engineRegionSize) +
           " " + std::to_string(rt->poolRegionSize) + " " + std::to_string(rt->storeRegionSize);
  }

  if (verb == QLatin1String("vars")) {
    std::string out;
    EngineContext* ctx = RuntimeEngine(rt);
    // One buffer serves all variables; `position` tells how much of it the current dump filled.
    std::vector<uint16_t> buffer(kMaxDumpUnits);
    int32_t n = 0;
    // Ends at the first number without a name, so `n` is then the count of variables, including
    // those answered with an error.
    for (;; ++n) {
      const char* name = nullptr;
      if (GetInstanceVariableName(rt, instance, n, &name) != 0 || name == nullptr) break;
      const int32_t base = ctx->descTop;
      int32_t position = 0;
      int rc = PushInstanceVariable(rt, instance, n);
      if (rc == 0) {
        rc = DumpValueAsSource(ctx, DumpTarget{buffer.data(), kMaxDumpUnits, &position, -1},
                               DumpOptions{name, -1, true, kDumpPrecision});
      }
      // Drops whatever the push or the dump left, after a failure too, so that the engine's stack
      // is back at `base` before the next variable.
      if (ValuesAbove(ctx, base) > 0) DropValues(ctx, 0, ValuesAbove(ctx, base));
      QString text = rc == 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()),
                                                  position)
                             : QString::fromUtf8(name) + QLatin1String(" = ? error ") +
                                   QString::number(rc);
      // The driver reads one variable per line, so line ends inside a value become spaces.
      text.replace(QLatin1Char('\r'), QLatin1Char(' '));
      text.replace(QLatin1Char('\n'), QLatin1Char(' '));
      out += text.trimmed().toStdString() + "\n";
    }
    return out + "ok " + std::to_string(n);
  }
  return "error unknown request";
}

TestProbe* StartTestProbeFromEnvironment(GuiRuntimeHost* host, ShellDocument* document,
                                         MainFrame* window) {
  bool ok = false;
  const int fd = qEnvironmentVariableIntValue("ZVRUN_PROBE", &ok);
  // An unset or non-numeric variable leaves `ok` false. The probe gets no parent, so the caller
  // must delete it, and before the host, document and window it points to.
  if (!ok || fd < 0) return nullptr;
  return new TestProbe(fd, host, document, window);
}

}  // namespace qel
