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

// The files of the registration, in the order they are written.
enum class RegistrationFile { kMimePackage, kDesktopEntry, kAppIcon, kDataIcon };
constexpr RegistrationFile kRegistrationFiles[] = {
    RegistrationFile::kMimePackage, RegistrationFile::kDesktopEntry, RegistrationFile::kAppIcon,
    RegistrationFile::kDataIcon};

QString RegistrationPath(RegistrationFile file, const QString& dataHome, const QString& program) {
  const QString icons = dataHome + QStringLiteral("/icons/hicolor/48x48/mimetypes/");
  switch (file) {
    case RegistrationFile::kMimePackage:
      return dataHome + QStringLiteral("/mime/packages/tarvale-zentrova.xml");
    case RegistrationFile::kDesktopEntry:
      return dataHome + QStringLiteral("/applications/tarvale-") +
             QFileInfo(program).completeBaseName() + QStringLiteral(".desktop");
    case RegistrationFile::kAppIcon: return icons + QStringLiteral("application-x-zentrova.png");
    case RegistrationFile::kDataIcon:
      return icons + QStringLiteral("application-x-zentrova-data.png");
  }
  return QString();
}

// What a file holds. Made only for a file that is written or compared:
// drawing and encoding the icons is most of a start's own work, so each
// icon is made once in the process, when first needed.
QByteArray RegistrationBytes(RegistrationFile file, const QString& program) {
  switch (file) {
    case RegistrationFile::kMimePackage: return QByteArray(kMimePackage);
    case RegistrationFile::kDesktopEntry:
      // The entry opens the program without a file: it runs the application
      // appended to itself and never loads a file it is given.
      return ("[Desktop Entry]\nType=Application\nName=Zentrova Runtime (" +
              QFileInfo(program).completeBaseName() + ")\nExec=" + DesktopExecValue(program) +
              "\nMimeType=application/x-zentrova;application/x-zentrova-data;\nNoDisplay=true\n"
              "Terminal=false\n")
          .toUtf8();
    case RegistrationFile::kAppIcon: {
      static const QByteArray icon = IconBytes(QColor(64, 160, 64));
      return icon;
    }
    case RegistrationFile::kDataIcon: {
      static const QByteArray icon = IconBytes(QColor(64, 96, 192));
      return icon;
    }
  }
  return QByteArray();
}

// 1 when written, -1 when it could not be. A file written again replaces
// the old one only once complete.
int WriteFile(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return -1;
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return -1;
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return -1;
  }
  return out.commit() ? 1 : -1;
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
  for (const RegistrationFile file : kRegistrationFiles) {
    const QString path = RegistrationPath(file, dataHome, program);
    if (!overwrite && QFileInfo::exists(path)) continue;
    const int r = WriteFile(path, RegistrationBytes(file, program));
    if (r < 0) return -1;
    written += r;
  }
  return written;
}

bool AreFileTypesRegisteredExactly(const QString& dataHome, const QString& program) {
  for (const RegistrationFile file : kRegistrationFiles) {
    QFile in(RegistrationPath(file, dataHome, program));
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = RegistrationBytes(file, program);
    // A file larger than ours cannot hold the same bytes: read one more.
    if (in.read(bytes.size() + 1) != bytes) return false;
  }
  return true;
}

}  // namespace qel
