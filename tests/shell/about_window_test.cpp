// The About window's two layouts: texts centred below a low picture, or
// right-aligned over a tall one such as the shipped picture.
#include <gtest/gtest.h>

#include <QImage>

#include "shell/about_window.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

TEST(AboutLayout, PictureHeightSelectsTheLayout) {
  EnsureApplication();
  struct Case {
    QSize picture;
    QPoint at;
    bool large;
    int titleY, bodyY;
  };
  const Case cases[] = {
      {{520, 355}, {0, 0}, true, 95, 150},     // the shipped picture
      {{520, 120}, {0, 10}, false, 140, 160},  // a band at the top
      {{400, 199}, {60, 10}, false, 219, 239},
      {{400, 200}, {60, 77}, true, 95, 150},
      {{600, 400}, {-40, -22}, true, 95, 150},  // larger: its middle is shown
  };
  for (const Case& c : cases) {
    const AboutLayout layout = LayOutAbout(c.picture);
    EXPECT_EQ(layout.pictureAt, c.at) << c.picture.width() << "x" << c.picture.height();
    EXPECT_EQ(layout.large, c.large);
    EXPECT_EQ(layout.titleY, c.titleY);
    EXPECT_EQ(layout.bodyY, c.bodyY);
    EXPECT_EQ(layout.bottomY, 335);
  }
  EXPECT_EQ(AboutPicture().size(), QSize(kAboutWidth, kAboutHeight));
  EXPECT_TRUE(LayOutAbout(AboutPicture().size()).large);
}

// The columns in which rows y0..y1 of the window hold a non-white pixel.
std::pair<int, int> InkColumns(const QImage& image, int y0, int y1) {
  int left = image.width(), right = -1;
  for (int y = y0; y <= y1; ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

TEST(AboutLayout, TextsAreRightAlignedOverATallPictureAndCentredBelowALowOne) {
  EnsureApplication();
  const QString body = QStringLiteral("Point demo\r\nPacked\r\n1.0");
  {
    QImage tall(kAboutWidth, kAboutHeight, QImage::Format_RGB32);
    tall.fill(Qt::white);
    AboutWindow about(QString(), body, QStringLiteral("credit"), nullptr, tall);
    const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto [left, right] = InkColumns(shot, 150, 160);
    EXPECT_LE(right, kAboutRightEdge);
    EXPECT_GE(right, kAboutRightEdge - 3);
    EXPECT_GT(left, kAboutWidth / 2);
    EXPECT_LE(InkColumns(shot, 335, 350).second, kAboutRightEdge);
    EXPECT_EQ(InkColumns(shot, 90, 110).second, -1);  // no title line
  }
  {
    QImage low(kAboutWidth, 100, QImage::Format_RGB32);
    low.fill(Qt::white);
    AboutWindow about(QStringLiteral("Title"), body, QString(), nullptr, low);
    const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto [left, right] = InkColumns(shot, 140, 150);  // the first body line
    ASSERT_GE(right, 0);
    EXPECT_LE(std::abs((left + right) - kAboutWidth), 4);  // centred
    EXPECT_GE(InkColumns(shot, 120, 130).second, 0);        // the title line
  }
}

}  // namespace
}  // namespace qel::testing
