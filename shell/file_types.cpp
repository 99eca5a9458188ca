// User-level file-type registration.
#include "shell/file_types.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace qel {
namespace {

constexpr char kMimePackage[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-zentrova\">\n"
    "    <comment>Zentrova ZV File</comment>\n"
    "    <icon name=\"application-x-zentrova\"/>\n"
    "    <glob pattern=\"*.zv\"/>\n"
    "  </mime-type>\n"
    "  <mime-type type=\"application/x-zentrova-data\">\n"
    "    <comment>Zentrova ZVD File</comment>\n"
    "    <icon name=\"application-x-zentrova-data\"/>\n"
    "    <glob pattern=\"*.zvd\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// 0 when `path` exists, 1 when written, -1 when it could not be.
int WriteIfMissing(const QString& path, const QByteArray& bytes) {
  if (QFileInfo::exists(path)) return 0;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return -1;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return -1;
  const bool ok = file.write(bytes) == bytes.size() && file.flush();
  file.close();
  if (!ok) file.remove();
  return ok ? 1 : -1;
}

// A plain document icon with a coloured band: green for applications, blue
// for data files.
int WriteIconIfMissing(const QString& path, const QColor& band) {
  if (QFileInfo::exists(path)) return 0;
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return -1;
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setPen(QColor(96, 96, 96));
    p.setBrush(Qt::white);
    p.drawRect(8, 2, 32, 43);
    p.fillRect(9, 30, 31, 10, band);
  }
  return image.save(path, "PNG") ? 1 : -1;
}

}  // namespace

QString DesktopExecValue(const QString& program) {
  QString quoted;
  for (const QChar c : program) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
        c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
    if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
  }
  // The entry format reads a backslash inside a string value once more.
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

int RegisterFileTypes(const QString& dataHome, const QString& program) {
  const QString base = QFileInfo(program).completeBaseName();
  // The entry opens the program without a file: it runs the application
  // appended to itself and never loads a file it is given.
  const QByteArray desktop =
      ("[Desktop Entry]\nType=Application\nName=Zentrova Runtime (" + base +
       ")\nExec=" + DesktopExecValue(program) +
       "\nMimeType=application/x-zentrova;application/x-zentrova-data;\nNoDisplay=true\n"
       "Terminal=false\n")
          .toUtf8();
  const QString icons = dataHome + QStringLiteral("/icons/hicolor/48x48/mimetypes/");
  const int results[] = {
      WriteIfMissing(dataHome + QStringLiteral("/mime/packages/tarvale-zentrova.xml"),
                     QByteArray(kMimePackage)),
      WriteIfMissing(dataHome + QStringLiteral("/applications/tarvale-") + base +
                         QStringLiteral(".desktop"),
                     desktop),
      WriteIconIfMissing(icons + QStringLiteral("application-x-zentrova.png"),
                         QColor(64, 160, 64)),
      WriteIconIfMissing(icons + QStringLiteral("application-x-zentrova-data.png"),
                         QColor(64, 96, 192)),
  };
  int written = 0;
  for (int r : results) {
    if (r < 0) return -1;
    written += r;
  }
  return written;
}

}  // namespace qel
