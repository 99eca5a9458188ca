// The About window: a white 520 x 355 area with a title line, the body (the
// application's title, the image's information and its version, one line
// each) and a bottom credit line, centred below a short picture or
// right-aligned beside a tall one. Escape closes it.
#pragma once

#include <QDialog>
#include <QStringList>

namespace qel {

inline constexpr char kRuntimeCreditLine[] = "Zentrova Runtime, built on the QEL engine";

// The body's lines: breaks at every CR or LF, a run of them counting as one.
QStringList AboutBodyLines(const QString& body);

class AboutWindow : public QDialog {
 public:
  AboutWindow(const QString& titleLine, const QString& body, const QString& bottomLine,
              QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString titleLine_;
  QStringList body_;
  QString bottomLine_;
};

}  // namespace qel
