// The raw Deflate compressor behind the archive's file entries.
//
// A RawDeflater wraps one zlib stream at compression level 5 producing raw Deflate (RFC
// 1951, no zlib or gzip wrapper). It is reused from stream to stream with Reset. Besides
// plain streaming it can be primed with a preset dictionary and flushed to a byte
// boundary, which lets independently compressed blocks of one file be joined into one
// valid stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

#include "base/error.h"

namespace uploader::archive {

// The Deflate window: the most of the preceding bytes that a stream can refer back to, so
// the most of a dictionary that counts.
inline constexpr size_t kDeflateWindowSize = 32 * 1024;

// How a call of RawDeflater::Compress ends its output.
enum class DeflateEnd {
  kNone,       // keep what the compressor holds back for later input
  kByteAlign,  // emit everything so far and align to a byte boundary (no final block)
  kFinish,     // end the stream with its final block
};

class RawDeflater {
 public:
  RawDeflater();
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // Starts a fresh stream. Returns a failure when zlib could not be set up.
  base::Error Reset();
  // Primes the fresh stream with the bytes that precede its input (at most the last 32 KiB
  // count). Must come before the first Compress call of the stream.
  base::Error SetDictionary(std::string_view dictionary);
  // Compresses `input` and appends the produced bytes to `out`.
  base::Error Compress(std::string_view input, DeflateEnd end, std::string& out);

 private:
  static constexpr size_t kOutputStep = 64 * 1024;

  z_stream stream_{};
  std::unique_ptr<char[]> scratch_;  // zlib's output space, copied out after each call
  bool initialised_ = false;
  base::Error setupFailure_;
};

// CRC-32 of the ZIP format, continued from `crc` over `bytes`.
uint32_t Crc32(uint32_t crc, std::string_view bytes);
// The CRC-32 of two pieces joined, from the CRC of each and the length of the second.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

}  // namespace uploader::archive
