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

#include "base/error.h"
#include "utils/archive/archive_stream.h"
#include "utils/archive/deflate.h"
#include "utils/archive/deflate_settings.h"
#include "utils/archive/zip_header.h"

namespace uploader::utils::archive {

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

// The encoder for `settings`: serial when one thread is to be used, else parallel. It
// writes to `fd` (owned by the caller), named `path` in failures.
std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings);

// Compresses and writes everything on the calling thread, one Deflate stream per entry.
class SerialEncoder : public EntryEncoder {
 public:
  SerialEncoder(int fd, std::string path);

  base::Error BeginEntry(EntryHeader header) override;
  base::Error WriteData(std::string_view bytes) override;
  base::Error EndEntry() override;
  base::Error Finish() override;
  // Everything is written as it is handed over, and its failures were returned then.
  base::Error WrittenSoFar() override { return base::Error(); }

 private:
  ArchiveStream stream_;
  RawDeflater deflater_;
  uint32_t crc_ = 0;
  uint64_t uncompressed_ = 0;
  std::string compressed_;
};

}  // namespace uploader::utils::archive
