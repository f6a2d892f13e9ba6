#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace uploader::base {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

Result<FileDescriptor> FileDescriptor::Open(const std::string& path, int flags, mode_t mode) {
  FileDescriptor file;
  if (const int errnum = OpenOrErrno(path, flags, mode, file))
    return SysError("open", path, errnum);
  return file;
}

int FileDescriptor::OpenOrErrno(const std::string& path, int flags, mode_t mode,
                                FileDescriptor& out) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  out = FileDescriptor(fd);
  return 0;
}

int FileDescriptor::Close() {
  if (fd_ < 0) return 0;
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close fails, so it is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

long ReadSome(int fd, char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer, capacity);
    if (count >= 0 || errno != EINTR) return count;
  }
}

int ReadAll(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    const long count = ReadSome(fd, buffer, sizeof buffer);
    if (count < 0) return errno;
    if (count == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace uploader::base
