// The console's history file.
#include "console/history_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {
namespace {

// What joins the lines of one entry in the file.
constexpr char kEntryLineSeparator = '\0';

// The file's line of an entry: its lines joined by kEntryLineSeparator,
// and a line end.
std::string FileLineOf(std::string_view entry) {
  std::string record(entry);
  std::replace(record.begin(), record.end(), '\n', kEntryLineSeparator);
  record += '\n';
  return record;
}

// Makes every folder of `path` above its last part (mode 0700: lines typed
// may be private); false with errno set when one cannot be made.
bool MakeFoldersAbove(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Opens `path` for writing, made readable by its owner only when it is new.
// Only a regular file is written: a FIFO without a reader fails at once
// instead of blocking, and a device is refused (errno EINVAL).
std::FILE* OpenPrivate(const std::string& path, int flags, const char* mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    errno = info.st_mode != 0 ? EINVAL : error;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

std::string HistoryFilePath(const char* xdgStateHome, const char* home) {
  // Relative names in the variable are to be ignored, as if it were unset.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/qel/history";
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/qel/history";
  return {};
}

HistoryFile::HistoryFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) {
    skipped_ = true;
    return;
  }
  if (!MakeFoldersAbove(path_)) {
    Skip("written");
    return;
  }
  // Only a regular file is read: a FIFO would block the start, and a
  // device (a link to /dev/zero) would never end. Opened without waiting
  // for a writer, and checked before a byte is read.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    Skip("read");
    return;
  }
  if (fd >= 0 && !ReadLines(fd)) return;
  if (fileLines_ >= 2 * kHistoryFileLines ? !Rewrite() : !OpenForAppend()) Skip("written");
}

bool HistoryFile::ReadLines(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      Skip("read");
    } else {
      errno = error;
      Skip("read", info.st_mode != 0 ? "not a regular file" : nullptr);
    }
    return false;
  }
  // A file longer than the bound (not one this class wrote) is read from
  // its last kHistoryFileBytes, from the first line that starts there, and
  // written again with its last lines.
  const bool cut = info.st_size > static_cast<off_t>(kHistoryFileBytes);
  if (cut && ::lseek(fd, info.st_size - static_cast<off_t>(kHistoryFileBytes), SEEK_SET) < 0) {
    ::close(fd);
    Skip("read");
    return false;
  }
  std::FILE* in = ::fdopen(fd, "rb");
  if (in == nullptr) {
    ::close(fd);
    Skip("read");
    return false;
  }
  std::string line;
  bool longLine = false;  // the line being read is past kHistoryLineBytes: it is dropped
  bool partial = cut;     // the first line read starts before the part read
  size_t read = 0;
  int c;
  // The file may grow while it is read: no more than the bound is read.
  while (read < kHistoryFileBytes && (c = std::fgetc(in)) != EOF) {
    ++read;
    if (c != '\n') {
      if (line.size() < kHistoryLineBytes) {
        line += static_cast<char>(c);
      } else {
        longLine = true;
      }
      continue;
    }
    ++fileLines_;
    if (!line.empty() && !longLine && !partial) {
      std::replace(line.begin(), line.end(), kEntryLineSeparator, '\n');
      kept_.push_back(std::move(line));
      if (kept_.size() > kHistoryFileLines) kept_.pop_front();
    }
    line.clear();
    longLine = false;
    partial = false;
  }
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    kept_.clear();
    Skip("read");
    return false;
  }
  // A last line without its end was cut short: the file is written again
  // without it, or the next line would be appended to it. So is a file
  // read in part.
  if (!line.empty() || longLine || cut || read >= kHistoryFileBytes) fileLines_ = 2 * kHistoryFileLines;
  return true;
}

HistoryFile::~HistoryFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void HistoryFile::Append(std::string_view line) {
  if (skipped_ || line.empty() || line.size() > kHistoryLineBytes) return;
  if (line.find(kEntryLineSeparator) != std::string_view::npos) return;
  if (!kept_.empty() && kept_.back() == line) return;
  kept_.emplace_back(line);
  if (kept_.size() > kHistoryFileLines) kept_.pop_front();
  // One write of the whole entry: entries appended by two consoles at once
  // stay whole.
  std::string record = FileLineOf(line);
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() || std::fflush(file_) != 0) {
    Skip("written");
    return;
  }
  if (++fileLines_ >= 2 * kHistoryFileLines && !Rewrite()) Skip("written");
}

std::string HistoryFile::TakeWarning() { return std::exchange(warning_, std::string()); }

void HistoryFile::Skip(const char* what, const char* reason) {
  const int error = errno;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  skipped_ = true;
  warning_ = "qel: the history file " + path_ + " cannot be " + what + " (" +
             (reason != nullptr ? reason : std::strerror(error)) +
             "): lines are recalled in this run only\n";
}

bool HistoryFile::Rewrite() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  const std::string fresh = path_ + ".new";
  std::FILE* out = OpenPrivate(fresh, O_TRUNC, "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const std::string& line : kept_) {
    const std::string record = FileLineOf(line);
    ok = ok && std::fwrite(record.data(), 1, record.size(), out) == record.size();
  }
  ok = std::fclose(out) == 0 && ok;
  // The old file stays whole until the new one replaces it.
  if (!ok || std::rename(fresh.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    std::remove(fresh.c_str());
    errno = error;
    return false;
  }
  fileLines_ = kept_.size();
  return OpenForAppend();
}

bool HistoryFile::OpenForAppend() {
  file_ = OpenPrivate(path_, O_APPEND, "ab");
  return file_ != nullptr;
}

}  // namespace qel
