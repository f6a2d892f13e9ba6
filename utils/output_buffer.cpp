#include "utils/output_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace uploader::utils {

OutputBuffer::OutputBuffer(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

Error OutputBuffer::Write(std::string_view bytes) {
  count_ += bytes.size();
  if (failure_) return failure_;
  while (!bytes.empty()) {
    const size_t taken = std::min(kSize - used_, bytes.size());
    std::memcpy(buffer_ + used_, bytes.data(), taken);
    used_ += taken;
    bytes.remove_prefix(taken);
    if (used_ == kSize) {
      if (Error failure = Flush()) return failure;
    }
  }
  return Error();
}

Error OutputBuffer::Flush() {
  if (failure_) return failure_;
  const size_t size = used_;
  used_ = 0;
  return WriteToFile(buffer_, size);
}

Error OutputBuffer::WriteToFile(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure_ = SysError("write", path_, errno);
      return failure_;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return Error();
}

}  // namespace uploader::utils
