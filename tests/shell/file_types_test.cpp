// User-level file types: written once, never overwritten, both types.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "shell/file_types.h"
#include "tests/shell/shell_test_support.h"

namespace qel {
namespace {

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
  EXPECT_TRUE(desktop.contains("Exec=\"/opt/z v/point\"\n")) << desktop.constData();
  EXPECT_FALSE(desktop.contains("%f"));
  EXPECT_FALSE(desktop.contains("%F"));
  EXPECT_FALSE(desktop.contains("%u"));
  // A second start writes nothing and keeps what the user changed.
  QFile changed(entry);
  ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
  changed.write("mine");
  changed.close();
  EXPECT_EQ(RegisterFileTypes(data, QStringLiteral("/opt/z v/point")), 0);
  EXPECT_EQ(Read(entry), "mine");
}

TEST(FileTypes, ExecQuotesReservedCharacters) {
  struct Case {
    const char* program;
    const char* exec;
  };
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
