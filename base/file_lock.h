// An exclusive lock through a lock file, for work that one process at a time may do.
//
// The lock is the system's advisory lock on the whole file (flock), so it ends with the
// process however the process ends: a process that is killed leaves at most the empty
// file, which the next one takes over. Taking it never waits: a peer that holds it for a
// long time, or stopped, would otherwise hold up every later process without a word. The
// file is removed when the lock is released, so nothing stays behind after an ordinary
// end; a process that opened the file just before it was removed sees that its lock is
// on a file that no longer has the name, and takes the name's new file instead.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/file.h"

namespace uploader::base {

class FileLock {
 public:
  // Takes the lock of the lock file `path`, creating the file (permission bits 0666
  // reduced by the file-creation mask) when it is missing; a symbolic link there is not
  // followed. Returns no lock, at once, when another holder has it. Fails with the "open"
  // failure for `path`, with "lock <path>: not a regular file" when something else is
  // there, and with "lock <path>: <reason>" when the system cannot lock the file.
  static Result<std::optional<FileLock>> TryAcquire(const std::string& path);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file, if its name still belongs to it, and releases the lock.
  ~FileLock();

  // The lock file's device and inode, so that a walk over its directory can leave it out.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  FileLock(File file, dev_t device, ino_t inode)
      : file_(std::move(file)), device_(device), inode_(inode) {}

  File file_;  // on no descriptor once moved from
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace uploader::base
