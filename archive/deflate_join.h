// Joining whole raw Deflate streams into one stream.
//
// A compressor that only writes complete streams (each ends with a block whose final flag
// is set) can still feed one entry's stream chunk by chunk: every chunk but the last is
// made non-final and is closed with an empty stored block, so the next chunk starts on a
// byte boundary exactly as after zlib's sync flush. To find the last block and where it
// ends, the chunk's blocks are walked the way an inflater reads them (stored blocks
// skipped by their length, Huffman blocks symbol by symbol), counting the bytes they
// stand for without producing them. The walk checks everything an inflater would, so a
// chunk that is not a sound stream of exactly the expected bytes is refused rather than
// joined into a broken archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace uploader::archive {

// How many bytes ending a chunk may add to it.
inline constexpr size_t kJoinGrowth = 5;

// Where the blocks of one whole raw Deflate stream lie.
struct StreamLayout {
  enum class BlockType { kStored, kFixed, kDynamic };
  uint64_t finalHeaderBit = 0;  // bit offset of the final block's header (its final flag)
  uint64_t endBit = 0;          // bit offset just past the final block
  uint64_t decodedSize = 0;     // bytes the stream stands for
  BlockType finalType = BlockType::kStored;
};

// Walks the raw Deflate stream `stream` up to its final block. Returns the layout, or a
// failure when the stream is not valid Deflate (as zlib's inflater judges it: block
// types, code lengths, symbols, distances back beyond the start), ends before its final
// block, or has bytes after the byte that holds its end.
base::Result<StreamLayout> WalkDeflateStream(std::string_view stream);

// Turns the whole stream in data[0, size), which must stand for `decodedSize` bytes, into
// a chunk that another stream may follow: its final flag cleared and an empty non-final
// stored block appended. `capacity` must be at least size + kJoinGrowth. Returns the new
// size, or a failure when the stream does not walk (WalkDeflateStream) or stands for
// another number of bytes; data is left unchanged then.
base::Result<size_t> EndAsJoinableChunk(char* data, size_t size, size_t capacity,
                                        uint64_t decodedSize);

}  // namespace uploader::archive
