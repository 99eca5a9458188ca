// A paint device that draws nothing and keeps each text drawn on it with its
// box on the device: for tests of where a painted or printed figure puts its
// labels.
#pragma once

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

#include "shell/svg_picture.h"

namespace qel::testing {

// A text drawn, with its box on the page or picture.
struct DrawnText {
  QRectF box;
  QString text;
};

class TextRecordingDevice : public QPaintDevice {
 public:
  using Text = DrawnText;
  // size in device pixels; dpi the device's resolution (a printer's, say).
  TextRecordingDevice(QSize size, int dpi) : size_(size), dpi_(dpi) {}
  ~TextRecordingDevice() override = default;
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<DrawnText>& Texts() const { return engine_.texts; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    return PixelDeviceMetric(metric, size_, dpi_);
  }

 private:
  class Engine : public QPaintEngine {
   public:
    Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
      const QFontMetricsF metrics(item.font());
      const QRectF box(p.x(), p.y() - metrics.ascent(), metrics.horizontalAdvance(item.text()),
                       metrics.ascent() + metrics.descent());
      texts.push_back({painter()->transform().mapRect(box), item.text()});
    }
    Type type() const override { return QPaintEngine::User; }
    std::vector<DrawnText> texts;
  };
  QSize size_;
  int dpi_;
  mutable Engine engine_;
};

}  // namespace qel::testing
