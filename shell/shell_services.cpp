// The shell's operating-system services over POSIX, Qt and libcurl (opened
// when a URL is first read); files through the hosts' shared POSIX services.
#include "shell/shell_services.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/value/error_codes.h"
#include "host/posix_files.h"
#include "host/system_answers.h"
#include "shell/shell_dialogs.h"

namespace qel {
namespace {

ShellServiceState* State(void* data) { return static_cast<ShellServiceState*>(data); }

// The console: descriptor 1 is the standard output, 2 the standard error;
// 3 (the engine's own log stream) is shown nowhere.
int ConsoleWrite(EngineContext*, int32_t fd, const uint8_t* bytes, int32_t length, uintptr_t) {
  if (fd < 1 || fd > 3) return kBadFileID;
  if (fd == 3 || length <= 0) return 0;
  std::FILE* stream = fd == 1 ? stdout : stderr;
  if (std::fwrite(bytes, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length)) {
    return kIoErr;
  }
  std::fflush(stream);
  return 0;
}
int ConsoleBuffering(EngineContext*, int32_t fd, int32_t, uintptr_t) {
  return fd >= 1 && fd <= 3 ? 0 : kBadFileID;
}
int ConsoleControl(EngineContext*, int32_t fd, int32_t, int32_t*, uintptr_t) {
  return fd == 1 || fd == 2 ? 0 : kBadFileID;
}

void Quit(void* data) {
  if (State(data)->quit) State(data)->quit();
}


double MonotonicTime(void* data) {
  return SecondsSince(State(data)->system.start);
}


int32_t CopyPath(const QString& path, char* buffer, int32_t capacity) {
  const QByteArray bytes = path.toUtf8();
  if (bytes.size() > capacity) return capacity + 1;
  std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
  return static_cast<int32_t>(bytes.size());
}

int32_t ChooseFile(bool save, const char* title, const char* second, char* buffer,
                   int32_t capacity, void* data) {
  ShellDialogs* dialogs = State(data)->dialogs;
  if (dialogs == nullptr) return -1;
  const std::optional<QString> path =
      save ? dialogs->ChooseSaveFile(QString::fromUtf8(title), QString::fromUtf8(second))
           : dialogs->ChooseOpenFile(QString::fromUtf8(title), MimeTypesToFilter(second));
  return path.has_value() ? CopyPath(*path, buffer, capacity) : -1;
}

bool LaunchUrl(const char* url, void* data) {
  return OpenUrlOnDesktop(url, State(data)->openUrl);
}

// The soname of libcurl's interface 4 (Debian's libcurl4).
constexpr char kCurlLibraryName[] = "libcurl.so.4";

// What one URL read gathers.
struct UrlSink {
  char* buffer;
  int64_t capacity;
  int64_t total = 0;
};

size_t CollectUrlBytes(char* bytes, size_t size, size_t count, void* data) {
  auto* sink = static_cast<UrlSink*>(data);
  const int64_t n = static_cast<int64_t>(size * count);
  if (sink->total + n > kUrlSizeCap) return 0;  // stops the transfer
  if (sink->buffer != nullptr && sink->total < sink->capacity) {
    const int64_t room = sink->capacity - sink->total;
    std::memcpy(sink->buffer + sink->total, bytes, static_cast<size_t>(n < room ? n : room));
  }
  sink->total += n;
  return size * count;
}

// The entry points of libcurl that ReadUrl calls.
struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* curl);
  void (*easyCleanup)(CURL* curl);
};

// libcurl and the libraries it needs take a noticeable share of the
// program's start: they are opened when a URL is first read, once for the
// process (never closed), and set up then. Null when libcurl cannot be
// opened or set up.
const CurlApi* OpenCurl() {
  static const CurlApi* const api = []() -> const CurlApi* {
    static CurlApi loaded{};
    void* library = dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    struct Entry {
      const char* name;
      void* slot;
    };
    const Entry entries[] = {{"curl_global_init", &loaded.globalInit},
                             {"curl_easy_init", &loaded.easyInit},
                             {"curl_easy_setopt", &loaded.easySetopt},
                             {"curl_easy_perform", &loaded.easyPerform},
                             {"curl_easy_cleanup", &loaded.easyCleanup}};
    for (const Entry& e : entries) {
      void* address = dlsym(library, e.name);
      if (address == nullptr) return nullptr;
      // POSIX gives data and function pointers one representation.
      std::memcpy(e.slot, &address, sizeof(address));
    }
    return loaded.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK ? &loaded : nullptr;
  }();
  return api;
}

int ReadUrl(const char* url, char* buffer, int32_t capacity, int32_t* count) {
  const CurlApi* api = OpenCurl();
  if (api == nullptr) return kFileNotFound;
  CURL* curl = api->easyInit();
  if (curl == nullptr) return kFileNotFound;
  UrlSink sink{buffer, buffer != nullptr ? capacity : 0};
  api->easySetopt(curl, CURLOPT_URL, url);
  // Only these schemes, also after a redirect: a redirect must not turn a
  // web address into a local file.
  api->easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  api->easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  api->easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api->easySetopt(curl, CURLOPT_MAXREDIRS, 10L);
  api->easySetopt(curl, CURLOPT_USERAGENT, "Tarvale QEL");
  api->easySetopt(curl, CURLOPT_CONNECTTIMEOUT, kUrlConnectTimeoutSeconds);
  api->easySetopt(curl, CURLOPT_TIMEOUT, kUrlTotalTimeoutSeconds);
  api->easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUrlSizeCap));
  api->easySetopt(curl, CURLOPT_FAILONERROR, 1L);  // 400 and above fail
  api->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  api->easySetopt(curl, CURLOPT_WRITEFUNCTION, &CollectUrlBytes);
  api->easySetopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = api->easyPerform(curl);
  api->easyCleanup(curl);
  if (rc != CURLE_OK) return kFileNotFound;
  if (sink.total > INT32_MAX) return kFileNotFound;
  *count = static_cast<int32_t>(sink.total);
  // A source that does not fit is reported with its size, never handed on
  // cut.
  return buffer != nullptr && sink.total > capacity ? kDataOverflow : 0;
}

