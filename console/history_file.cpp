// The console's history file.
#include "console/history_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {
namespace {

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
std::FILE* OpenPrivate(const std::string& path, int flags, const char* mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return nullptr;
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
  if (std::FILE* in = std::fopen(path_.c_str(), "rb"); in != nullptr) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      ++fileLines_;
      if (!line.empty() && line.size() <= kHistoryLineBytes) {
        kept_.push_back(std::move(line));
        if (kept_.size() > kHistoryFileLines) kept_.pop_front();
      }
      line.clear();
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
      kept_.clear();
      Skip("read");
      return;
    }
    // A last line without its end was cut short: the file is written
    // again without it, or the next line would be appended to it.
    if (!line.empty()) fileLines_ = 2 * kHistoryFileLines;
  } else if (errno != ENOENT) {
    Skip("read");
    return;
  }
  if (fileLines_ >= 2 * kHistoryFileLines ? !Rewrite() : !OpenForAppend()) Skip("written");
}

HistoryFile::~HistoryFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void HistoryFile::Append(std::string_view line) {
  if (skipped_ || line.empty() || line.size() > kHistoryLineBytes) return;
  if (line.find('\n') != std::string_view::npos) return;
  if (!kept_.empty() && kept_.back() == line) return;
  kept_.emplace_back(line);
  if (kept_.size() > kHistoryFileLines) kept_.pop_front();
  // One write of the whole line: lines appended by two consoles at once
  // stay whole.
  std::string record(line);
  record += '\n';
  if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() || std::fflush(file_) != 0) {
    Skip("written");
    return;
  }
  if (++fileLines_ >= 2 * kHistoryFileLines && !Rewrite()) Skip("written");
}

std::string HistoryFile::TakeWarning() { return std::exchange(warning_, std::string()); }

void HistoryFile::Skip(const char* what) {
  const int error = errno;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  skipped_ = true;
  warning_ = "qel: the history file " + path_ + " cannot be " + what + " (" + std::strerror(error) +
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
    ok = ok && std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF;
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
