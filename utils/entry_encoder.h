// The entry encoder: turns the entries handed to the archive writer into archive bytes.
//
// The archive writer decides what the entries are; an encoder compresses their data and
// writes every record in archive order. The serial encoder does both on the calling
// thread with one Deflate stream per entry; the parallel encoder (parallel_encoder.h)
// spreads the compression over worker threads and writes on a thread of its own, with the
// same records in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/archive_stream.h"
#include "utils/deflate.h"
#include "utils/error.h"
#include "utils/zip_header.h"

namespace uploader::utils {

// How the archive's Deflate work is spread. The program always uses the defaults; the
// test tool may force other values to cover the single-thread path and block joins.
struct DeflateSettings {
  // Worker threads; 0 means one per CPU that the process may run on.
  unsigned threads = 0;
  // Bytes of a file compressed as one block; 0 means the built-in default.
  size_t blockSize = 0;
};

class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;

  // Starts `header`'s entry: its local header follows everything handed over before. For
  // a file entry a fresh Deflate stream and CRC-32 begin. Returns a write failure met so
  // far (the parallel encoder reports failures of earlier writes here).
  virtual Error BeginEntry(EntryHeader header) = 0;
  // Adds bytes to the open file entry. Returns a compression or write failure met so far.
  virtual Error WriteData(std::string_view bytes) = 0;
  // Ends the open file entry's stream and writes its data descriptor.
  virtual Error EndEntry() = 0;
  // Writes the central directory and end records and flushes. Returns the first failure
  // of the whole archive that was not returned before.
  virtual Error Finish() = 0;
  // Waits until everything handed over so far has been written, and returns the first
  // write failure among it (none when all of it went through).
  virtual Error WrittenSoFar() = 0;
};

// The encoder for `settings`: serial when one thread is to be used, else parallel. It
// writes to `fd` (owned by the caller), named `path` in failures.
std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings);

// Compresses and writes everything on the calling thread, one Deflate stream per entry.
class SerialEncoder : public EntryEncoder {
 public:
  SerialEncoder(int fd, std::string path);

  Error BeginEntry(EntryHeader header) override;
  Error WriteData(std::string_view bytes) override;
  Error EndEntry() override;
  Error Finish() override;
  // Everything is written as it is handed over, and its failures were returned then.
  Error WrittenSoFar() override { return Error(); }

 private:
  ArchiveStream stream_;
  RawDeflater deflater_;
  uint32_t crc_ = 0;
  uint64_t uncompressed_ = 0;
  std::string compressed_;
};

}  // namespace uploader::utils
