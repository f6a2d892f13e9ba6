// Telling, cheaply, a block that Deflate cannot shrink: already compressed or random
// data (images, archives, media, encrypted files), which a compressor at level 6 spends
// as long on as on text only to store it as it is. Such a block is stored without being
// compressed (stored_blocks.h).
//
// A block is judged incompressible only when it is at least kMinTestedSize bytes and two
// tests agree:
// - every window of 64 KiB has its byte values spread so evenly (Renyi entropy of order
//   2 at least 7.9 bits a byte) that no Huffman code could save more than about 1% of it;
//   text and most binaries fail on the first window, at the cost of counting it;
// - the compressor itself saves less than 1/128 of each of kSamples samples of 16 KiB
//   spread over the block: Deflate finds repeats only up to 32 KiB back, so a sample
//   shows what it would find around it.
// Both tests use integers and the block's bytes alone, so the verdict, and the archive,
// are the same on any machine and any number of CPUs.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace uploader::archive {

// Smaller blocks are always compressed: a small file costs little either way.
inline constexpr size_t kMinTestedSize = 64 * 1024;
inline constexpr size_t kSampleSize = 16 * 1024;
inline constexpr size_t kSamples = 4;

// Whether every window of `block` (of 64 KiB; the last one also takes the rest) has its
// byte values spread evenly enough that a Huffman code would gain next to nothing.
// False for a block smaller than kMinTestedSize.
bool BytesLookUniform(std::string_view block);
// Where the samples of a block of `blockSize` bytes (at least kMinTestedSize) start: the
// first at its start, the last at its end, the others evenly between.
std::array<size_t, kSamples> SampleOffsets(size_t blockSize);
// Whether a sample of kSampleSize bytes that compressed to `compressedSize` bytes was
// worth compressing.
bool SampleShrank(size_t compressedSize);

}  // namespace uploader::archive
