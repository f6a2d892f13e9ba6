// A file made durable piece by piece while it is written, on a thread of its own.
//
// A file that must be durable before it is used (fsync, then rename) would otherwise have
// all of its bytes sent to the disk, and kept there, after its last byte is written: for
// an archive of a few hundred MiB that is a wait of a large part of a second, on a
// virtual disk mostly the host keeping what it was sent. The writer tells a
// ProgressiveSync how many bytes it has written; every few MiB the thread starts their
// write-back, and every larger step waits for everything written so far to be durable
// (fdatasync), while the writer goes on. The final fsync then has only the last piece
// left. The thread starts once the first step is written, so a small file costs nothing.
//
// A failure of those syncs would not be reported again by a later fsync of the same open
// file, so it is kept and returned by Finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/error.h"

namespace uploader::base {

class ProgressiveSync {
 public:
  // Bytes between two requests to start write-back, and between two waits for
  // durability.
  struct Steps {
    uint64_t writeBack = uint64_t{8} << 20;
    uint64_t durable = uint64_t{16} << 20;
  };

  // Syncs `fd` (which stays the caller's, open until Finish or destruction), named `path`
  // in failures, written from its start.
  ProgressiveSync(int fd, std::string path, Steps steps);
  ProgressiveSync(int fd, std::string path) : ProgressiveSync(fd, std::move(path), Steps{}) {}
  // Stops the thread, as Finish does.
  ~ProgressiveSync();
  ProgressiveSync(const ProgressiveSync&) = delete;
  ProgressiveSync& operator=(const ProgressiveSync&) = delete;

  // The writer: `total` bytes of the file are written. Cheap between steps.
  void Written(uint64_t total);
  // Stops the thread once it has handled the steps written so far (what is left is the
  // caller's fsync). Returns the first "fsync" failure met; a file system that keeps
  // nothing to synchronise (EINVAL) is none.
  Error Finish();

 private:
  void Run();
  void Stop();

  const int fd_;
  const std::string path_;
  const Steps steps_;
  uint64_t nextWake_;     // the writer's: the total that wakes the thread next
  bool started_ = false;  // the writer's: whether the thread was started (or given up)

  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t written_ = 0;
  bool stopping_ = false;
  Error failure_;
  std::thread thread_;
};

}  // namespace uploader::base
