// Deflate's stored blocks: data carried as it is, in blocks of at most 65,535 bytes, each
// after a byte-aligned header and its length. A run of stored blocks that is not final
// ends on a byte boundary, so it is a joinable chunk as it stands: another chunk may
// follow it directly.
#pragma once

#include <cstddef>
#include <string_view>

namespace uploader::archive {

// The bytes WriteStoredBlocks writes for `inputSize` bytes.
size_t StoredBlocksSize(size_t inputSize);
// Writes `input` as stored blocks to `out` (at least StoredBlocksSize(input.size()) bytes),
// the last of them final when `last` is set, and returns the bytes written. Empty input
// gives one empty stored block.
size_t WriteStoredBlocks(std::string_view input, bool last, char* out);

}  // namespace uploader::archive
