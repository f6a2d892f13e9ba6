#include "utils/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/console.h"
#include "base/fd.h"

namespace uploader::utils {
namespace {

constexpr std::size_t kChunkSize = 1 << 20;     // bytes per copy_file_range call
constexpr std::size_t kBufferSize = 64 * 1024;  // the read/write fallback's buffer

// Lets the kernel move the bytes for as long as it will, leaving both file offsets after
// the bytes it copied. It stops at the end of the source, but also on files whose size
// it does not know (procfs, sysfs), and on any refusal (EXDEV, EINVAL, ENOSYS, ...):
// the buffered loop that follows confirms the end, and a real failure shows up there as
// the read or the write that caused it.
void CopyInKernel(int source, int dest) {
  for (;;) {
    const ssize_t copied = ::copy_file_range(source, nullptr, dest, nullptr, kChunkSize, 0);
    if (copied > 0 || (copied < 0 && errno == EINTR)) continue;
    return;
  }
}

// Copies what is left of `source` (open as `in`) to `dest` (open as `out`) through
// `buffer`.
base::Error CopyWithBuffer(int in, const std::string& source, int out, const std::string& dest,
                           std::string& buffer) {
  for (;;) {
    const long count = base::ReadSome(in, buffer.data(), buffer.size());
    if (count < 0) return base::SysError("read", source, errno);
    if (count == 0) return base::Error();
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    if (const int errnum = base::WriteAll(out, chunk)) return base::SysError("write", dest, errnum);
  }
}

// True when `dest` names the very file that `source` is open on: truncating it would
// destroy the bytes about to be copied, and they are already in place.
bool SameFile(const struct stat& source, const std::string& dest) {
  struct stat target;
  if (::stat(dest.c_str(), &target) != 0) return false;
  return target.st_dev == source.st_dev && target.st_ino == source.st_ino;
}

base::Error CopyFile(const std::string& source, const std::string& dest) {
  // The source is opened, checked and read from first, so that a source that cannot be
  // read leaves the destination as it was.
  base::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return base::SysError("open", source, errno);
  struct stat status;
  if (::fstat(in.get(), &status) != 0) return base::SysError("read", source, errno);
  if (S_ISDIR(status.st_mode)) return base::SysError("read", source, EISDIR);
  if (SameFile(status, dest)) return base::Error();
  std::string buffer(kBufferSize, '\0');
  const long first = base::ReadSome(in.get(), buffer.data(), buffer.size());
  if (first < 0) return base::SysError("read", source, errno);

  base::FileDescriptor out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) return base::SysError("open", dest, errno);
  const std::string_view head(buffer.data(), static_cast<std::size_t>(first));
  if (const int errnum = base::WriteAll(out.get(), head))
    return base::SysError("write", dest, errnum);
  if (first > 0) {
    if (S_ISREG(status.st_mode)) CopyInKernel(in.get(), out.get());
    if (base::Error err = CopyWithBuffer(in.get(), source, out.get(), dest, buffer)) return err;
  }
  if (const int errnum = out.Close()) return base::SysError("close", dest, errnum);
  return base::Error();
}

}  // namespace

base::Error Copy(const std::string& source, const std::string& dest) {
  base::Error err = CopyFile(source, dest);
  if (err) base::Println(err);
  return err;
}

}  // namespace uploader::utils
