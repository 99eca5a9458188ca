// The document: loading the image appended to a program, the dialog that
// names another program when the image is missing or damaged, the host
// value of the image, the title and the About text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <vector>

#include "host/zv_packer.h"
#include "runtime/figure_commands.h"
#include "runtime/runtime_errors.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_document.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

int Quiet(EngineContext*, int32_t, const uint8_t*, int32_t, uintptr_t) { return 0; }

// point.zv packed behind `shell` with the given host value.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& shell, size_t memMax) {
  PackRequest request;
  request.applicationName = "point.zv";
  request.applicationText = ReadExample("point.zv");
  request.shell = shell;
  request.infoLine = "Packed from point.zv by zvpack";
  request.memMax = memMax;
  request.services.consoleWrite = &Quiet;
  std::vector<uint8_t> program;
  const char* stage = "";
  EXPECT_EQ(PackApplication(request, &program, &stage), 0) << stage;
  return program;
}

class ShellDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(dir_.isValid());
    if (packed_.empty()) packed_ = Pack(shell_, 0);
  }
  QString Write(const char* name, const std::vector<uint8_t>& bytes) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }
  // The packed program with the image cut short but its offset still last.
  std::vector<uint8_t> Truncated() {
    std::vector<uint8_t> bytes(packed_.begin(), packed_.begin() + (packed_.size() - 4) / 2 + 64);
    bytes.insert(bytes.end(), packed_.end() - 4, packed_.end());
    return bytes;
  }

  static inline const std::vector<uint8_t> shell_ = {'#', '!', 'n', 'o', 't', ' ', 'a', 'n',
                                                     'y', ' ', 'p', 'r', 'o', 'g', 'r', 'a',
                                                     'm', '\n'};
  static inline std::vector<uint8_t> packed_;
  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  GuiRuntimeHost host_{kDefaultMemMin, kDefaultMemMax, &dialogs_};
  ShellDocument document_{&host_, &dialogs_};
};

TEST_F(ShellDocumentTest, TitleAndAboutTextComeFromTheImage) {
  EXPECT_EQ(document_.LoadAppendedImage(Write("point", packed_)), 1);
  EXPECT_TRUE(dialogs_.log.empty());
  EXPECT_TRUE(IsApplicationLoaded(host_.runtime, 0));
  EXPECT_EQ(document_.Title(), "Point demo");
  EXPECT_EQ(document_.DocumentTitle(), "Point demo");
  EXPECT_EQ(host_.InfoText(), "Packed from point.zv by zvpack");
  const std::string& about = document_.AboutText();
  EXPECT_EQ(about.rfind("Point demo\r\nPacked from point.zv by zvpack\r\n1.0", 0), 0u) << about;
  EXPECT_EQ(host_.maxBlockSize, kDefaultMemMax);
}

TEST_F(ShellDocumentTest, TruncatedImageOpensTheDialogAndCancelLeavesAnEmptyShell) {
  EXPECT_EQ(document_.LoadAppendedImage(Write("cut", Truncated())), 0);
  ASSERT_EQ(dialogs_.log.size(), 1u);
  EXPECT_EQ(dialogs_.log[0], "open All files (*)");
  EXPECT_FALSE(IsApplicationLoaded(host_.runtime, 0));
  EXPECT_EQ(document_.Title(), "");
  EXPECT_EQ(host_.OnFigureMouseDown(0, 100, 100, false), kResultNothingDone);
}

TEST_F(ShellDocumentTest, DamagedImagesAskAgainUntilAGoodOneLoads) {
  const QString cut = Write("cut", Truncated());
  std::vector<uint8_t> pastEnd = packed_;
  const uint32_t beyond = static_cast<uint32_t>(pastEnd.size() + 100);
  std::memcpy(pastEnd.data() + pastEnd.size() - 4, &beyond, 4);
  dialogs_.files = {cut, Write("past_end", pastEnd), Write("point", packed_)};
  EXPECT_EQ(document_.LoadAppendedImage(cut), 1);
  EXPECT_EQ(dialogs_.log.size(), 3u);
  EXPECT_EQ(document_.Title(), "Point demo");
}

TEST_F(ShellDocumentTest, ProgramsTooShortOrUnreadableLoadNothingWithoutADialog) {
  EXPECT_EQ(document_.LoadAppendedImage(Write("short", {1, 2, 3})), 0);
  EXPECT_EQ(document_.LoadAppendedImage(dir_.filePath("missing")), 0);
  EXPECT_TRUE(dialogs_.log.empty());
  // A chosen file that cannot be opened ends the load.
  dialogs_.files = {dir_.filePath("missing")};
  EXPECT_EQ(document_.LoadAppendedImage(Write("cut", Truncated())), 0);
  EXPECT_EQ(dialogs_.log.size(), 1u);
}

