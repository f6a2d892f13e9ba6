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
bool SameFile(const struct stat& source, const std::string& dest, const std::string& below) {
  base::Result<base::FileDescriptor> target = base::FileDescriptor::OpenBelow(below, dest, O_PATH);
  struct stat status {};
  if (!target.ok() || ::fstat(target.value().get(), &status) != 0) return false;
  return status.st_dev == source.st_dev && status.st_ino == source.st_ino;
}

// Only a regular file has an end to copy up to: a device could be read for ever and a
// named pipe block the run. Such a source is refused before it is opened (opening a pipe
// waits for a writer; a device may act on being opened).
base::Error NotRegularFile(const std::string& source) {
  return base::Error("read " + source + ": not a regular file");
}

base::Error CopyFile(const std::string& source, const std::string& dest, const std::string& below) {
  struct stat named {};
  if (!base::HoldsNul(source) && ::stat(source.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
      !S_ISDIR(named.st_mode)) {
    return NotRegularFile(source);
  }
  // The source is opened, checked and read from first, so that a source that cannot be
  // read leaves the destination as it was. O_NONBLOCK keeps the open from blocking on a
  // pipe put in the source's place since it was examined; it changes nothing for a
  // regular file.
  base::Result<base::FileDescriptor> in = base::FileDescriptor::Open(source, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.error();
  struct stat status;
  if (::fstat(in.value().get(), &status) != 0) return base::SysError("read", source, errno);
  if (S_ISDIR(status.st_mode)) return base::SysError("read", source, EISDIR);
  if (!S_ISREG(status.st_mode)) return NotRegularFile(source);
  if (SameFile(status, dest, below)) return base::Error();
  std::string buffer(kBufferSize, '\0');
  const long first = base::ReadSome(in.value().get(), buffer.data(), buffer.size());
  if (first < 0) return base::SysError("read", source, errno);

  base::Result<base::FileDescriptor> out =
      base::FileDescriptor::OpenBelow(below, dest, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out.ok()) return out.error();
  const std::string_view head(buffer.data(), static_cast<std::size_t>(first));
  if (const int errnum = base::WriteAll(out.value().get(), head)) {
    return base::SysError("write", dest, errnum);
  }
  if (first > 0) {
    CopyInKernel(in.value().get(), out.value().get());
    if (base::Error err =
            CopyWithBuffer(in.value().get(), source, out.value().get(), dest, buffer)) {
      return err;
    }
  }
  if (const int errnum = out.value().Close()) return base::SysError("close", dest, errnum);
  return base::Error();
}

}  // namespace

base::Error Copy(const std::string& source, const std::string& dest, const std::string& below) {
  base::Error err = CopyFile(source, dest, below);
  if (err) base::Println(err);
  return err;
}

}  // namespace uploader::utils
