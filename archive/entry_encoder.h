// The entry encoder: turns the entries handed to the archive writer into archive bytes.
//
// The archive writer decides what the entries are; an encoder compresses their data and
// writes every record in archive order. Every file entry's data is one raw Deflate stream
// in the block format: the file's bytes are cut into blocks of the block size (a full
// block is cut only once more bytes follow, so a file of one block or less is one block),
// each block is compressed by a fresh compressor primed with up to 32 KiB of the file
// that precede it, and each ends on a byte boundary but the last, which ends the stream. The
// bytes depend on the input and the block size alone. On one thread the encoder does it
// all on the calling thread; the parallel encoder (parallel_encoder.h) compresses the
// blocks on worker threads and writes on a thread of its own. Both give the same
// archive, so a release archive is the same on any number of CPUs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "archive/deflate_settings.h"
#include "archive/zip_header.h"
#include "base/error.h"

namespace uploader::archive {

class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;

  // Starts `header`'s entry: its local header follows everything handed over before. For
  // a file entry a fresh Deflate stream and CRC-32 begin. Returns a write failure met so
  // far (the parallel encoder reports failures of earlier writes here).
  virtual base::Error BeginEntry(EntryHeader header) = 0;
  // Adds bytes to the open file entry. Returns a compression or write failure met so far.
  virtual base::Error WriteData(std::string_view bytes) = 0;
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
