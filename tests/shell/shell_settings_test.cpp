// The shell's settings: defaults, bounds and the saved window placement.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "shell/shell_settings.h"

namespace qel {
namespace {

// Each test has an INI file of its own. store_ takes its path from dir_, so dir_ must be declared
// first; it also outlives store_, which may still write its file when it is destroyed.
class Settings : public ::testing::Test {
 protected:
  Settings() : store_(dir_.filePath(QStringLiteral("s.ini")), QSettings::IniFormat) {}
  // The shell's keys lie under the group "1.0/", so the tests name only the last part.
  void Set(const char* key, const QVariant& value) {
    store_.setValue(QStringLiteral("1.0/") + QLatin1String(key), value);
  }
  QTemporaryDir dir_;
  QSettings store_;
};

TEST_F(Settings, NothingStoredGivesTheDefaults) {
  const ShellSettings s = ReadShellSettings(store_);
  // These are 8 MiB and 128 MiB.
  EXPECT_EQ(s.memMin, size_t{8388608});
  EXPECT_EQ(s.memMax, size_t{134217728});
  EXPECT_EQ(s.formatType, 'g');
  EXPECT_EQ(s.formatDigits, 4);
  EXPECT_EQ(s.formatImagSymbol, 'j');
  EXPECT_FALSE(s.formatLoose);
  EXPECT_EQ(s.interactiveHilight, 1);
  EXPECT_EQ(s.thickLines, 0);
  EXPECT_EQ(s.bkColor, 0xE5E5E5u);
  EXPECT_TRUE(s.codeOptimization);
  EXPECT_EQ(s.figFontName, QStringLiteral("Arial"));
  EXPECT_EQ(s.figFontSize, -11);  // characters 11 pixels high
}

TEST_F(Settings, ValuesOutOfRangeAreClampedOrReplaced) {
  // Sizes move to the nearest bound: 1000 rises to 8 MiB, and 2147483647, which is 0x7FFFFFFF,
  // falls to 0x7FF00000. Format values are not clamped but replaced, so 500 digits give the
  // default count.
  Set("MemMin", 1000);
  Set("MemMax", 2147483647LL);
  Set("FormatType", QStringLiteral("7"));
  Set("FormatImagSymbol", QStringLiteral("k"));
  Set("FormatNDigits", 500);
  ShellSettings s = ReadShellSettings(store_);
  EXPECT_EQ(s.memMin, size_t{8388608});
  EXPECT_EQ(s.memMax, size_t{0x7FF00000});
  EXPECT_EQ(s.formatType, 'g');
  EXPECT_EQ(s.formatImagSymbol, 'j');
  EXPECT_EQ(s.formatDigits, kDefaultFormatDigits);

  // The minimum is 16 MiB and the maximum 1 MiB; the maximum is raised to meet the minimum.
  Set("MemMin", 16 << 20);
  Set("MemMax", 1 << 20);
  // Only the first character counts, and its case is kept: "Long" gives 'L'.
  Set("FormatType", QStringLiteral("Long"));
  Set("FormatImagSymbol", QStringLiteral("i"));
  Set("FormatNDigits", 10);
  s = ReadShellSettings(store_);
  EXPECT_EQ(s.memMin, size_t{16} << 20);
  EXPECT_EQ(s.memMax, size_t{16} << 20);  // never below MemMin
  EXPECT_EQ(s.formatType, 'L');
  EXPECT_EQ(s.formatImagSymbol, 'i');
  EXPECT_EQ(s.formatDigits, 10);

  // An empty text has no first character, so the default type is used.
  Set("FormatType", QString());
  EXPECT_EQ(ReadShellSettings(store_).formatType, 'g');
}

TEST_F(Settings, TheFigureFontKeepsItsStoredHeight) {
  struct Case {
    QVariant height;
    int32_t figFontSize;
  };
  // The sign tells how the height is measured and is kept as stored. A height out of range goes to
  // the default, not to the nearest bound.
  const Case cases[] = {
      {-15, -15},                  // characters 15 pixels high
      {20, 20},                    // a cell 20 pixels high
      {0, kDefaultFigFontSize},    // no height
      {-3, kDefaultFigFontSize},   // too small to read
      {401, kDefaultFigFontSize},  // beyond any figure
      {QStringLiteral("big"), kDefaultFigFontSize},
  };
  for (const Case& c : cases) {
    Set("FigFontSize", c.height);
    EXPECT_EQ(ReadShellSettings(store_).figFontSize, c.figFontSize)
        << c.height.toString().toStdString();
  }
  // The last case left "big" under the size key, so reading -13 back shows that the write replaced
  // that same key.
  WriteFigureFontSettings(store_, QStringLiteral("DejaVu Sans"), -13);
  const ShellSettings s = ReadShellSettings(store_);
  EXPECT_EQ(s.figFontName, QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(s.figFontSize, -13);
  Set("FigFontName", QString());
  EXPECT_EQ(ReadShellSettings(store_).figFontName, QStringLiteral("Arial"));
}

TEST_F(Settings, ThickLinesAndBackgroundKeepTheirBounds) {
  struct Case {
    QVariant thick;
    QVariant background;
    int32_t thickLines;
    uint32_t bkColor;
  };
  // The two values follow different rules: a number for the thick lines is reduced to 0 or 1,
  // while a colour that does not fit in 24 bits is given up for the default and not masked.
  const Case cases[] = {
      {1, 0x0000FF, 1, 0x0000FF},
      {7, 0, 1, 0},                    // any non-zero is on; black is a colour
      {0, 0xFFFFFF, 0, 0xFFFFFF},
      {-1, 0x1000000, 1, kDefaultBkColor},  // bits above the colour
      {0, -1, 0, kDefaultBkColor},
      {QStringLiteral("x"), QStringLiteral("red"), 0, kDefaultBkColor},  // no numbers
  };
  for (const Case& c : cases) {
    // Both keys are written on each turn, so no case sees a value left by the one before.
    Set("ThickLines", c.thick);
    Set("BkColor", c.background);
    const ShellSettings s = ReadShellSettings(store_);
    EXPECT_EQ(s.thickLines, c.thickLines) << c.thick.toString().toStdString();
    EXPECT_EQ(s.bkColor, c.bkColor) << c.background.toString().toStdString();
  }
  // The value holds red in its low byte.
  EXPECT_EQ(ColorFromSetting(0x0000FF), QColor(255, 0, 0));
  // Grey has three equal bytes and cannot show their order; the next check can. Red 0x12 goes to
  // the low byte, green 0x34 to the middle and blue 0x56 to the top, which makes 0x563412.
  EXPECT_EQ(ColorFromSetting(0xE5E5E5), QColor(0xE5, 0xE5, 0xE5));
  EXPECT_EQ(SettingFromColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
  EXPECT_EQ(SettingFromColor(ColorFromSetting(0xA0B0C0)), 0xA0B0C0u);
}

TEST_F(Settings, HostBytesAreReadAsTheirLowByte) {
  // 0x1FF is 511, and its low byte is 0xFF. The value is cut and not replaced by a default.
  Set("ZVPossibleErrorWarnings", 0x1FF);
  Set("AskBeforeClosing", 2);
  const ShellSettings s = ReadShellSettings(store_);
  EXPECT_EQ(s.possibleErrorWarnings, 0xFF);
  EXPECT_EQ(s.askBeforeClosing, 2);
}

TEST_F(Settings, TheFormatRoundTrips) {
  WriteFormatSettings(store_, 'e', 9, 'i', true);
  const ShellSettings s = ReadShellSettings(store_);
  EXPECT_EQ(s.formatType, 'e');
  EXPECT_EQ(s.formatDigits, 9);
  EXPECT_EQ(s.formatImagSymbol, 'i');
  EXPECT_TRUE(s.formatLoose);
}

TEST_F(Settings, WindowPlacementIsRestoredOnlyWhenPlausible) {
  const QSize screen(1920, 1080);
  const QSize icon(32, 32);
  EXPECT_FALSE(ReadWindowPlacement(store_, screen, icon).has_value());  // nothing saved
  // QRect counts its right and bottom edges as inside, so this one spans the pixels 10 to 899
  // across.
  WriteWindowPlacement(store_, {QRect(QPoint(10, 10), QPoint(899, 699)), true});
  std::optional<WindowPlacement> p = ReadWindowPlacement(store_, screen, icon);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->normal, QRect(QPoint(10, 10), QPoint(899, 699)));
  EXPECT_TRUE(p->maximized);

  // Only the right edge changes here; the other stored edges stay as written above, so the refusal
  // comes from this value alone.
  Set("WindowRight", 1001);
  EXPECT_FALSE(ReadWindowPlacement(store_, screen, icon).has_value());
  Set("WindowRight", 500);
  Set("WindowLeft", 600);  // crossed edges
  EXPECT_FALSE(ReadWindowPlacement(store_, screen, icon).has_value());

  // On a small screen a left edge past the screen less the icon is pulled
  // back; the right edge stays.
  Set("WindowLeft", 700);
  Set("WindowRight", 900);
  p = ReadWindowPlacement(store_, QSize(640, 480), icon);
  ASSERT_TRUE(p.has_value());
  // 640 less the icon's 32 is 608. The stored right edge is one past the last pixel, so 900 reads
  // back as 899, although that lies beyond the 640 pixels of this screen.
  EXPECT_EQ(p->normal.left(), 608);
  EXPECT_EQ(p->normal.right(), 899);
}

}  // namespace
}  // namespace qel
