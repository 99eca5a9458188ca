// The shell's operating-system services under the runtime: files with
// their line ends, the environment, launchurl's checks, getfile and putfile
// through the dialog interface, and URLs served from 127.0.0.1.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/value/error_codes.h"
#include "runtime/command_line_context.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_services.h"
#include "tests/shell/shell_test_support.h"

namespace qel {
namespace {

// Adds the save dialog to the scripted ones. Unlike the queue of open answers, saveAnswer is not
// used up: it is returned on each call until a test changes it, and while unset it stands for a
// cancelled dialog.
class SaveDialogs : public testing::ScriptedDialogs {
 public:
  std::optional<QString> ChooseSaveFile(const QString& title, const QString& name) override {
    log.push_back("save " + title.toStdString() + " " + name.toStdString());
    return saveAnswer;
  }
  std::optional<QString> saveAnswer;
};

// Each test gets its own runtime, temporary directory and dialog script. host_ holds pointers to
// dialogs_ and state_, so it is declared after them and is destroyed while both still exist.
class ShellServices : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureApplication();
    state_.dialogs = &dialogs_;
    // Records the URL instead of starting a browser. Returning true counts as a successful
    // opening, so the 0 or 1 that launchurl gives depends on its own checks.
    state_.openUrl = [this](const QUrl& url) {
      opened_.push_back(url.toString().toStdString());
      return true;
    };
    host_ = std::make_unique<GuiRuntimeHost>(kDefaultMemMin, kDefaultMemMax, &dialogs_,
                                             MakeShellHostServices(&state_));
    ASSERT_NE(host_->runtime, nullptr);
  }
  // Returns the runtime's error code, 0 for success. Variables and open files stay in the runtime
  // from one call to the next within a test.
  int Run(const std::string& line) {
    return ExecuteCommandLine(&host_->runtime, line.c_str(), static_cast<int32_t>(line.size()));
  }
  std::string Path(const char* name) { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }
  // Binary mode keeps CR and LF as they are on disk. A file that cannot be opened reads as an
  // empty string, the same as an empty file.
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes the string value of `expression` into a file and reads it back.
  std::string Value(const std::string& expression) {
    // ExecuteCommandLine hands back only a code, so the value has to travel through a file. The
    // line leaves v__ and f__ behind in the runtime, so a test should not use these names itself.
    const std::string out = Path("value.txt");
    const std::string line = "v__ = " + expression + "; f__ = fopen('" + out +
                             "', 'w'); fprintf(f__, '%s', v__); fclose(f__);";
    // A failing expression gives a text such as "error 1000", so the caller's comparison fails and
    // shows the code.
    if (int rc = Run(line); rc != 0) return "error " + std::to_string(rc);
    return ReadBytes(out);
  }

  QTemporaryDir dir_;
  SaveDialogs dialogs_;
  ShellServiceState state_;
  std::unique_ptr<GuiRuntimeHost> host_;
  std::vector<std::string> opened_;
};

