// A file that one side writes from its first byte to its last in one forward pass (no
// byte changes once written) while another side reads what is written so far: the archive
// being packed, read by the upload that sends its parts meanwhile.
//
// The writer says when it has opened the file, and in the end whether the file is complete
// (and in place under its final name) or failed; how far it has got is read from the
// file's size, so the writer reports nothing per write. Everything below the size a
// reader sees is written. The reader reads through a descriptor of its own, which stays
// valid when the file is renamed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/fd.h"

namespace uploader::base {

class GrowingFile {
 public:
  enum class State { kGrowing, kComplete, kFailed };

  // What a reader sees at one moment.
  struct View {
    State state = State::kGrowing;
    // Bytes of the file that are written (all of it once complete).
    std::int64_t size = 0;
  };

  GrowingFile() = default;
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // The writer: the file is open as `fd` (the writer keeps it; a duplicate is taken for
  // the readers). A descriptor that cannot be duplicated fails the file for the readers.
  void Opened(int fd);
  // The writer: the file is complete and in place.
  void Completed();
  // The writer: the file will not be completed (it is gone or never was).
  void Failed();

  // The file as it is now.
  View Now();
  // Waits until more than `size` bytes are written, or the file is complete or failed, or
  // `giveUp` (asked every few milliseconds, and free to call Now) returns true; returns
  // the file as it is then.
  View WaitBeyond(std::int64_t size, const std::function<bool()>& giveUp);

  // The readers' descriptor; -1 until the writer has opened the file.
  int fd() const { return reader_.get(); }

 private:
  // Called with the mutex held.
  View ViewLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kGrowing;
  FileDescriptor reader_;
};

}  // namespace uploader::base
