#include "base/progressive_sync.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file.h"

namespace uploader::base {

ProgressiveSync::ProgressiveSync(int fd, std::string path, Steps steps)
    : fd_(fd), path_(std::move(path)), steps_(steps), nextWake_(steps.writeBack) {}

ProgressiveSync::~ProgressiveSync() { Stop(); }

void ProgressiveSync::Written(uint64_t total) {
  if (total < nextWake_) return;
  nextWake_ = total + steps_.writeBack;
  if (!started_) {
    started_ = true;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller's fsync does all of the work, as without this.
      return;
    }
  }
  {
    std::lock_guard lock(mutex_);
    written_ = total;
  }
  wake_.notify_one();
}

Error ProgressiveSync::Finish() {
  Stop();
  std::lock_guard lock(mutex_);
  return failure_;
}

void ProgressiveSync::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ProgressiveSync::Run() {
  uint64_t handled = 0;  // bytes whose write-back was started
  uint64_t durable = 0;  // bytes known durable
  while (true) {
    uint64_t written = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this, handled] { return stopping_ || written_ > handled; });
      // A step reached before the stop is still handled: a sync done here is one the
      // caller's fsync does not have to do.
      if (written_ == handled) return;
      written = written_;
    }
    if (written - durable >= steps_.durable) {
      // Everything written so far, not only this piece: the wait is for the disk, while
      // the writer goes on.
      if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        const int errnum = errno;
        std::lock_guard lock(mutex_);
        failure_ = SysError("fsync", path_, errnum);
        return;
      }
      durable = written;
    } else {
      StartWriteBack(fd_, handled, written - handled);
    }
    handled = written;
  }
}

}  // namespace uploader::base