// An image packed with an extension that the program does not find is
// refused with a message, not run (its calls would reach other built-ins)
// and no other program is asked for; found, it loads.
TEST_F(ShellDocumentTest, AnImageWhoseExtensionIsMissingIsRefusedWithAMessage) {
  PackRequest request;
  request.applicationName = "ext.zv";
  request.applicationText = "title \"ext\"\nextension \"legacy\"\nfigure \"F\"\ndraw plot(1, 1)\n";
  request.shell = shell_;
  request.services.consoleWrite = &Quiet;
  request.extensionFolders = {QEL_TEST_EXT_DIR};
  std::vector<uint8_t> program;
  const char* stage = "";
  ASSERT_EQ(PackApplication(request, &program, &stage), 0) << stage;
  const QString path = Write("ext", program);
  const std::string elsewhere = dir_.filePath(QStringLiteral("ZVRuntimeExt")).toStdString();
  host_.extensionSearch.folders = {elsewhere};
  dialogs_.files = {Write("point", packed_)};
  EXPECT_EQ(document_.LoadAppendedImage(path), 0);
  ASSERT_EQ(dialogs_.log.size(), 1u);
  EXPECT_EQ(dialogs_.log[0], "error Extension legacy not found in " + elsewhere +
                                 ". The application cannot run without it.");
  EXPECT_FALSE(IsApplicationLoaded(host_.runtime, 0));
  EXPECT_EQ(dialogs_.files.size(), 1u);  // no other program was asked for

  host_.extensionSearch.folders = {QEL_TEST_EXT_DIR};
  EXPECT_EQ(document_.LoadAppendedImage(path), 1);
  EXPECT_EQ(document_.Title(), "ext");
}

// The image's maximum replaced the user's MemMax setting, so that raising
// the setting, as the failures at the maximum say, changed nothing: the
// larger of the two holds.
TEST_F(ShellDocumentTest, HostValueBelowTheBlockIsIgnoredAndAboveTheLimitLowered) {
  struct Case {
    size_t memMax;
    size_t expected;
    size_t setting = kDefaultMemMax;
  };
  constexpr size_t kMiB = size_t{1} << 20;
  const Case cases[] = {
      {4 * kMiB, kDefaultMemMax},     // below the 8 MiB block: the setting stays
      {256 * kMiB, 256 * kMiB},
      {0xFFFFFFFFu, 0x7FF00000u},     // lowered to the limit
      {kDefaultMemMax, 512 * kMiB, 512 * kMiB},  // the user's larger setting
  };
  for (const Case& c : cases) {
    GuiRuntimeHost host(kDefaultMemMin, c.setting, &dialogs_);
    ShellDocument document(&host, &dialogs_);
    EXPECT_EQ(document.LoadAppendedImage(Write("valued", Pack(shell_, c.memMax))), 1);
    EXPECT_EQ(host.maxBlockSize, c.expected) << c.memMax;
    host.ResetForRetry();
    EXPECT_EQ(host.maxBlockSize, c.setting);
  }
  // The failures at the maximum say where MemMax is set.
  GuiRuntimeHost host(kDefaultMemMin, kDefaultMemMax, &dialogs_);
  host.SetMemMaxAdvice(QStringLiteral("/home/u/.config/Tarvale/point.conf"));
  ASSERT_NE(host.maximumAdvice, nullptr);
  EXPECT_STREQ(host.maximumAdvice,
               "Raise MemMax (bytes, at most 2146435072) in group [1.0] of "
               "/home/u/.config/Tarvale/point.conf.");
}

// The program zvpack makes from point.zv and zvrun starts offscreen and
// reports the title and About text it read from its own image.
TEST_F(ShellDocumentTest, PackedZvrunRunsOffscreenWithTheImagesTitle) {
  QFile zvrun(QString::fromUtf8(QEL_ZVRUN_PATH));
  ASSERT_TRUE(zvrun.open(QIODevice::ReadOnly));
  const QByteArray bytes = zvrun.readAll();
  const std::vector<uint8_t> shell(bytes.begin(), bytes.end());
  const QString program = Write("point_app", Pack(shell, 0));
  QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZVRUN_REPORT_AND_QUIT", "1");
  // Settings and file types stay in the test's folder.
  env.insert("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")));
  env.insert("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")));
  process.setProcessEnvironment(env);
  process.start(program, {});
  ASSERT_TRUE(process.waitForFinished(20000));
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.startsWith("title: Point demo - Zentrova Runtime\n")) << out.toStdString();
  EXPECT_TRUE(out.contains("Packed from point.zv by zvpack")) << out.toStdString();
  EXPECT_FALSE(out.contains(QLatin1Char('\r'))) << "lines on the standard output end with LF";
}

// A packed program under an address-space limit (ulimit -v) of a few
// hundred megabytes aborted with an uncaught std::bad_alloc where its file
// could not be mapped and its copy found no room. Every limit ends in a
// normal exit: the application loaded, or a message that says why not.
TEST_F(ShellDocumentTest, PackedZvrunUnderAnAddressLimitAbortedOnBadAlloc) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
#else
  QFile zvrun(QString::fromUtf8(QEL_ZVRUN_PATH));
  ASSERT_TRUE(zvrun.open(QIODevice::ReadOnly));
  const QByteArray bytes = zvrun.readAll();
  const std::vector<uint8_t> shell(bytes.begin(), bytes.end());
  const QString program = Write("point_limited", Pack(shell, 0));
  QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZVRUN_REPORT_AND_QUIT", "1");
  env.insert("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")));
  env.insert("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")));
  for (int kilobytes = 200000; kilobytes <= 400000; kilobytes += 25000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -v %1 && exec \"$0\"").arg(kilobytes),
                   program});
    ASSERT_TRUE(process.waitForFinished(20000)) << kilobytes;
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << kilobytes << err.toStdString();
    const int code = process.exitCode();
    EXPECT_TRUE(code == 0 || code == 3) << kilobytes << " " << code << err.toStdString();
    if (code == 3) {
      EXPECT_TRUE(err.contains("Not enough memory")) << kilobytes << err.toStdString();
    }
  }
#endif
}

}  // namespace
}  // namespace qel::testing
