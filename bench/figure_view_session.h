// An application shown by the shell's figure view offscreen, for benchmarks
// of paints and drags: the one application object, the host and document
// around a view of a given size, and the mouse events a user's hand sends.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/shell_runtime.h"
#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"

namespace qel::bench {

// Qt's messages (the offscreen platform cannot grab the mouse a drag
// grabs) would stand between the benchmark's lines.
inline void DropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The one application object of the program, offscreen.
inline void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(&DropMessage);
  static int argc = 1;
  static char name[] = "figure_view_bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// The shell's objects around a view showing one application; the block
// starts at the shell's default size and may grow to 1 GiB, as a window's
// with a large MemMax setting.
struct FigureViewSession {
  GuiRuntimeHost host{kDefaultMemMin, size_t{1} << 30, nullptr};
  ShellDocument document{&host, nullptr};
  std::unique_ptr<FigureView> view;
  // The display lists' stamp and the block's growths once the application
  // was loaded.
  uint64_t loadedListStamp = 0;
  uint32_t loadedGrowths = 0;
  // The drawings of the figures since the application was loaded, a call
  // of the draw handler that a growth stopped before its run and made
  // again counted twice: a drawing opens and commits the lists (two
  // stamps), a growth moves them (one).
  double Drawings() const {
    const uint64_t growths = host.runtime->growth.growths - loadedGrowths;
    return static_cast<double>(host.runtime->listStamp - loadedListStamp - growths) / 2;
  }

  // Loads the application `text` (its init handler makes the data) and
  // paints it once at width x height; false, the benchmark skipped, when
  // that fails.
  bool Open(benchmark::State& state, const char* name, const char* text, int width, int height) {
    EnsureApplication();
    int32_t id = -1;
    const ApplicationText application{.name = name, .sourceName = name, .text = text,
                                      .length = static_cast<int32_t>(std::strlen(text))};
    if (host.runtime == nullptr ||
        LoadApplicationText(&host.runtime, application, &id, nullptr, nullptr) != 0 || id != 0) {
      state.SkipWithError("the application could not be loaded");
      return false;
    }
    loadedListStamp = host.runtime->listStamp;
    loadedGrowths = host.runtime->growth.growths;
    document.AfterLoading();
    view = std::make_unique<FigureView>(&host, &document, nullptr);
    view->resize(width, height);
    view->show();
    view->RepaintNow();
    if (view->BackBuffer().size() != QSize(width, height)) {
      state.SkipWithError("the application was not painted");
      return false;
    }
    return true;
  }
};

// With QEL_BENCH_ITERATIONS set to a count, a figure benchmark runs that
// many steps exactly, once, so that two runs under an instruction counter
// (bench/figures/step_counts) give the instructions of one step by their
// difference.
// Given to a benchmark's Apply.
inline void StepsAsAsked(benchmark::internal::Benchmark* b) {
  const char* text = std::getenv("QEL_BENCH_ITERATIONS");
  const long steps = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
  if (steps > 0) b->Iterations(steps);
}

inline void SendMouse(QWidget* view, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(view, &event);
}

// A drag from `at`, one pointer move a benchmark step: the pointer goes
// back and forth by up to 10 x `reach` pixels (so that what it moves stays
// near its start) and the view paints; afterStep(step) runs after each
// step (a picture it saves pauses the timing). The benchmark is skipped
// with an error when the press starts no drag, or when the steps changed
// nothing (`what` names the gesture).
template <typename AfterStep>
void DragSteps(benchmark::State& state, FigureView* view, QPointF at, double reach,
               const char* what, AfterStep afterStep) {
  SendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
  if (!view->Dragging()) {
    state.SkipWithError("the press started no drag");
    return;
  }
  const QImage before = view->BackBuffer().copy();
  int step = 0;
  for (auto _ : state) {
    const double dx = (step++ % 20) < 10 ? reach : -reach;
    SendMouse(view, QEvent::MouseMove, at + QPointF(dx * (step % 10), dx), Qt::LeftButton);
    view->repaint();
    afterStep(step);
  }
  SendMouse(view, QEvent::MouseButtonRelease, at, Qt::NoButton);
  if (view->BackBuffer() == before) {
    state.SkipWithError((std::string("the ") + what + " moved nothing").c_str());
  }
}

}  // namespace qel::bench
