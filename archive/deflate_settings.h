// How the archive's Deflate work is spread over threads, and the block size that shapes
// the compressed bytes.
#pragma once

#include <cstddef>

namespace uploader::archive {

// How the archive's Deflate work is spread. The program always uses the defaults; the
// test tool may force other values to cover the single-thread path and block joins.
struct DeflateSettings {
  // Worker threads; 0 means one per CPU that the process may run on.
  unsigned threads = 0;
  // Bytes of a file compressed as one block; 0 means kDefaultBlockSize.
  size_t blockSize = 0;
};

// The built-in block size: large enough that priming each block and ending it on a byte
// boundary cost little in time and size.
inline constexpr size_t kDefaultBlockSize = 256 * 1024;

}  // namespace uploader::archive
