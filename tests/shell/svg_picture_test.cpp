// The SVG form of copies: a document of the asked size, one unit a pixel,
// the painter's pens, fills and text, and its clip rectangles kept.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>
#include <QSvgRenderer>

#include <vector>

#include "shell/svg_picture.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

TEST(SvgPictureTest, DeclaresItsSizeAndDrawsAtIt) {
  EnsureApplication();
  const QByteArray svg =
      DrawSvgPicture(QSize(120, 80), QStringLiteral("A test figure"), [](QPainter* painter) {
        painter->fillRect(QRect(10, 10, 30, 20), Qt::red);
        painter->setPen(Qt::blue);
        painter->drawLine(0, 79, 119, 79);
      });
  EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).toStdString();
  EXPECT_TRUE(svg.contains("width=\"120\" height=\"80\" viewBox=\"0 0 120 80\""))
      << svg.toStdString();
  EXPECT_TRUE(svg.contains("A test figure"));
  EXPECT_TRUE(svg.contains("#ff0000")) << svg.toStdString();
  // Read back at its size: the red box and the blue bottom row where they
  // were drawn, white elsewhere.
  QSvgRenderer renderer(svg);
  ASSERT_TRUE(renderer.isValid());
  EXPECT_EQ(renderer.defaultSize(), QSize(120, 80));
  QImage image(120, 80, QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    renderer.render(&painter);
  }
  EXPECT_EQ(image.pixelColor(25, 20), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(60, 79), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(100, 40), QColor(Qt::white));
}

// A text that runs past the clip rectangle it is drawn in keeps that
// rectangle around it, recorded and played back as a copy does, and text
// drawn after the clip ends has none.
TEST(SvgPictureTest, KeepsThePaintersClipRectangles) {
  EnsureApplication();
  QPicture picture;
  {
    QPainter painter(&picture);
    painter.save();
    painter.setClipRect(QRect(10, 10, 50, 20));
    painter.drawText(QPointF(12, 25), QStringLiteral("a text far longer than its box"));
    painter.restore();
    painter.drawText(QPointF(12, 60), QStringLiteral("free"));
  }
  const QByteArray svg = DrawSvgPicture(QSize(200, 100), QStringLiteral("clips"),
                                        [&picture](QPainter* p) { picture.play(p); });
  const std::vector<SvgClippedText> texts = SvgTextsWithTheirClips(svg);
  ASSERT_EQ(texts.size(), 2u) << svg.toStdString();
  EXPECT_EQ(texts[0].text, QStringLiteral("a text far longer than its box"));
  ASSERT_EQ(texts[0].clips.size(), 1u) << svg.toStdString();
  EXPECT_EQ(texts[0].clips[0], QRectF(10, 10, 50, 20));
  EXPECT_TRUE(texts[1].clips.empty()) << svg.toStdString();
}

}  // namespace
}  // namespace qel::testing
