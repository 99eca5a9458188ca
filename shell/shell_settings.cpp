// Reading and writing the shell's settings with their bounds.
#include "shell/shell_settings.h"

#include <QSettings>

#include "host/shell_runtime.h"

namespace qel {
namespace {

// An integer setting; a value that is no number counts as missing.
int64_t ReadInt(QSettings& store, const char* key, int64_t fallback) {
  bool ok = false;
  // A missing key yields an invalid QVariant, whose conversion also leaves ok false, so absent and
  // unreadable values take the same fallback.
  const qlonglong v = store.value(QLatin1String(key)).toLongLong(&ok);
  return ok ? v : fallback;
}

// Looks at the first character only and keeps its case: "Good" gives 'G', while "4g" gives the
// fallback. Just the ASCII letters pass, so the cast to char loses nothing.
char FirstLetter(const QString& text, char fallback) {
  if (text.isEmpty()) return fallback;
  const QChar c = text.at(0);
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                 (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
             ? static_cast<char>(c.unicode())
             : fallback;
}

// The range is tested in 64 bits before narrowing. A stored 4294967300 would become 4 if cast
// first and pass for a valid value; here it gives the fallback. Nothing is clamped to the nearer
// bound.
int32_t WithinOrDefault(int64_t v, int32_t low, int32_t high, int32_t fallback) {
  return v >= low && v <= high ? static_cast<int32_t>(v) : fallback;
}

}  // namespace

ShellSettings ReadShellSettings(QSettings& store) {
  ShellSettings s;
  // ReadInt and the direct store.value calls below use bare key names, so they depend on this
  // group being open. Groups nest in QSettings, so the endGroup at the bottom must be reached
  // before another function opens its own.
  store.beginGroup(QLatin1String(kSettingsGroup));
  const auto maxSetting = static_cast<int64_t>(kMaxMemSetting);
  int64_t memMin = ReadInt(store, "MemMin", static_cast<int64_t>(kDefaultMemMin));
  // MemMin is settled first because it is the lower bound of MemMax. With 200 MiB stored for
  // MemMin and 128 MiB for MemMax, both end at 200 MiB. As memMin is already capped at maxSetting,
  // the last cap on memMax cannot push it below memMin.
  if (memMin < static_cast<int64_t>(kDefaultMemMin)) memMin = static_cast<int64_t>(kDefaultMemMin);
  if (memMin > maxSetting) memMin = maxSetting;
  int64_t memMax = ReadInt(store, "MemMax", static_cast<int64_t>(kDefaultMemMax));
  if (memMax < memMin) memMax = memMin;
  if (memMax > maxSetting) memMax = maxSetting;
  s.memMin = static_cast<size_t>(memMin);
  s.memMax = static_cast<size_t>(memMax);
  s.codeOptimization = ReadInt(store, "CodeOptimization", 1) != 0;
  s.ignorePrivate = static_cast<int32_t>(ReadInt(store, "IgnorePrivate", 0));
  s.limitMouseRate = static_cast<int32_t>(ReadInt(store, "LimitMouseRate", 1));
  // Only the low byte survives the mask, so a stored 257 reads as 1 and 256 as 0.
  s.discardAssert = static_cast<uint8_t>(ReadInt(store, "DiscardAssert", 0) & 0xFF);
  s.interactiveHilight = static_cast<uint8_t>(ReadInt(store, "InteractiveHilight", 1) & 0xFF);
  s.thickLines = ReadInt(store, "ThickLines", 0) != 0 ? 1 : 0;
  const int64_t bkColor = ReadInt(store, "BkColor", kDefaultBkColor);
  // Compared while still signed and 64 bits wide, so a negative number gives the default instead
  // of wrapping into a large colour value.
  s.bkColor = bkColor >= 0 && bkColor <= kMaxBkColor ? static_cast<uint32_t>(bkColor)
                                                     : kDefaultBkColor;
  s.possibleErrorWarnings =
      static_cast<uint8_t>(ReadInt(store, "ZVPossibleErrorWarnings", 0) & 0xFF);
  s.askBeforeClosing = static_cast<uint8_t>(ReadInt(store, "AskBeforeClosing", 0) & 0xFF);
  s.formatType = FirstLetter(store.value(QStringLiteral("FormatType"), QStringLiteral("g")).toString(), 'g');
  const char imag =
      FirstLetter(store.value(QStringLiteral("FormatImagSymbol"), QStringLiteral("j")).toString(), 'j');
  // FirstLetter lets any letter through, so the choice is narrowed here; a capital 'I' also ends
  // as 'j'.
  s.formatImagSymbol = imag == 'i' || imag == 'j' ? imag : 'j';
  s.formatLoose = ReadInt(store, "FormatLoose", 0) != 0;
  s.formatDigits = WithinOrDefault(ReadInt(store, "FormatNDigits", kDefaultFormatDigits),
                                   kMinFormatDigits, kMaxFormatDigits, kDefaultFormatDigits);
  const QString face = store.value(QStringLiteral("FigFontName")).toString();
  if (!face.isEmpty()) s.figFontName = face;
  const int64_t height = ReadInt(store, "FigFontSize", kDefaultFigFontSize);
  // The sign carries a meaning of its own, so it is dropped for the bounds test only: -11 is
  // tested as 11 and kept as -11, while -3 is tested as 3 and replaced by the default.
  const int64_t pixels = height < 0 ? -height : height;
  s.figFontSize = pixels >= kMinFigFontPixels && pixels <= kMaxFigFontPixels
                      ? static_cast<int32_t>(height)
                      : kDefaultFigFontSize;
  store.endGroup();
  return s;
}

// For example, 0xFF8000 gives red 0, green 128 and blue 255. Bits above the lowest 24 are ignored.
QColor ColorFromSetting(uint32_t value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

// The alpha of the colour is not stored. The top byte stays 0, so the result passes the BkColor
// bounds when it is read again.
uint32_t SettingFromColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return static_cast<uint32_t>(rgb.red()) | static_cast<uint32_t>(rgb.green()) << 8 |
         static_cast<uint32_t>(rgb.blue()) << 16;
}

void WriteFormatSettings(QSettings& store, char type, int32_t digits, char imaginary, bool loose) {
  store.beginGroup(QLatin1String(kSettingsGroup));
  store.setValue(QStringLiteral("FormatType"), QString(QLatin1Char(type)));
  store.setValue(QStringLiteral("FormatImagSymbol"), QString(QLatin1Char(imaginary)));
  // Stored as a number because ReadInt must parse it: a bool can come back from a settings file as
  // the text "true", which would count as missing.
  store.setValue(QStringLiteral("FormatLoose"), loose ? 1 : 0);
  store.setValue(QStringLiteral("FormatNDigits"), digits);
  store.endGroup();
}

void WriteIntSetting(QSettings& store, const char* key, int32_t value) {
  store.beginGroup(QLatin1String(kSettingsGroup));
  store.setValue(QLatin1String(key), value);
  store.endGroup();
}

void WriteFigureFontSettings(QSettings& store, const QString& face, int32_t height) {
  store.beginGroup(QLatin1String(kSettingsGroup));
  store.setValue(QStringLiteral("FigFontName"), face);
  store.setValue(QStringLiteral("FigFontSize"), height);
  store.endGroup();
}

std::optional<WindowPlacement> ReadWindowPlacement(QSettings& store, QSize screen, QSize icon) {
  store.beginGroup(QLatin1String(kSettingsGroup));
  // The fallback of -1 makes a missing edge fail the negative test below, so no separate check for
  // presence is needed.
  int64_t left = ReadInt(store, "WindowLeft", -1);
  const int64_t right = ReadInt(store, "WindowRight", -1);
  int64_t top = ReadInt(store, "WindowTop", -1);
  const int64_t bottom = ReadInt(store, "WindowBottom", -1);
  const bool maximized = ReadInt(store, "WindowShowCmd", 1) == 3;
  store.endGroup();
  // Left and top need no upper bound of their own: they may not exceed right and bottom, which are
  // capped here. The casts to int below therefore fit.
  if (left < 0 || right < 0 || top < 0 || bottom < 0 || left > right || top > bottom ||
      right > kMaxPlacementEdge || bottom > kMaxPlacementEdge) {
    return std::nullopt;
  }
  const int64_t maxLeft = screen.width() - icon.width();
  const int64_t maxTop = screen.height() - icon.height();
  if (left >= maxLeft) left = maxLeft;
  if (top >= maxTop) top = maxTop;
  WindowPlacement p;
  // The saved right and bottom lie one past the rectangle, while QRect's corner points are
  // inclusive. Edges 100 and 500 give the columns 100 to 499, a width of 400.
  p.normal = QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                   QPoint(static_cast<int>(right) - 1, static_cast<int>(bottom) - 1));
  p.maximized = maximized;
  return p;
}

void WriteWindowPlacement(QSettings& store, const WindowPlacement& placement) {
  store.beginGroup(QLatin1String(kSettingsGroup));
  const QRect& r = placement.normal;
  store.setValue(QStringLiteral("WindowFlags"), 0);
  store.setValue(QStringLiteral("WindowShowCmd"), placement.maximized ? 3 : 1);
  store.setValue(QStringLiteral("WindowLeft"), r.left());
  // QRect::right() would be one less than the saved edge. Left plus width undoes the subtraction
  // in ReadWindowPlacement (100 + 400 = 500), so repeated saving does not shrink the window.
  store.setValue(QStringLiteral("WindowRight"), r.left() + r.width());
  store.setValue(QStringLiteral("WindowTop"), r.top());
  store.setValue(QStringLiteral("WindowBottom"), r.top() + r.height());
  store.endGroup();
}

}  // namespace qel
