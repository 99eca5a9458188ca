// What the view keeps of the texts it measures: the font metrics of each
// text in each font and resolution, so that a paint whose axes show the
// same labels as the last one (a drag over unchanged limits, a marker
// moved over a line that stays) measures none of them again through the
// text shaper.
#pragma once

#include <QFont>
#include <QPaintDevice>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel {

// The figures QFontMetricsF gives a text, as the painter output reads them.
struct TextFontMetrics {
  double advance;  // horizontalAdvance of the text
  double height, ascent, descent, leading;  // of the font
};

// The fonts whose texts the view keeps at most, and their texts per font
// (a figure shows some tens of labels in a few fonts): beyond either,
// what was kept goes and is measured again as it is met.
inline constexpr size_t kMaxMeasuredFonts = 16;
inline constexpr size_t kMaxMeasuredTexts = 4096;

class TextMeasures {
 public:
  // The metrics of the UTF-8 `text` (length bytes) in `font` on `device`:
  // the kept ones, or measured now and kept.
  const TextFontMetrics& Find(const QFont& font, const QPaintDevice* device, const char* text,
                              int32_t length);
  size_t KeptTexts() const;

 private:
  struct FontTexts {
    QFont font;
    int dpiX, dpiY;
    std::unordered_map<std::string, TextFontMetrics> texts;
  };
  std::vector<FontTexts> fonts_;
};

// The metrics of `text` in `font` on `device`, measured by Qt.
TextFontMetrics MeasureFontText(const QFont& font, const QPaintDevice* device, const char* text,
                                int32_t length);

}  // namespace qel
