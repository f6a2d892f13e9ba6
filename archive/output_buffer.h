// A 4096-byte write buffer in front of the archive file.
//
// All archive bytes pass through it: what is smaller than the buffer is gathered there and
// written in pieces of 4096 bytes, and a piece of 4096 bytes or more (a compressed block)
// goes to the file in one write once the buffer before it is topped up and written out,
// as a buffered writer does. It counts every byte handed to it, which is the archive
// offset of the next byte. The first write failure sticks: later writes and flushes
// return it again without touching the file, so a full disk is never mistaken for a
// finished archive. The archive is made durable before it takes its name; so that the
// fsync then does not wait for the whole file after its last byte, the file is made
// durable piece by piece while it is written (base::ProgressiveSync).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/progressive_sync.h"

namespace uploader::archive {

class OutputBuffer {
 public:
  static constexpr size_t kSize = 4096;

  // Writes to `fd`, which stays owned by the caller; `path` names it in failures.
  OutputBuffer(int fd, std::string path);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Buffers `bytes`, writing full buffers, and a large piece at once, to the file. Returns
  // the "write" failure of this or any earlier write.
  base::Error Write(std::string_view bytes);
  // Writes out what the buffer holds. Returns the first write failure met.
  base::Error Flush();
  // Writes out what the buffer holds and waits for the piece being made durable. Returns
  // the first write failure met, else the "fsync" failure of a piece.
  base::Error Finish();
  // Bytes handed to Write so far.
  uint64_t count() const { return count_; }

 private:
  base::Error WriteToFile(const char* data, size_t size);

  int fd_;
  std::string path_;
  char buffer_[kSize];
  size_t used_ = 0;
  uint64_t count_ = 0;
  uint64_t written_ = 0;  // bytes written to the file
  base::ProgressiveSync sync_;
  base::Error failure_;
};

}  // namespace uploader::archive
