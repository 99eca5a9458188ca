// The texts the view has measured, by font and resolution.
#include "shell/text_measures.h"

#include <QFontMetricsF>
#include <QString>

namespace qel {

// Measures texts through Qt and keeps the results per font and resolution, so that a repeated
// label is looked up instead of shaped again. Null text or a negative length measures as the empty
// string.
TextFontMetrics MeasureFontText(const QFont& font, const QPaintDevice* device, const char* text,
                                int32_t length) {
  QFontMetricsF metrics(font, device);
  const QString s = text != nullptr ? QString::fromUtf8(text, length < 0 ? 0 : length) : QString();
  return TextFontMetrics{.advance = metrics.horizontalAdvance(s),
                         .height = metrics.height(),
                         .ascent = metrics.ascent(),
                         .descent = metrics.descent(),
                         .leading = metrics.leading()};
}

// The reference returned holds only until the next call, which may clear the entries.
const TextFontMetrics& TextMeasures::Find(const QFont& font, const QPaintDevice* device,
                                          const char* text, int32_t length) {
  // Resolution is part of the match because the same font measures differently on another device;
  // no device counts as 0.
  const int dpiX = device != nullptr ? device->logicalDpiX() : 0;
  const int dpiY = device != nullptr ? device->logicalDpiY() : 0;
  FontTexts* kept = nullptr;
  for (FontTexts& f : fonts_) {
    if (f.dpiX == dpiX && f.dpiY == dpiY && f.font == font) {
      kept = &f;
      break;
    }
  }
  if (kept == nullptr) {
    if (fonts_.size() >= kMaxMeasuredFonts) fonts_.clear();
    fonts_.push_back(FontTexts{.font = font, .dpiX = dpiX, .dpiY = dpiY, .texts = {}});
    kept = &fonts_.back();
  }
  // Null text and lengths of 0 or less share the empty key, just as they measure alike.
  std::string key(text != nullptr ? text : "", text != nullptr && length > 0 ? length : 0);
  if (auto found = kept->texts.find(key); found != kept->texts.end()) return found->second;
  // Only this font's texts go; the others stay.
  if (kept->texts.size() >= kMaxMeasuredTexts) kept->texts.clear();
  return kept->texts.emplace(std::move(key), MeasureFontText(font, device, text, length))
      .first->second;
}

size_t TextMeasures::KeptTexts() const {
  size_t n = 0;
  for (const FontTexts& f : fonts_) n += f.texts.size();
  return n;
}

}  // namespace qel
