// A file descriptor that closes itself, and the whole-buffer read and write loops that
// the release files share. Failures are reported as errno values, for the caller to turn
// into the system's error text with the path it was given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uploader::utils {

// Owns one open file descriptor (or none, -1) and closes it when destroyed, ignoring a
// failure then; Close reports it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor. Returns 0, or the errno of the failed close.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying short writes and interruptions. Returns 0, or
// the errno of the failed write.
int WriteAll(int fd, std::string_view data);

// Reads `fd` to its end into `out`. Returns 0, or the errno of the failed read.
int ReadAll(int fd, std::string& out);

// Reads up to `capacity` bytes, retrying interruptions. Returns the count (0 at the end)
// or -1 with errno set.
long ReadSome(int fd, char* buffer, std::size_t capacity);

}  // namespace uploader::utils
