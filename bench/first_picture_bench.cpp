// Data to a saved picture for the figure suite (bench/figures/zv): a fresh
// shell host loads the application, its init handler makes the data, the
// figure view paints the figure once at 400 x 300 and the picture is saved
// as a PNG file, as a user waits for it from opening the file to a saved
// image. bench/figures/first_picture sets it beside matplotlib's time
// from the same data to a saved PNG. Its counters tell how often the
// figure was drawn and what the runtime's memory block grew to, also per
// byte of the figure's plotted data.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFontDatabase>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/figure_view_session.h"
#include "render/figure_data_pool.h"
#include "runtime/runtime_memory.h"
#include "shell/png_writing.h"

namespace qel::bench {
namespace {

void FigureToSavedPicture(benchmark::State& state, const char* name) {
  std::ifstream in(std::string(QEL_FIGURE_DIR) + "/" + name + ".zv", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (text.str().empty()) {
    state.SkipWithError("the figure's file is missing");
    return;
  }
  const std::string source = text.str();
  const QString picture = QDir::temp().filePath(QStringLiteral("qel_first_picture_%1.png").arg(name));
  EnsureApplication();
  RuntimeGrowthStats growth{};
  double drawings = 0;
  size_t blockBytes = 0;
  int64_t listBytes = 0;
  for (auto _ : state) {
    FigureViewSession session;
    if (!session.Open(state, name, source.c_str(), 400, 300)) return;
    if (!WritePngFile(session.view->BackBuffer(), picture)) {
      state.SkipWithError("the picture could not be saved");
      return;
    }
    growth = session.host.runtime->growth;
    drawings = session.Drawings();
    blockBytes = session.host.blockSize;
    double* list = nullptr;
    int32_t length = 0;
    if (FindDataPoolBlock(DataPool(session.host.runtime), session.document.Instance(), &list,
                          &length)) {
      listBytes = int64_t{length} * 8;
    }
  }
  // What the block's growth cost one picture: growths, the bytes the
  // runtime copied to move its regions, and the moves of the value store.
  state.counters["growths"] = growth.growths;
  state.counters["moved_bytes"] = static_cast<double>(growth.bytesMoved);
  state.counters["store_moves"] = growth.storeMoves;
  // The drawings of the figure from loading to the picture: one, at the
  // view's first paint, and one more for each growth that stopped the draw
  // handler's call before its run (a growth within the run goes on from
  // the instruction that asked).
  state.counters["draws"] = drawings;
  // The runtime memory's high-water mark (the block only grows), and it
  // per byte of the data the figure plots (its display list's bytes).
  state.counters["block_bytes"] = static_cast<double>(blockBytes);
  if (listBytes > 0) {
    state.counters["per_plotted_byte"] = static_cast<double>(blockBytes) / listBytes;
  }
  // With QEL_BENCH_PICTURE set to a file name, the last picture is kept
  // there, "-" and the figure's name added before the extension, so that
  // the pictures of two builds can be compared byte for byte.
  if (const char* keep = std::getenv("QEL_BENCH_PICTURE"); keep != nullptr && *keep != '\0') {
    QString file = QString::fromLocal8Bit(keep);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    file.insert(dot > file.lastIndexOf(QLatin1Char('/')) ? dot : file.size(),
                QStringLiteral("-%1").arg(name));
    QFile::remove(file);
    if (!QFile::copy(picture, file)) state.SkipWithError("the picture could not be kept");
  }
  QFile::remove(picture);
}

// The program's own start, which bench/figures/first_picture_count takes
// off a picture's instruction count: the application object made and, with
// `fonts`, the toolkit's font database filled. The desktop window fills it
// when it lays out its menus and status line, before it shows any figure;
// the count of that filling is told apart from the picture's.
void StartUp(benchmark::State& state, bool fonts) {
  EnsureApplication();
  if (fonts && QFontDatabase::families().isEmpty()) {
    state.SkipWithError("the toolkit found no fonts");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fonts);
}

BENCHMARK_CAPTURE(StartUp, application, false)->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(StartUp, fonts, true)->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, line_1e3, "line_1e3")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, line_1e5, "line_1e5")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, line_1e6, "line_1e6")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, image_500, "image_500")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, contour_200, "contour_200")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);
BENCHMARK_CAPTURE(FigureToSavedPicture, surface_500, "surface_500")
    ->Unit(benchmark::kMillisecond)
    ->Apply(StepsAsAsked);

}  // namespace
}  // namespace qel::bench
