// Painting the About window and its picture.
#include "shell/about_window.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace qel {

// Splits the body text into lines, works out positions from a picture's size, draws a default
// picture and paints a fixed-size dialog from these. The constructor splits the body once; each
// paint then asks LayOutAbout for positions, and the stored picture's height alone switches
// between centred and right-aligned texts. A body that starts with a break yields an empty first
// line, while a trailing break adds none.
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

// A picture 100 pixels high is placed at y 10 and ends at 110, so the title starts at 120 and the
// body at 140. One exactly 200 high already counts as large and is centred at y (355 - 200) / 2 =
// 77.
AboutLayout LayOutAbout(QSize picture) {
  const int w = picture.width();
  const int h = picture.height();
  AboutLayout layout{};
  layout.large = h >= kAboutLargePictureHeight;
  layout.pictureAt = QPoint((kAboutWidth - w) / 2, layout.large ? (kAboutHeight - h) / 2 : 10);
  layout.titleY = layout.large ? 95 : h + 20;
  layout.bodyY = layout.large ? 150 : h + 40;
  layout.bottomY = 335;
  return layout;
}

QImage AboutPicture() {
  QImage image(kAboutWidth, kAboutHeight, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A pale ground, light enough on the right for the texts over it.
  QLinearGradient ground(0, 0, kAboutWidth, kAboutHeight);
  ground.setColorAt(0, QColor(214, 228, 244));
  ground.setColorAt(0.55, QColor(246, 249, 253));
  ground.setColorAt(1, Qt::white);
  p.fillRect(image.rect(), ground);
  // A band with the product's name across the top.
  QLinearGradient band(0, 0, kAboutWidth, 0);
  band.setColorAt(0, QColor(24, 62, 118));
  band.setColorAt(1, QColor(70, 126, 190));
  p.fillRect(0, 0, kAboutWidth, 64, band);
  QFont name(QStringLiteral("Arial"));
  name.setPixelSize(30);
  name.setBold(true);
  p.setFont(name);
  p.setPen(Qt::white);
  p.drawText(QRect(20, 0, kAboutWidth - 40, 64), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Zentrova Runtime"));
  // A faint plot on the left: a grid and a damped wave.
  const QRectF plot(20, 110, 210, 200);
  p.setPen(QPen(QColor(180, 198, 222), 1));
  for (int k = 0; k <= 4; ++k) {
    const double x = plot.left() + plot.width() * k / 4;
    const double y = plot.top() + plot.height() * k / 4;
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  QPainterPath wave;
  constexpr int kSteps = 200;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    const double v = std::exp(-2.5 * t) * std::cos(18 * t);
    // Screen y grows downward, so v is subtracted. At t = 0, v is 1 and the curve starts at 210 -
    // 200 * 0.42 = 126, below the plot's top at 110.
    const QPointF at(plot.left() + t * plot.width(), plot.center().y() - v * plot.height() * 0.42);
    if (i == 0) {
      wave.moveTo(at);
    } else {
      wave.lineTo(at);
    }
  }
  p.setPen(QPen(QColor(40, 96, 170), 2.5));
  p.drawPath(wave);
  return image;
}

AboutWindow::AboutWindow(const QString& titleLine, const QString& body,
                         const QString& bottomLine, QWidget* parent, const QImage& picture)
    : QDialog(parent), titleLine_(titleLine), body_(AboutBodyLines(body)),
      bottomLine_(bottomLine), picture_(picture) {
  setWindowTitle(QStringLiteral("About This Application"));
  // The fixed size lets paintEvent use the constants without asking the widget.
  setFixedSize(kAboutWidth, kAboutHeight);
}

void AboutWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(0, 0, kAboutWidth, kAboutHeight, Qt::white);
  const AboutLayout layout = LayOutAbout(picture_.size());
  // A block of at most the window's size is copied.
  p.drawImage(layout.pictureAt, picture_, QRect(0, 0, kAboutWidth, kAboutHeight));
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(8.5);
  p.setFont(font);
  p.setPen(Qt::black);
  const QFontMetrics metrics(font);
  // drawText takes a baseline while the layout gives tops, hence the added ascent. A text 100 wide
  // starts at 505 - 100 = 405 in the large layout and at (520 - 100) / 2 = 210 in the other.
  auto place = [&](const QString& text, int y) {
    const int width = metrics.horizontalAdvance(text);
    const int x = layout.large ? kAboutRightEdge - width : (kAboutWidth - width) / 2;
    p.drawText(x, y + metrics.ascent(), text);
  };
  if (!titleLine_.isEmpty()) place(titleLine_, layout.titleY);
  int y = layout.bodyY;
  for (const QString& line : body_) {
    place(line, y);
    y += metrics.height();
  }
  if (!bottomLine_.isEmpty()) place(bottomLine_, layout.bottomY);
}

// Space counts as printable and closes the window. Keys without printable text, such as the arrows
// or Enter, go on to QDialog.
void AboutWindow::keyPressEvent(QKeyEvent* event) {
  // Escape ends the dialog as Cancel; any character key closes it too.
  if (event->key() != Qt::Key_Escape && !event->text().isEmpty() && event->text().at(0).isPrint()) {
    reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace qel
