// The About window: a white 520 x 355 area with a picture, a title line,
// the body (the application's title, the image's information and its
// version, one line each) and a bottom credit line. A picture lower than
// 200 pixels puts the texts centred below it; a taller one (the shipped
// picture fills the area) has them right-aligned over its right side.
// Escape closes it.
#pragma once

#include <QDialog>
#include <QImage>
#include <QStringList>

namespace qel {

inline constexpr char kRuntimeCreditLine[] = "Zentrova Runtime, built on the QEL engine";

// The window's area in pixels, and the picture height from which the large
// layout is used.
inline constexpr int kAboutWidth = 520;
inline constexpr int kAboutHeight = 355;
inline constexpr int kAboutLargePictureHeight = 200;
// The large layout's right edge of the texts.
inline constexpr int kAboutRightEdge = 505;

// The body's lines: breaks at every CR or LF, a run of them counting as one.
QStringList AboutBodyLines(const QString& body);

// Where the picture and the texts go for a picture of `picture`'s size; the
// y values are the tops of the texts.
struct AboutLayout {
  QPoint pictureAt;
  bool large;   // right-aligned to kAboutRightEdge; else centred
  int titleY;
  int bodyY;    // the first body line; each further one a line lower
  int bottomY;
};
AboutLayout LayOutAbout(QSize picture);

// The shipped picture: 520 x 355, so the large layout.
QImage AboutPicture();

class AboutWindow : public QDialog {
 public:
  AboutWindow(const QString& titleLine, const QString& body, const QString& bottomLine,
              QWidget* parent, const QImage& picture = AboutPicture());

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString titleLine_;
  QStringList body_;
  QString bottomLine_;
  QImage picture_;
};

}  // namespace qel
