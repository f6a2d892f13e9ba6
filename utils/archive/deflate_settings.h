// How the archive's Deflate work is spread over threads.
#pragma once

#include <cstddef>

namespace uploader::utils::archive {

// How the archive's Deflate work is spread. The program always uses the defaults; the
// test tool may force other values to cover the single-thread path and block joins.
struct DeflateSettings {
  // Worker threads; 0 means one per CPU that the process may run on.
  unsigned threads = 0;
  // Bytes of a file compressed as one block; 0 means the built-in default.
  size_t blockSize = 0;
};

}  // namespace uploader::utils::archive
