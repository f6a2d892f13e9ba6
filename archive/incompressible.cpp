#include "archive/incompressible.h"

#include <cstdint>

namespace uploader::archive {
namespace {

constexpr size_t kWindowSize = 64 * 1024;

// Whether the byte values of `window` are spread evenly enough: the sum of the squares
// of their counts S against the window's size N gives the Renyi entropy of order 2 as
// log2(N^2 / S), a lower bound of the Shannon entropy that bounds any Huffman code. At
// least 7.9 bits a byte means S <= N^2 / 2^7.9, that is 256 * S <= N^2 * 2^0.1, taken here
// as 1072/1000. A window of random bytes lies about nine standard deviations inside.
bool WindowLooksUniform(std::string_view window) {
  std::array<uint32_t, 256> counts{};
  for (char byte : window) ++counts[static_cast<unsigned char>(byte)];
  uint64_t squares = 0;
  for (uint32_t count : counts) squares += uint64_t{count} * count;
  const uint64_t size = window.size();
  return squares * 256 * 1000 <= size * size * 1072;
}

}  // namespace

bool BytesLookUniform(std::string_view block) {
  if (block.size() < kMinTestedSize) return false;
  const size_t windows = block.size() / kWindowSize;
  for (size_t i = 0; i < windows; ++i) {
    const size_t start = i * kWindowSize;
    const size_t size = i + 1 == windows ? block.size() - start : kWindowSize;
    if (!WindowLooksUniform(block.substr(start, size))) return false;
  }
  return true;
}

std::array<size_t, kSamples> SampleOffsets(size_t blockSize) {
  std::array<size_t, kSamples> offsets{};
  const size_t span = blockSize - kSampleSize;
  for (size_t i = 0; i < kSamples; ++i) offsets[i] = span * i / (kSamples - 1);
  return offsets;
}

bool SampleShrank(size_t compressedSize) {
  return compressedSize < kSampleSize - kSampleSize / 128;
}

}  // namespace uploader::archive
