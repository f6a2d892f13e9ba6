#include "archive/entry_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "archive/archive_stream.h"
#include "archive/deflate.h"
#include "archive/parallel_encoder.h"
#include "base/cpu_count.h"

namespace uploader::archive {
namespace {

// The block format on the calling thread. The bytes of a file stream through one
// compressor, and at each cut it is ended on a byte boundary, reset and primed with the
// 32 KiB before the cut: the same bytes as compressing each block whole on its own, as the
// parallel encoder does (zlib's output does not depend on how the input of one flush is
// split between calls; entry_encoder_test holds both to that), without copying the
// blocks or handing them to other threads.
class SerialEncoder final : public EntryEncoder {
 public:
  SerialEncoder(int fd, std::string path, size_t blockSize)
      : stream_(fd, std::move(path)), blockSize_(blockSize) {}

  base::Error BeginEntry(EntryHeader header) override {
    const bool isFile = !header.isDirectory();
    if (base::Error failure = stream_.StartEntry(std::move(header))) return failure;
    if (!isFile) return base::Error();
    crc_ = 0;
    uncompressed_ = 0;
    inBlock_ = 0;
    history_.clear();
    return deflater_.Reset();
  }

  base::Error WriteData(std::string_view bytes) override {
    crc_ = Crc32(crc_, bytes);
    uncompressed_ += bytes.size();
    while (!bytes.empty()) {
      if (inBlock_ == blockSize_) {
        // A full block with more bytes to follow: cut it.
        if (base::Error failure = Deflate({}, DeflateEnd::kByteAlign)) return failure;
        if (base::Error failure = deflater_.Reset()) return failure;
        if (base::Error failure = deflater_.SetDictionary(history_)) return failure;
        inBlock_ = 0;
      }
      const std::string_view piece = bytes.substr(0, blockSize_ - inBlock_);
      if (base::Error failure = Deflate(piece, DeflateEnd::kNone)) return failure;
      inBlock_ += piece.size();
      // Only the last 32 KiB before a cut prime the next block; a piece that ends earlier
      // in its block is followed by at least that much before the cut.
      if (inBlock_ + kDeflateWindowSize > blockSize_) Remember(piece);
      bytes.remove_prefix(piece.size());
    }
    return base::Error();
  }

  base::Error EndEntry() override {
    if (base::Error failure = Deflate({}, DeflateEnd::kFinish)) return failure;
    return stream_.EndEntry(crc_, uncompressed_);
  }

  base::Error Finish() override { return stream_.Finish(); }

  // Everything is written as it is handed over, and its failures were returned then.
  base::Error WrittenSoFar() override { return base::Error(); }

 private:
  // Compresses `bytes` and writes what the compressor gives out.
  base::Error Deflate(std::string_view bytes, DeflateEnd end) {
    compressed_.clear();
    if (base::Error failure = deflater_.Compress(bytes, end, compressed_)) return failure;
    return stream_.AppendCompressed(compressed_);
  }

  // Keeps the last 32 KiB of the file's bytes so far, `bytes` being the latest.
  void Remember(std::string_view bytes) {
    if (bytes.size() >= kDeflateWindowSize) {
      history_.assign(bytes.substr(bytes.size() - kDeflateWindowSize));
      return;
    }
    const size_t kept = std::min(history_.size(), kDeflateWindowSize - bytes.size());
    history_.erase(0, history_.size() - kept);
    history_.append(bytes);
  }

  ArchiveStream stream_;
  const size_t blockSize_;
  RawDeflater deflater_;
  uint32_t crc_ = 0;
  uint64_t uncompressed_ = 0;
  size_t inBlock_ = 0;   // bytes of the open file's current block so far
  std::string history_;  // the open file's last bytes, up to 32 KiB, as far as needed
  std::string compressed_;
};

}  // namespace

std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings) {
  const unsigned threads = settings.threads != 0 ? settings.threads : base::AvailableCpus();
  const size_t blockSize = settings.blockSize != 0 ? settings.blockSize : kDefaultBlockSize;
  // On one CPU the pipeline would only add hand-overs.
  if (threads == 1) return std::make_unique<SerialEncoder>(fd, path, blockSize);
  try {
    return std::make_unique<ParallelEncoder>(fd, path, threads, blockSize);
  } catch (const std::system_error&) {
    // No threads to be had (a process limit): the same archive is made on this thread.
    return std::make_unique<SerialEncoder>(fd, path, blockSize);
  }
}

}  // namespace uploader::archive
