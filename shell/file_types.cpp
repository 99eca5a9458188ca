// User-level file-type registration.
#include "shell/file_types.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <vector>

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

// One file of the registration: where it goes and what it holds.
struct RegistrationFile {
  QString path;
  QByteArray bytes;
};

// 0 when `path` exists and may stay, 1 when written, -1 when it could not
// be. A file written again replaces the old one only once complete.
int WriteFile(const RegistrationFile& file, bool overwrite) {
  if (!overwrite && QFileInfo::exists(file.path)) return 0;
  if (!QDir().mkpath(QFileInfo(file.path).absolutePath())) return -1;
  QSaveFile out(file.path);
  if (!out.open(QIODevice::WriteOnly)) return -1;
  if (out.write(file.bytes) != file.bytes.size()) {
    out.cancelWriting();
    return -1;
  }
  return out.commit() ? 1 : -1;
}

// A plain document icon with a coloured band, as PNG: green for
// applications, blue for data files.
QByteArray IconBytes(const QColor& band) {
  QImage image(48, 48, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setPen(QColor(96, 96, 96));
    p.setBrush(Qt::white);
    p.drawRect(8, 2, 32, 43);
    p.fillRect(9, 30, 31, 10, band);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::vector<RegistrationFile> RegistrationFiles(const QString& dataHome, const QString& program) {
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
  return {
      {dataHome + QStringLiteral("/mime/packages/tarvale-zentrova.xml"), QByteArray(kMimePackage)},
      {dataHome + QStringLiteral("/applications/tarvale-") + base + QStringLiteral(".desktop"),
       desktop},
      {icons + QStringLiteral("application-x-zentrova.png"), IconBytes(QColor(64, 160, 64))},
      {icons + QStringLiteral("application-x-zentrova-data.png"), IconBytes(QColor(64, 96, 192))},
  };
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

int RegisterFileTypes(const QString& dataHome, const QString& program, bool overwrite) {
  int written = 0;
  for (const RegistrationFile& file : RegistrationFiles(dataHome, program)) {
    const int r = WriteFile(file, overwrite);
    if (r < 0) return -1;
    written += r;
  }
  return written;
}

bool AreFileTypesRegisteredExactly(const QString& dataHome, const QString& program) {
  for (const RegistrationFile& file : RegistrationFiles(dataHome, program)) {
    QFile in(file.path);
    // A file larger than ours cannot hold the same bytes: read one more.
    if (!in.open(QIODevice::ReadOnly) || in.read(file.bytes.size() + 1) != file.bytes) return false;
  }
  return true;
}

}  // namespace qel
