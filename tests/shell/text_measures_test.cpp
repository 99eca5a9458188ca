// The texts the view measures, kept by font and resolution: the kept
// metrics are those Qt measures, texts of other fonts or resolutions are
// measured apart, and the bounds drop what was kept.
#include "shell/text_measures.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <cstring>
#include <string>
#include <vector>

#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

QFont Font(int pixels, bool bold, bool italic) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

TEST(TextMeasures, KeptMetricsAreThoseOfQtByFontAndResolution) {
  EnsureApplication();
  QImage screen(8, 8, QImage::Format_RGB32);
  QImage fine(8, 8, QImage::Format_RGB32);
  fine.setDotsPerMeterX(3 * screen.dotsPerMeterX());
  fine.setDotsPerMeterY(3 * screen.dotsPerMeterY());
  const std::vector<QFont> fonts = {Font(11, false, false), Font(11, true, false),
                                    Font(20, false, true)};
  const char* texts[] = {"0", "0.5", "-0.25", "1e+10", "", "\xCE\xB1\xCE\xB2", "a label of a title"};
  TextMeasures kept;
  for (int pass = 0; pass < 2; ++pass) {
    for (const QImage* device : {&screen, &fine}) {
      for (const QFont& font : fonts) {
        QFontMetricsF metrics(font, device);
        for (const char* text : texts) {
          const int32_t n = static_cast<int32_t>(std::strlen(text));
          const TextFontMetrics& m = kept.Find(font, device, text, n);
          EXPECT_EQ(m.advance, metrics.horizontalAdvance(QString::fromUtf8(text, n))) << text;
          EXPECT_EQ(m.height, metrics.height());
          EXPECT_EQ(m.ascent, metrics.ascent());
          EXPECT_EQ(m.descent, metrics.descent());
          EXPECT_EQ(m.leading, metrics.leading());
        }
      }
    }
    // The second pass finds everything the first kept.
    EXPECT_EQ(kept.KeptTexts(), 2 * fonts.size() * std::size(texts));
  }
  // Texts of the same bytes up to a length are told apart by it.
  const TextFontMetrics& half = kept.Find(fonts[0], &screen, "0.5", 1);
  EXPECT_EQ(half.advance, kept.Find(fonts[0], &screen, "0", 1).advance);
  EXPECT_EQ(kept.KeptTexts(), 2 * fonts.size() * std::size(texts));
}

TEST(TextMeasures, BoundsDropWhatWasKept) {
  EnsureApplication();
  QImage screen(8, 8, QImage::Format_RGB32);
  TextMeasures kept;
  const QFont font = Font(11, false, false);
  for (size_t i = 0; i <= kMaxMeasuredTexts; ++i) {
    const std::string text = std::to_string(i);
    (void)kept.Find(font, &screen, text.data(), static_cast<int32_t>(text.size()));
  }
  EXPECT_EQ(kept.KeptTexts(), 1u);
  for (size_t k = 0; k < 2 * kMaxMeasuredFonts; ++k) {
    (void)kept.Find(Font(static_cast<int>(30 + k), false, false), &screen, "0", 1);
  }
  EXPECT_LE(kept.KeptTexts(), kMaxMeasuredFonts);
}

}  // namespace
}  // namespace qel::testing
