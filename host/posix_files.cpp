// File services on POSIX descriptors.
#include "host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel {
namespace {

bool FileWrite(int32_t handle, const uint8_t* bytes, int32_t length, void*) {
  // The system may take only part of the bytes: if it takes 4096 of 10000, the next pass offers
  // the other 5904. A failure later on leaves the earlier parts written.
  while (length > 0) {
    const ssize_t n = ::write(handle, bytes, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<int32_t>(n);
  }
  return true;
}

void FileClose(int32_t handle, void*) { ::close(handle); }

int64_t FileSeek(int32_t handle, int64_t offset, int32_t origin, void*) {
  // An origin other than 0 or 1 counts from the end of the file.
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

// EINVAL means the descriptor cannot be synced, as with a pipe or terminal, so it counts as
// flushed.
bool FileFlush(int32_t handle, void*) { return ::fsync(handle) == 0 || errno == EINVAL; }

bool FileIdentityOf(int32_t handle, uint64_t* device, uint64_t* inode, void*) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return false;
  *device = static_cast<uint64_t>(info.st_dev);
  *inode = static_cast<uint64_t>(info.st_ino);
  return true;
}

}  // namespace

int32_t PosixFileOpen(const char* name, int32_t access, void*) {
  int flags = O_CLOEXEC;
  switch (access) {
    case 0: flags |= O_RDONLY; break;
    case 1: flags |= O_RDWR; break;
    // Every other access code empties an existing file at once.
    default: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  int fd;
  do {
    fd = ::open(name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  // A read-only open succeeds on a directory, so the type is checked on the descriptor afterwards.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int32_t PosixFileRead(int32_t handle, uint8_t* buffer, int32_t capacity, void*) {
  ssize_t n;
  do {
    // A signal before any byte arrived must not reach RefillFileBuffer as a read error; 0 still
    // means the end.
    n = ::read(handle, buffer, static_cast<size_t>(capacity));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

HostFileServices PosixFileServices() {
  HostFileServices s;
  s.fileOpen = &PosixFileOpen;
  s.fileRead = &PosixFileRead;
  s.fileWrite = &FileWrite;
  s.fileClose = &FileClose;
  s.fileSeek = &FileSeek;
  s.fileFlush = &FileFlush;
  s.fileIdentity = &FileIdentityOf;
  return s;
}

}  // namespace qel