TEST_F(ShellServices, TextModeWritesLfAndReadsCrLfAsLf) {
  const std::string t = Path("t.txt");
  const std::string b = Path("b.txt");
  // The bytes go to the hooks as they are (fwrite), so that the file's own
  // line-end rules are what is seen.
  ASSERT_EQ(Run("f = fopen('" + t + "', 'wt'); fwrite(f, ['a' 10 'b' 13 10 'c' 10 10 'd']); "
                "fclose(f);"),
            0);
  // The pair 13 10 was written as a single LF, while the two LFs in a row both stay.
  EXPECT_EQ(ReadBytes(t), "a\nb\nc\n\nd");
  ASSERT_EQ(Run("f = fopen('" + b + "', 'w'); fwrite(f, ['a' 10 'b']); fclose(f);"), 0);
  EXPECT_EQ(ReadBytes(b), "a\nb");
  // The format repeats for each byte read, which is why the expected text ends in a space. The
  // file opened inside the expression has no variable to close it by; fclose('all') at the end
  // does that.
  EXPECT_EQ(Value("sprintf('%d ', fread(fopen('" + t + "', 'rt')))"), "97 10 98 10 99 10 10 100 ");
  // A file written elsewhere with CR LF reads back with LF in text mode.
  {
    // Written with the C library in binary mode, so the runtime's own text rules cannot drop the
    // CRs before they reach the disk.
    std::FILE* f = std::fopen(b.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a\r\nb\r\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(Value("sprintf('%d ', fread(fopen('" + b + "', 'rt')))"), "97 10 98 10 ");
  ASSERT_EQ(Run("fclose('all');"), 0);
}

TEST_F(ShellServices, TheThirtyThirdOpenFileIsRefusedUntilOneCloses) {
  const std::string t = Path("n.txt");
  ASSERT_EQ(Run("f = fopen('" + t + "', 'w'); fclose(f);"), 0);
  // The same file is opened 32 times without a close between, so the limit counts open handles and
  // not different files.
  ASSERT_EQ(Run("fds = zeros(1, 32); for k = 1:32, fds(k) = fopen('" + t + "'); end"), 0);
  EXPECT_EQ(Run("g = fopen('" + t + "');"), kTooManyOpenFiles);
  // The closed handle's number is given out again: the new file gets the value that fds(5) had. A
  // failed assert makes Run return non-zero.
  ASSERT_EQ(Run("fclose(fds(5)); g = fopen('" + t + "'); assert(g == fds(5)); fclose('all');"),
            0);
}

TEST_F(ShellServices, NamesReachTheSystemAsUtf8AndAnEmbeddedNulIsRefused) {
  const std::string name = Path("\xC3\xA9t\xC3\xA9.txt");  // été
  // The script builds the name from character codes, and 233 must become the two bytes C3 A9 on
  // disk. ReadBytes then finds the file under the UTF-8 name.
  ASSERT_EQ(Run("f = fopen(['" + Path("") + "/' char([233 116 233]) '.txt'], 'w'); "
                "fprintf(f, 'x'); fclose(f);"),
            0);
  EXPECT_EQ(ReadBytes(name), "x");
  // As a C string the name would end at the NUL and match the file made above, so opening it would
  // empty that file. The call has to fail instead.
  EXPECT_EQ(Run("f = fopen(['" + name + "' char(0) 'x'], 'w');"), kBadArg);
  ::setenv("QEL_SHELL_TEST_VAR", "\xC3\xA9", 1);
  // The two bytes must arrive as one character. Undecoded they would print as 195169.
  EXPECT_EQ(Value("sprintf('%d', double(getenv('QEL_SHELL_TEST_VAR')))"), "233");
  // An unset variable gives an empty text and not an error.
  EXPECT_EQ(Value("sprintf('%d', length(getenv('QEL_SHELL_TEST_UNSET')))"), "0");
  EXPECT_EQ(Run("setenv('A', 'b');"), 1000);
  EXPECT_EQ(Run("unsetenv('A');"), 1000);
}

TEST_F(ShellServices, LaunchurlOpensOnlyListedSchemesAndNoPrograms) {
  struct Case {
    std::string url;
    bool accepted;
  };
  // The script has its execute bits set and the page has none; both are reached by file URLs, so
  // the pair shows that the scheme alone does not decide.
  const std::string program = Path("prog.sh");
  { std::ofstream(program) << "#!/bin/sh\n"; }
  ::chmod(program.c_str(), 0755);
  const std::string page = Path("page.html");
  { std::ofstream(page) << "<p>"; }
  // The upper-case HTTP shows that the case of the scheme does not matter. x.desktop is never
  // created, so its refusal cannot come from permission bits.
  const Case cases[] = {
      {"https://example.invalid/", true},
      {"HTTP://example.invalid/", true},
      {"mailto:someone@example.invalid", true},
      {"file://" + page, true},
      {"file://" + program, false},
      {"file://" + Path("x.desktop"), false},
      {"javascript:alert(1)", false},
      {"/bin/sh", false},
      {"http://a\nb", false},
  };
  for (const Case& c : cases) {
    opened_.clear();
    std::string quoted;
    for (char ch : c.url) quoted += ch == '\n' ? std::string("' char(10) '") : std::string(1, ch);
    EXPECT_EQ(Value("sprintf('%d', launchurl(['" + quoted + "']))"), c.accepted ? "1" : "0")
        << c.url;
    // A refused URL must not reach openUrl at all, and an accepted one reaches it exactly once.
    EXPECT_EQ(opened_.size(), c.accepted ? 1u : 0u) << c.url;
  }
}

TEST_F(ShellServices, FileDialogsGoThroughTheDialogInterface) {
  // One answer is queued. The first getfile takes it, and the second finds the queue empty, which
  // counts as a cancel and gives an empty string.
  dialogs_.files.push_back(QStringLiteral("/tmp/chosen.txt"));
  EXPECT_EQ(Value("getfile('Pick', 'text/plain')"), "/tmp/chosen.txt");
  EXPECT_EQ(dialogs_.log.back(), "open txt (*.txt);;All files (*)");
  EXPECT_EQ(Value("getfile('Pick')"), "");  // cancelled
  dialogs_.saveAnswer = QStringLiteral("/tmp/out.txt");
  EXPECT_EQ(Value("putfile('Save', 'a.txt')"), "/tmp/out.txt");
  EXPECT_EQ(dialogs_.log.back(), "save Save a.txt");
  // Only the first type of a list separated by line feeds makes a filter; image/png leaves no
  // trace in the result.
  EXPECT_EQ(MimeTypesToFilter("text/html\nimage/png"), "html (*.html);;All files (*)");
  EXPECT_EQ(MimeTypesToFilter(""), "");
}

TEST_F(ShellServices, ClockReadsOneMomentAndTocCountsFromTic) {
  EXPECT_EQ(Value("sprintf('%d', numel(clock))"), "6");
  EXPECT_EQ(Value("sprintf('%d', all(clock >= 0) && clock()(1) > 2000)"), "1");
  // toc is read once into t__, which stays in the runtime, so both bounds below are checked
  // against the same reading.
  ASSERT_EQ(Run("tic; t__ = toc;"), 0);
  EXPECT_EQ(Value("sprintf('%d', t__ >= 0 && t__ < 60)"), "1");
}

// A one-shot HTTP server on 127.0.0.1 answering each request with the next
// prepared response.
class LocalServer {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns. Port 0 lets the system pick a free port, and getsockname then tells
  // which one it was.
  explicit LocalServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 4);
    // Serves one connection per response and then ends. The request is read but not looked at, so
    // the order of the reads, not their paths, decides who gets which response.
    thread_ = std::thread([this] {
      for (const std::string& response : responses_) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        (void)::recv(client, request, sizeof request, 0);
        (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // Shutting the listener down wakes a thread still waiting in accept, which then returns with an
  // error and ends the loop. Without that the join would wait forever when a test leaves responses
  // unused.
  ~LocalServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::vector<std::string> responses_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Each header in extra must bring its own CR LF, because the blank line that ends the headers
// follows it directly.
std::string HttpResponse(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

TEST(ReadUrlOrFile, UrlsReportSizeErrorsAndRedirectsWithinTheirSchemes) {
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // The responses answer /a, /b, /c and /d in this order, so a read added or moved below shifts
  // all that come after it.
  LocalServer server({HttpResponse(200, "disp(1)"), HttpResponse(200, "0123456789"),
                      HttpResponse(404, "missing"),
                      HttpResponse(302, "", "Location: file:///etc/passwd\r\n")});
  // Eight bytes hold the 7 of "disp(1)" but not the 10 digits of the second response.
  char buffer[8];
  int32_t count = 0;
  EXPECT_EQ(ReadUrlOrFile(nullptr, server.Url("/a").c_str(), true, buffer, 8, &count), 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "disp(1)");
  // Larger than the buffer: reported with the size needed, never cut.
  EXPECT_EQ(ReadUrlOrFile(nullptr, server.Url("/b").c_str(), true, buffer, 8, &count),
            kDataOverflow);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(ReadUrlOrFile(nullptr, server.Url("/c").c_str(), true, buffer, 8, &count),
            kFileNotFound);
  EXPECT_EQ(ReadUrlOrFile(nullptr, server.Url("/d").c_str(), true, buffer, 8, &count),
            kFileNotFound);
  EXPECT_EQ(ReadUrlOrFile(nullptr, "file:///etc/hostname", true, buffer, 8, &count),
            kFileNotFound);
}

// RTLD_NOLOAD returns a handle only when the library is already in the process, so asking does not
// load it.
bool LibcurlLoaded() { return dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; }

// libcurl costs the start nothing: a fresh process of the shell's code
// has not loaded it, and the first URL read opens it.
TEST(ReadUrlOrFileDeathTest, LibcurlOpensWhenAUrlIsFirstRead) {
  // In this style the child starts the program anew and runs only this test up to the exit. A
  // plain fork would inherit a libcurl that earlier tests had loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(LibcurlLoaded() ? 1 : 0), ::testing::ExitedWithCode(0), "");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  LocalServer server({HttpResponse(200, "x")});
  char buffer[8];
  int32_t count = 0;
  EXPECT_EQ(ReadUrlOrFile(nullptr, server.Url("/a").c_str(), true, buffer, 8, &count), 0);
  EXPECT_TRUE(LibcurlLoaded());
}

TEST(ReadUrlOrFile, LocalFilesReportTheirSize) {
  QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("s.qli")).toStdString();
  { std::ofstream(path) << "abcdef"; }
  char buffer[4];
  int32_t count = 0;
  // The file has 6 bytes and the buffer 4, so the call fails and count tells the size needed, as
  // it does for URLs.
  EXPECT_EQ(ReadUrlOrFile(nullptr, path.c_str(), false, buffer, 4, &count), kDataOverflow);
  EXPECT_EQ(count, 6);
  char big[16];
  EXPECT_EQ(ReadUrlOrFile(nullptr, path.c_str(), false, big, 16, &count), 0);
  EXPECT_EQ(std::string(big, 6), "abcdef");
  EXPECT_EQ(ReadUrlOrFile(nullptr, (path + "x").c_str(), false, big, 16, &count), kFileNotFound);
}

}  // namespace
}  // namespace qel
