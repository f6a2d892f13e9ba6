#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace uploader::base {
namespace {

// Each new try needs another holder to have released and removed the file in between, so
// a few tries only fail under a crowd of peers, which is as good as a held lock.
constexpr int kTries = 8;

// True when `path` names the file of `info` now.
bool StillNamed(const std::string& path, const struct stat& info) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Non-blocking: a named pipe planted at the path must not hold the open up.
    Result<FileDescriptor> file =
        FileDescriptor::Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (!file.ok()) return file.error();
    struct stat info {};
    if (::fstat(file.value().get(), &info) != 0) return SysError("stat", path, errno);
    if (!S_ISREG(info.st_mode)) return Error("lock " + path + ": not a regular file");
    int locked;
    do {
      locked = ::flock(file.value().get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FileLock>();
      return SysError("lock", path, errno);
    }
    // The holder before may have removed the file after it was opened here.
    if (StillNamed(path, info)) {
      return std::optional<FileLock>(
          FileLock(path, std::move(file.value()), info.st_dev, info.st_ino));
    }
  }
  return std::optional<FileLock>();
}

FileLock::~FileLock() {
  if (!file_.valid()) return;
  // Removed while still locked: a process that opened it meanwhile finds the name gone.
  struct stat info {};
  info.st_dev = device_;
  info.st_ino = inode_;
  if (StillNamed(path_, info)) static_cast<void>(::unlink(path_.c_str()));
}

}  // namespace uploader::base
