/*
 * Lays out stored blocks in one pass over the input. The size function must count blocks exactly
 * as the writer cuts them, since callers allocate the output from it.
 */
#include "archive/stored_blocks.h"

#include <algorithm>
#include <cstring>

namespace uploader::archive {
namespace {

constexpr size_t kMaxStoredLength = 65535;
// Header byte (final flag, type 00, padding to the byte), LEN and NLEN.
constexpr size_t kStoredHeaderSize = 5;

}  // namespace

size_t StoredBlocksSize(size_t inputSize) {
  // Rounds up, with at least one block: 65536 bytes need two, so 65546 in all.
  const size_t blocks = std::max<size_t>(1, (inputSize + kMaxStoredLength - 1) / kMaxStoredLength);
  return inputSize + blocks * kStoredHeaderSize;
}

size_t WriteStoredBlocks(std::string_view input, bool last, char* out) {
  char* next = out;
  size_t offset = 0;
  // Testing at the end lets empty input still write its one header.
  do {
    const size_t length = std::min(kMaxStoredLength, input.size() - offset);
    const bool final = last && offset + length == input.size();
    next[0] = final ? 1 : 0;
    next[1] = static_cast<char>(length & 0xFF);
    next[2] = static_cast<char>(length >> 8);
    next[3] = static_cast<char>(~length & 0xFF);
    next[4] = static_cast<char>((~length >> 8) & 0xFF);
    std::memcpy(next + kStoredHeaderSize, input.data() + offset, length);
    next += kStoredHeaderSize + length;
    offset += length;
  } while (offset < input.size());
  return static_cast<size_t>(next - out);
}

}  // namespace uploader::archive
