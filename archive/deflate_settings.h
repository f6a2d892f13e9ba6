// How the archive's Deflate work is spread over threads, and the level and block size
// that shape the compressed bytes.
#pragma once

#include <cstddef>

namespace uploader::archive {

// How the archive's Deflate work is spread. The program always uses the defaults; the
// test tool may force other values to cover the single-thread path and block joins, and
// the benchmark other levels.
struct DeflateSettings {
  // Worker threads; 0 means one per CPU that the process may run on.
  unsigned threads = 0;
  // Bytes of a file compressed as one block; 0 means kDefaultBlockSize.
  size_t blockSize = 0;
  // libdeflate's compression level, 1 to 12; 0 means kDefaultLevel.
  int level = 0;
};

// The built-in block size: each block is compressed without the bytes before it, which
// costs a little size at every cut; at 1 MiB that is under 0.1% of the archive, while
// a file of a few MiB still spreads over several threads and the blocks in flight stay
// a few tens of MiB.
inline constexpr size_t kDefaultBlockSize = 1024 * 1024;
// The built-in level: libdeflate's 6 keeps the archive clearly smaller than `zip -5`
// makes it on source trees and binaries alike (level 5 only just, level 4 not).
inline constexpr int kDefaultLevel = 6;

}  // namespace uploader::archive
