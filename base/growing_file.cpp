#include "base/growing_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

namespace uploader::base {
namespace {

// How often a waiting reader looks at the file's size: the writer reports no writes.
constexpr std::chrono::milliseconds kPollInterval(10);

}  // namespace

void GrowingFile::Opened(int fd) {
  std::lock_guard lock(mutex_);
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    state_ = State::kFailed;
  } else {
    reader_ = FileDescriptor(duplicate);
  }
  changed_.notify_all();
}

void GrowingFile::Completed() {
  std::lock_guard lock(mutex_);
  if (state_ == State::kGrowing) state_ = reader_.valid() ? State::kComplete : State::kFailed;
  changed_.notify_all();
}

void GrowingFile::Failed() {
  std::lock_guard lock(mutex_);
  state_ = State::kFailed;
  changed_.notify_all();
}

GrowingFile::View GrowingFile::ViewLocked() {
  View view{state_, 0};
  if (state_ == State::kFailed || !reader_.valid()) return view;
  struct stat info {};
  if (::fstat(reader_.get(), &info) != 0) return View{State::kFailed, 0};
  view.size = static_cast<std::int64_t>(info.st_size);
  return view;
}

GrowingFile::View GrowingFile::Now() {
  std::lock_guard lock(mutex_);
  return ViewLocked();
}

GrowingFile::View GrowingFile::WaitBeyond(std::int64_t size, const std::function<bool()>& giveUp) {
  std::unique_lock lock(mutex_);
  while (true) {
    const View view = ViewLocked();
    if (view.state != State::kGrowing || view.size > size) return view;
    lock.unlock();  // `giveUp` may look at this file itself
    if (giveUp && giveUp()) return view;
    lock.lock();
    changed_.wait_for(lock, kPollInterval);
  }
}

}  // namespace uploader::base
