// User-level file types: written once, never overwritten, both types.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "shell/file_types.h"
#include "tests/shell/shell_test_support.h"

namespace qel {
namespace {

// Runs the file type registration against a temporary data folder and reads back what landed on
// disk. The count returned by RegisterFileTypes is checked together with the files' bytes, through
// a helper that gives an empty array for a file it cannot open. Steps within a test build on each
// other: a fresh folder first, then an edited or removed file, then another registration. Quoting
// of the program's path is checked apart, on strings alone.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(FileTypes, WrittenOnlyWhenMissingForBothExtensions) {
  testing::EnsureApplication();
  QTemporaryDir home;
  const QString data = home.path();
  EXPECT_EQ(RegisterFileTypes(data, QStringLiteral("/opt/z v/point")), 4);
  const QByteArray mime = Read(data + QStringLiteral("/mime/packages/tarvale-zentrova.xml"));
  EXPECT_TRUE(mime.contains("pattern=\"*.zv\""));
  EXPECT_TRUE(mime.contains("pattern=\"*.zvd\""));
  const QString entry = data + QStringLiteral("/applications/tarvale-point.desktop");
  const QByteArray desktop = Read(entry);
  // The newline in the expected text shows that nothing follows the quoted path, whose space is
  // why it needs the quotes.
  EXPECT_TRUE(desktop.contains("Exec=\"/opt/z v/point\"\n")) << desktop.constData();
  EXPECT_FALSE(desktop.contains("%f"));
  EXPECT_FALSE(desktop.contains("%F"));
  EXPECT_FALSE(desktop.contains("%u"));
  // A second start writes nothing and keeps what the user changed.
  QFile changed(entry);
  ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
  changed.write("mine");
  // Closing flushes the text, so the reads below, through another QFile, see it.
  changed.close();
  EXPECT_EQ(RegisterFileTypes(data, QStringLiteral("/opt/z v/point")), 0);
  EXPECT_EQ(Read(entry), "mine");
  // A missing file is written alone, as it was.
  const QString icon =
      data + QStringLiteral("/icons/hicolor/48x48/mimetypes/application-x-zentrova-data.png");
  const QByteArray png = Read(icon);
  // An unreadable icon would give an empty array both times and let the comparison below pass, so
  // the PNG signature is required first.
  ASSERT_TRUE(png.startsWith("\x89PNG"));
  ASSERT_TRUE(QFile::remove(icon));
  EXPECT_EQ(RegisterFileTypes(data, QStringLiteral("/opt/z v/point")), 1);
  EXPECT_EQ(Read(icon), png);
  EXPECT_EQ(Read(entry), "mine");
}

TEST(FileTypes, TheRegistrationCommandWritesEverythingAgain) {
  testing::EnsureApplication();
  QTemporaryDir home;
  const QString data = home.path();
  const QString program = QStringLiteral("/opt/zv/point");
  EXPECT_FALSE(AreFileTypesRegisteredExactly(data, program));
  ASSERT_EQ(RegisterFileTypes(data, program), 4);
  EXPECT_TRUE(AreFileTypesRegisteredExactly(data, program));
  // Another program's entry or a changed file is no exact registration.
  EXPECT_FALSE(AreFileTypesRegisteredExactly(data, QStringLiteral("/opt/zv/other")));
  const QString mime = data + QStringLiteral("/mime/packages/tarvale-zentrova.xml");
  const QByteArray original = Read(mime);
  QFile changed(mime);
  ASSERT_TRUE(changed.open(QIODevice::Append));
  // One extra newline leaves the XML's meaning alone but is enough to end an exact match.
  changed.write("\n");
  changed.close();
  EXPECT_FALSE(AreFileTypesRegisteredExactly(data, program));
  EXPECT_EQ(RegisterFileTypes(data, program), 0);  // start-up keeps it
  // With the third argument true all four files are written again, the three unchanged ones
  // included.
  EXPECT_EQ(RegisterFileTypes(data, program, true), 4);
  EXPECT_EQ(Read(mime), original);
  EXPECT_TRUE(AreFileTypesRegisteredExactly(data, program));
}

TEST(FileTypes, ExecQuotesReservedCharacters) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // A reader of Exec unescapes twice, first the entry's string and then the quoted argument. So
  // $HOME gets two backslashes in the file: the first pass leaves one, the second none. A percent
  // sign is doubled because a single one starts a field code.
  const Case cases[] = {
      {"/usr/bin/point", "\"/usr/bin/point\""},
      {"/a/100%/p", "\"/a/100%%/p\""},
      {"/a/$HOME/p", "\"/a/\\\\$HOME/p\""},
      {"/a/\"q\"/p", "\"/a/\\\\\"q\\\\\"/p\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopExecValue(QString::fromUtf8(c.program)).toStdString(), c.exec) << c.program;
  }
}

}  // namespace
}  // namespace qel
