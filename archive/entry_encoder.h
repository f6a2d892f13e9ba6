// The entry encoder: turns the entries handed to the archive writer into archive bytes.
//
// The archive writer decides what the entries are; an encoder compresses their data and
// writes every record in archive order. Every file entry's data is one raw Deflate stream
// made of the file's blocks (encode_job.h holds the rule that cuts them), each compressed
// on its own; the bytes depend on the input, the level and the block size alone. On one
// thread the encoder does it all on the calling thread; the parallel encoder
// (parallel_encoder.h) compresses on worker threads and writes on a thread of its own.
// Both give the same archive, so a release archive is the same on any number of CPUs.
//
// A file's bytes are put straight where they are compressed from: the caller asks for
// Space, reads into it, and Commits what it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "archive/deflate_settings.h"
#include "archive/zip_header.h"
#include "base/error.h"

namespace uploader::archive {

class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;

  // Starts `header`'s entry: its local header follows everything handed over before. A
  // file entry expects about `expectedSize` bytes (where they are put is planned from
  // it; the archive records the bytes actually committed). Returns a write failure met
  // so far (the parallel encoder reports failures of earlier writes here).
  virtual base::Error BeginEntry(EntryHeader header, uint64_t expectedSize) = 0;
  // Room for the open file entry's next bytes, never empty.
  virtual std::span<char> Space() = 0;
  // Adds the first `count` bytes of the last Space() to the open file entry. Returns a
  // compression or write failure met so far.
  virtual base::Error Commit(size_t count) = 0;
  // Ends the open file entry's stream and writes its data descriptor.
  virtual base::Error EndEntry() = 0;
  // Writes the central directory and end records and flushes. Returns the first failure
  // of the whole archive that was not returned before.
  virtual base::Error Finish() = 0;
  // Waits until everything handed over so far has been written, and returns the first
  // write failure among it (none when all of it went through).
  virtual base::Error WrittenSoFar() = 0;
};

// The encoder for `settings`: everything on the calling thread when one thread is to be
// used (or no thread can be started), else the parallel encoder; the bytes are the same.
// It writes to `fd` (owned by the caller), named `path` in failures.
std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings);

}  // namespace uploader::archive
