// One application at a time shown by the figure view offscreen, in the
// pinned figure font, for tests of what its pictures hold: the window's,
// the PNG copy's and a printed page's.
#pragma once

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QXmlStreamReader>
#include <QtTest/QTest>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/display_list.h"
#include "render/figure_data_pool.h"
#include "render/subplot_scale.h"
#include "runtime/instances.h"
#include "runtime/runtime_memory.h"
#include "runtime/zv_loading.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"
#include "tests/shell/shell_test_support.h"
#include "tests/shell/text_recording_device.h"

namespace qel::testing {

class ShownFigure {
 public:
  ShownFigure() { EnsureApplication(); }
  ~ShownFigure() { Close(); }
  ShownFigure(const ShownFigure&) = delete;
  ShownFigure& operator=(const ShownFigure&) = delete;

  // Loads the application `text` into a new view (a fatal failure when it
  // does not load).
  void Load(const std::string& text) {
    Close();
    host_ = std::make_unique<GuiRuntimeHost>(kDefaultMemMin, kDefaultMemMax, &dialogs_);
    document_ = std::make_unique<ShellDocument>(host_.get(), &dialogs_);
    text_ = text;
    int32_t id = -1;
    ASSERT_EQ(LoadApplicationText(&host_->runtime, {.name = "shown.zv",
                                                   .sourceName = "shown.zv",
                                                   .text = text_.data(),
                                                   .length = static_cast<int32_t>(text_.size())},
                                  &id, nullptr, nullptr),
              0);
    document_->AfterLoading();
    view_ = std::make_unique<FigureView>(host_.get(), document_.get(), &dialogs_);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    view_->SetFigureFont(font);
  }
  void Close() {
    view_.reset();
    document_.reset();
    host_.reset();
  }

  // The window's picture at `size`.
  QImage Screen(QSize size) {
    view_->resize(size);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    view_->RepaintNow();
    return view_->BackBuffer().convertToFormat(QImage::Format_RGB32);
  }
  // The PNG Edit/Copy puts on the clipboard, shown at `size`.
  QImage CopiedPng(QSize size) {
    (void)Screen(size);
    QGuiApplication::clipboard()->clear();
    view_->Copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return QImage();
    return qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32);
  }
  // The texts of the SVG Edit/Copy puts on the clipboard, shown at `size`,
  // each at the start of its base line.
  std::vector<std::pair<QPointF, QString>> CopiedSvgTexts(QSize size) {
    (void)Screen(size);
    QGuiApplication::clipboard()->clear();
    view_->Copy();
    std::vector<std::pair<QPointF, QString>> texts;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return texts;
    QXmlStreamReader xml(data->data("image/svg+xml"));
    while (!xml.atEnd()) {
      xml.readNext();
      if (!xml.isStartElement() || xml.name() != u"text") continue;
      const QPointF at(xml.attributes().value("x").toDouble(),
                       xml.attributes().value("y").toDouble());
      texts.emplace_back(at, xml.readElementText());
    }
    return texts;
  }
  // A page of `page` dots at the printer's resolution printed from a
  // window of `window`, on white paper; the figure's place on it in
  // `place` (may be null). The subplots stay laid out for the page.
  QImage Printed(QSize window, QSize page, QRect* place = nullptr) {
    (void)Screen(window);
    QImage image(page, QImage::Format_RGB32);
    const int dotsPerMetre = static_cast<int>(std::lround(kPrintResolution / 0.0254));
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    image.fill(Qt::white);
    view_->PaintPrintedPage(&image, image.rect());
    const PaperLayout paper = FitFigureOnPaper(PrintedFigureSize(window), page);
    if (place != nullptr) *place = QRect(paper.corner, paper.size);
    return image;
  }

  // The texts of a page of `page` dots printed from a window of `window`,
  // boxed on the page; the figure's place on it in `place` (may be null).
  std::vector<DrawnText> PrintedTexts(QSize window, QSize page, QRect* place = nullptr) {
    (void)Screen(window);
    TextRecordingDevice device(page, kPrintResolution);
    view_->PaintPrintedPage(&device, QRect(QPoint(0, 0), page));
    const PaperLayout paper = FitFigureOnPaper(PrintedFigureSize(window), page);
    if (place != nullptr) *place = QRect(paper.corner, paper.size);
    return device.Texts();
  }

  // The boxes (x0, x1, y0, y1) the last drawing wrote into the legend
  // elements, by subplot.
  std::map<int, QRectF> LegendBoxes() {
    std::map<int, QRectF> boxes;
    double* list = nullptr;
    int32_t length = 0;
    if (!FindDataPoolBlock(DataPool(host_->runtime), 0, &list, &length)) return boxes;
    int subplot = -1;
    for (int64_t at = 0; at + kElementHeaderDoubles <= length;) {
      const int32_t code = static_cast<int32_t>(list[at]);
      const int64_t n = static_cast<int64_t>(list[at + 3]);
      if (n < 0) break;
      if (code == static_cast<int32_t>(ElementCode::SubplotHeader)) {
        subplot = static_cast<int>(list[at + kElementHeaderDoubles]);
      } else if (code == static_cast<int32_t>(ElementCode::Legend)) {
        const double* b = list + at + kLegendBoxAt;
        boxes[subplot] = QRectF(QPointF(b[0] - b[2], b[1] - b[3]), QPointF(b[0] + b[2], b[1] + b[3]));
      }
      at += kElementHeaderDoubles + n;
    }
    return boxes;
  }

  // The scale of subplot k as last laid out (the window's, or the page's
  // after Printed).
  const SubplotScale& Scale(int k) const {
    return FindInstance(host_->runtime, 0)->subplots[k].scale;
  }
  FigureView* View() { return view_.get(); }

 private:
  ScriptedDialogs dialogs_;
  std::unique_ptr<GuiRuntimeHost> host_;
  std::unique_ptr<ShellDocument> document_;
  std::string text_;
  std::unique_ptr<FigureView> view_;
};

// A rectangle of a subplot's scale (x0, x1, y0, y1, either way round) on
// a picture whose figure starts at `corner`.
inline QRect ScaleRect(const double r[4], QPoint corner = QPoint(0, 0)) {
  const int x0 = static_cast<int>(std::floor(std::fmin(r[0], r[1])));
  const int x1 = static_cast<int>(std::ceil(std::fmax(r[0], r[1])));
  const int y0 = static_cast<int>(std::floor(std::fmin(r[2], r[3])));
  const int y1 = static_cast<int>(std::ceil(std::fmax(r[2], r[3])));
  return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).translated(corner);
}

}  // namespace qel::testing
