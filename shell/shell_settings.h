// The shell's settings: read at start-up from the user's settings under the
// organisation "Tarvale", the program's name and group "1.0", with their
// defaults and bounds; the display format written back at shutdown. No
// configuration file or command line takes part.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

class QSettings;

namespace qel {

inline constexpr char kSettingsOrganisation[] = "Tarvale";
inline constexpr char kSettingsGroup[] = "1.0";
// The figure font: "FigFontName" a face, "FigFontSize" a character height
// as stored (negative: the characters' height in pixels; positive: the
// character cell's). A height of 0, or of a magnitude outside 4 to 400
// pixels, makes no readable figure and gives the default.
inline constexpr char kDefaultFigFontName[] = "Arial";
inline constexpr int32_t kDefaultFigFontSize = -11;
inline constexpr int32_t kMinFigFontPixels = 4;
inline constexpr int32_t kMaxFigFontPixels = 400;
// Bounds of the display precision: outside them formatting cannot work.
inline constexpr int32_t kMinFormatDigits = 1;
inline constexpr int32_t kMaxFormatDigits = 17;
inline constexpr int32_t kDefaultFormatDigits = 4;
// The figure background, a colour value 0x00BBGGRR. A value with bits above
// the 24 colour bits names no colour of ours and gives the default.
inline constexpr uint32_t kDefaultBkColor = 0xE5E5E5;
inline constexpr int64_t kMaxBkColor = 0xFFFFFF;

struct ShellSettings {
  size_t memMin = size_t{8} << 20;
  size_t memMax = size_t{128} << 20;
  bool codeOptimization = true;
  int32_t ignorePrivate = 0;    // kept only
  int32_t limitMouseRate = 1;   // kept only
  uint8_t discardAssert = 0;
  uint8_t interactiveHilight = 1;
  int32_t thickLines = 0;
  uint32_t bkColor = kDefaultBkColor;  // 0x00BBGGRR
  uint8_t possibleErrorWarnings = 0;
  uint8_t askBeforeClosing = 0;
  char formatType = 'g';
  char formatImagSymbol = 'j';
  bool formatLoose = false;
  int32_t formatDigits = kDefaultFormatDigits;
  QString figFontName = QString::fromLatin1(kDefaultFigFontName);
  int32_t figFontSize = kDefaultFigFontSize;
};

// Reads every setting of group "1.0" of `store`, clamped or replaced as
// documented: MemMin within 8 MiB .. 0x7FF00000, MemMax within MemMin ..
// 0x7FF00000, FormatType a letter (else g), FormatImagSymbol i or j (else
// j), FormatNDigits and FigFontSize within their bounds (else the default),
// FigFontName not empty (else Arial), ThickLines 0 or 1, BkColor within
// 0 .. 0xFFFFFF (else the default).
ShellSettings ReadShellSettings(QSettings& store);

// A colour setting (0x00BBGGRR: red in the low byte) as a colour and back.
QColor ColorFromSetting(uint32_t value);
uint32_t SettingFromColor(const QColor& color);

// Writes the display format (at shutdown, from the runtime's current one).
void WriteFormatSettings(QSettings& store, char type, int32_t digits, char imaginary, bool loose);

// Writes one integer setting of group "1.0" (the Preferences toggles).
void WriteIntSetting(QSettings& store, const char* key, int32_t value);

// Writes the figure font's face and stored height (the font command).
void WriteFigureFontSettings(QSettings& store, const QString& face, int32_t height);

// The main window's saved normal position: edges "WindowLeft", "WindowRight",
// "WindowTop", "WindowBottom" and the show state "WindowShowCmd".
struct WindowPlacement {
  QRect normal;         // left, top, right, bottom as saved
  bool maximized = false;
};
// A saved right or bottom edge above this is taken for a damaged value.
inline constexpr int32_t kMaxPlacementEdge = 1000;
// The saved placement, or nothing when an edge is missing or negative, the
// edges are crossed or right or bottom is above 1000. A left or top edge at
// or beyond the screen's size less the icon's is pulled back to it.
std::optional<WindowPlacement> ReadWindowPlacement(QSettings& store, QSize screen, QSize icon);
void WriteWindowPlacement(QSettings& store, const WindowPlacement& placement);

}  // namespace qel