int ReadLocalFile(const char* path, char* buffer, int32_t capacity, int32_t* count) {
  const int fd = PosixFileOpen(path, 0, nullptr);
  if (fd < 0) return kFileNotFound;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INT32_MAX) {
    ::close(fd);
    return kFileNotFound;
  }
  const auto size = static_cast<int32_t>(info.st_size);
  if (buffer == nullptr) {
    ::close(fd);
    *count = 0;
    return 0;
  }
  *count = size;
  const int32_t want = size < capacity ? size : capacity;
  int32_t got = 0;
  while (got < want) {
    const int32_t n =
        PosixFileRead(fd, reinterpret_cast<uint8_t*>(buffer) + got, want - got, nullptr);
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got < want) return kFileNotFound;
  return size > capacity ? kDataOverflow : 0;
}

struct MimeRow {
  const char* extension;
  const char* type;
};
// Only the first row of a type counts.
constexpr MimeRow kMimeTypes[] = {
    {"txt", "text/plain"},        {"text", "text/plain"},
    {"c", "text/plain"},          {"h", "text/plain"},
    {"p", "text/plain"},          {"f", "text/plain"},
    {"f77", "text/plain"},        {"asm", "text/plain"},
    {"java", "text/plain"},       {"bas", "text/plain"},
    {"html", "text/html"},        {"htm", "text/html"},
    {"xml", "text/xml"},          {"zv", "application/x-zentrova"},
    {"ps", "application/postscript"}, {"eps", "application/postscript"},
    {"epsf", "application/postscript"}, {"pdf", "application/pdf"},
    {"class", "application/java"}, {"wrl", "model/vrml"},
    {"gif", "image/gif"},         {"tiff", "image/tiff"},
    {"tif", "image/tiff"},        {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"mdl", "application/x-simulink-mdl"},
};
static_assert(std::size(kMimeTypes) == 26);

}  // namespace

ShellHostServices MakeShellHostServices(ShellServiceState* state) {
  // The system's answers as every program gives them; the shell's own
  // callbacks read the shell's state.
  ShellHostServices s = SystemHostServices(&state->system, true, -1);
  s.data = state;
  s.consoleWrite = &ConsoleWrite;
  s.consoleBuffering = &ConsoleBuffering;
  s.consoleControl = &ConsoleControl;
  s.quit = &Quit;
  s.processTime = &MonotonicTime;
  s.chooseFile = &ChooseFile;
  s.launchUrl = &LaunchUrl;
  state->files = s.files;
  s.readSource = &ReadUrlOrFile;
  return s;
}

bool OpenUrlOnDesktop(const char* url, const std::function<bool(const QUrl&)>& open) {
  const QUrl target = QUrl::fromUserInput(QString::fromUtf8(url));
  if (!target.isValid()) return false;
  if (target.isLocalFile() && !IsSafeLocalFileToOpen(target.toLocalFile())) return false;
  // The desktop opens it without a shell: no text of the URL is ever a
  // command line.
  return open ? open(target) : QDesktopServices::openUrl(target);
}

bool LaunchCheckedUrl(const char* url, const std::function<bool(const QUrl&)>& open) {
  return IsLaunchableUrl(url) && OpenUrlOnDesktop(url, open);
}

int ReadUrlOrFile(void*, const char* path, bool isUrl, char* buffer, int32_t capacity,
                  int32_t* count) {
  *count = 0;
  return isUrl ? ReadUrl(path, buffer, capacity, count)
               : ReadLocalFile(path, buffer, capacity, count);
}

bool IsSafeLocalFileToOpen(const QString& path) {
  const QFileInfo info(path);
  if (path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return false;
  return !(info.isFile() && info.isExecutable());
}

QString MimeTypesToFilter(const char* types) {
  QStringList extensions;
  int length = 0;
  for (const char* at = types; at != nullptr && *at != '\0';) {
    const char* end = at;
    while (static_cast<unsigned char>(*end) >= 32) ++end;
    const std::string type(at, static_cast<size_t>(end - at));
    at = *end != '\0' ? end + 1 : end;
    if (length >= 100) break;
    for (const MimeRow& row : kMimeTypes) {
      if (type == row.type) {
        extensions.append(QString::fromLatin1(row.extension));
        length += static_cast<int>(std::strlen(row.extension)) + 1;
        break;
      }
    }
  }
  if (extensions.isEmpty()) return QString();
  QStringList patterns;
  for (const QString& e : extensions) patterns.append(QStringLiteral("*.") + e);
  return extensions.join(QLatin1Char('/')) + QStringLiteral(" (") +
         patterns.join(QLatin1Char(' ')) + QStringLiteral(");;All files (*)");
}

}  // namespace qel
