// The shell's own PNG files: read back by the toolkit, they give the image
// they were written from, pixel for pixel.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "shell/png_writing.h"
#include "tests/shell/shell_test_support.h"

namespace qel {
namespace {

// What pictures hold: a flat background, rows that repeat and rows that
// differ (the row filter works against the row above), lines in colour, and
// a gradient whose alpha runs from clear to opaque where the format has it.
QImage Sample(int width, int height, QImage::Format format) {
  QImage image(width, height, format);
  image.fill(QColor(255, 255, 255, 255));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 3) {
      const int alpha = image.hasAlphaChannel() ? (x * 255) / std::max(width - 1, 1) : 255;
      image.setPixelColor(x, y, QColor((x * 7 + y) % 256, (y * 13) % 256, (x ^ y) % 256, alpha));
    }
  }
  if (width > 4 && height > 4) {
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0, 114, 189), 2));
    painter.drawLine(0, height - 1, width - 1, 0);
  }
  return image;
}

TEST(PngWriting, FilesReadBackAsTheImagePixelForPixel) {
  testing::EnsureApplication();
  struct Case {
    const char* what;
    int width, height;
    QImage::Format format;
  };
  const Case cases[] = {
      {"a figure's back buffer", 400, 300, QImage::Format_RGB32},
      {"one pixel", 1, 1, QImage::Format_RGB32},
      {"rows of an odd length", 7, 5, QImage::Format_RGB32},
      {"alpha", 37, 11, QImage::Format_ARGB32},
      {"premultiplied alpha", 20, 20, QImage::Format_ARGB32_Premultiplied},
      {"three bytes a pixel", 9, 6, QImage::Format_RGB888},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QImage image = Sample(c.width, c.height, c.format);
    image.setDotsPerMeterX(5000);
    image.setDotsPerMeterY(2500);
    const QByteArray bytes = PngBytes(image);
    ASSERT_FALSE(bytes.isEmpty());
    QImage back;
    ASSERT_TRUE(back.loadFromData(bytes, "PNG"));
    EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel());
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
              image.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(back.dotsPerMeterX(), 5000);
    EXPECT_EQ(back.dotsPerMeterY(), 2500);
  }
}

TEST(PngWriting, WhatTheEncoderDoesNotStoreGoesThroughTheToolkit) {
  testing::EnsureApplication();
  QTemporaryDir dir;
  QImage image = Sample(16, 8, QImage::Format_RGB32);
  image.setText(QStringLiteral("Title"), QStringLiteral("walk"));
  EXPECT_TRUE(PngBytes(image).isEmpty());
  const QString path = dir.filePath(QStringLiteral("titled.png"));
  ASSERT_TRUE(WritePngFile(image, path));
  const QImage back(path);
  EXPECT_EQ(back.text(QStringLiteral("Title")), QStringLiteral("walk"));
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), image);
  // A file that cannot be made is reported.
  EXPECT_FALSE(WritePngFile(Sample(4, 4, QImage::Format_RGB32),
                            dir.filePath(QStringLiteral("missing/folder/p.png"))));
}

}  // namespace
}  // namespace qel
