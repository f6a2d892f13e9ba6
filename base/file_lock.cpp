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

// True when `path` names the file of `device` and `inode` now.
bool StillNamed(const std::string& path, dev_t device, ino_t inode) {
  const Result<struct stat> now = Lstat(path);
  return now.ok() && now.value().st_dev == device && now.value().st_ino == inode;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Non-blocking: a named pipe planted at the path must not hold the open up.
    Result<File> file = File::Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (!file.ok()) return file.error();
    const Result<struct stat> info = file.value().Status();
    if (!info.ok()) return info.error();
    if (!S_ISREG(info.value().st_mode)) return Error("lock " + path + ": not a regular file");
    int locked;
    do {
      locked = ::flock(file.value().fd(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FileLock>();
      return SysError("lock", path, errno);
    }
    // The holder before may have removed the file after it was opened here.
    const dev_t device = info.value().st_dev;
    const ino_t inode = info.value().st_ino;
    if (StillNamed(path, device, inode)) {
      return std::optional<FileLock>(FileLock(std::move(file.value()), device, inode));
    }
  }
  return std::optional<FileLock>();
}

FileLock::~FileLock() {
  // Removed while still locked: a process that opened it meanwhile finds the name gone.
  if (file_.fd() >= 0 && StillNamed(file_.path(), device_, inode_)) {
    static_cast<void>(::unlink(file_.path().c_str()));
  }
}

}  // namespace uploader::base
