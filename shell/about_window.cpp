// Painting the About window.
#include "shell/about_window.h"

#include <QFontMetrics>
#include <QPainter>

namespace qel {
namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 355;
// The picture stands for the shipped bitmap: a band across the top, low
// enough to select the centred layout.
constexpr int kPictureHeight = 120;

}  // namespace

QStringList AboutBodyLines(const QString& body) {
  QStringList lines;
  QString line;
  bool inBreak = false;
  for (const QChar c : body) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      if (!inBreak) lines.append(line);
      line.clear();
      inBreak = true;
    } else {
      line += c;
      inBreak = false;
    }
  }
  if (!inBreak && !line.isEmpty()) lines.append(line);
  return lines;
}

AboutWindow::AboutWindow(const QString& titleLine, const QString& body,
                         const QString& bottomLine, QWidget* parent)
    : QDialog(parent), titleLine_(titleLine), body_(AboutBodyLines(body)),
      bottomLine_(bottomLine) {
  setWindowTitle(QStringLiteral("About This Application"));
  setFixedSize(kWidth, kHeight);
}

void AboutWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(0, 0, kWidth, kHeight, Qt::white);
  QLinearGradient band(0, 10, 0, 10 + kPictureHeight);
  band.setColorAt(0, QColor(40, 90, 160));
  band.setColorAt(1, QColor(120, 170, 220));
  p.fillRect(0, 10, kWidth, kPictureHeight, band);
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(8.5);
  p.setFont(font);
  p.setPen(Qt::black);
  const QFontMetrics metrics(font);
  // The short picture selects the centred layout below it.
  auto centred = [&](const QString& text, int y) {
    p.drawText((kWidth - metrics.horizontalAdvance(text)) / 2, y + metrics.ascent(), text);
  };
  if (!titleLine_.isEmpty()) centred(titleLine_, 10 + kPictureHeight + 20);
  int y = 10 + kPictureHeight + 40;
  for (const QString& line : body_) {
    centred(line, y);
    y += metrics.height();
  }
  if (!bottomLine_.isEmpty()) centred(bottomLine_, 335 - metrics.ascent());
}

}  // namespace qel
