// A 4096-byte write buffer in front of the archive file.
//
// All archive bytes pass through it, so the file is written in pieces of 4096 bytes and
// one last, shorter piece at the flush. It counts every byte handed to it, which is the
// archive offset of the next byte. The first write failure sticks: later writes and
// flushes return it again without touching the file, so a full disk is never mistaken
// for a finished archive. Every few MiB written, the system is asked to start writing
// them to disk (base::StartWriteBack): the archive is made durable before it takes its
// name, and that fsync would otherwise wait for the whole file after the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace uploader::archive {

class OutputBuffer {
 public:
  static constexpr size_t kSize = 4096;
  // Bytes written to the file between two requests to start their write-back.
  static constexpr uint64_t kWriteBackStep = uint64_t{8} << 20;

  // Writes to `fd`, which stays owned by the caller; `path` names it in failures.
  OutputBuffer(int fd, std::string path);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Buffers `bytes`, writing full buffers to the file. Returns the "write" failure of
  // this or any earlier write.
  base::Error Write(std::string_view bytes);
  // Writes out what the buffer holds. Returns the first write failure met.
  base::Error Flush();
  // Bytes handed to Write so far.
  uint64_t count() const { return count_; }

 private:
  base::Error WriteToFile(const char* data, size_t size);

  int fd_;
  std::string path_;
  char buffer_[kSize];
  size_t used_ = 0;
  uint64_t count_ = 0;
  uint64_t written_ = 0;         // bytes written to the file
  uint64_t writeBackStart_ = 0;  // the first of them whose write-back was not asked for
  base::Error failure_;
};

}  // namespace uploader::archive
