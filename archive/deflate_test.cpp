#include "archive/deflate.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "archive/deflate_settings.h"
#include "archive/stored_blocks.h"
#include "tests/support/deflate_data.h"

namespace uploader::archive {
namespace {

// Inflates with zlib; fails the test unless the stream ends exactly at its last byte.
std::string Inflate(const std::string& compressed) {
  std::string out;
  EXPECT_TRUE(testing::InflateRaw(compressed, out));
  return out;
}

TEST(BlockCompressorTest, AnEmptyFileIsTheTwoByteEmptyStream) {
  BlockCompressor compressor(kDefaultLevel);
  std::string out(BlockCompressor::Bound(0), '\0');
  base::Result<size_t> size = compressor.Compress({}, true, out.data(), out.size());
  ASSERT_TRUE(size.ok()) << size.error().text();
  EXPECT_EQ(out.substr(0, size.value()), std::string("\x03\x00", 2));
}

// Blocks compressed on their own, all but the last ended as joinable chunks, join into
// one stream, and their CRCs combine to the whole.
TEST(BlockCompressorTest, BlocksJoinIntoOneStream) {
  const std::string data = testing::MixedData(200000, 7);
  for (size_t block : {1000u, 32768u, 65536u, 199999u, 200000u}) {
    std::string joined;
    uint32_t crc = 0;
    BlockCompressor compressor(kDefaultLevel);
    for (size_t pos = 0; pos < data.size(); pos += block) {
      const std::string_view piece = std::string_view(data).substr(pos, block);
      std::string out(BlockCompressor::Bound(piece.size()), '\0');
      const bool last = pos + block >= data.size();
      base::Result<size_t> size = compressor.Compress(piece, last, out.data(), out.size());
      ASSERT_TRUE(size.ok()) << size.error().text();
      joined.append(out, 0, size.value());
      crc = Crc32Combine(crc, Crc32(0, piece), piece.size());
    }
    EXPECT_EQ(Inflate(joined), data) << block;
    EXPECT_EQ(crc, Crc32(0, data)) << block;
    EXPECT_EQ(crc, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
  }
}

// Compresses `input` as one block, as the last of its file or not.
std::string CompressBlock(BlockCompressor& compressor, std::string_view input, bool last) {
  std::string out(BlockCompressor::Bound(input.size()), '\0');
  base::Result<size_t> size = compressor.Compress(input, last, out.data(), out.size());
  EXPECT_TRUE(size.ok()) << size.error().text();
  out.resize(size.ok() ? size.value() : 0);
  return out;
}

// A block Deflate cannot shrink is stored, not compressed; one that it can, even where
// a byte count alone would not tell, is compressed.
TEST(BlockCompressorTest, StoresOnlyWhatDeflateCannotShrink) {
  const size_t mib = 1 << 20;
  std::string pattern;  // noise that repeats every 4 KiB: evenly spread bytes, yet matches
  while (pattern.size() < mib) pattern += testing::Noise(4096, 9);
  std::string textInside = testing::Noise(mib, 10);
  for (size_t i = 600000; i < 640000; i += 20) textInside.replace(i, 20, "a line of some text\n");
  struct Case {
    const char* name;
    std::string block;
    bool stored;
  } cases[] = {
      {"noise", testing::Noise(mib, 11), true},
      {"noise of an uneven size", testing::Noise(mib - 777, 12), true},
      {"repeated noise", pattern, false},
      {"noise around some text", textInside, false},
      {"mixed data", testing::MixedData(mib, 14), false},
  };
  BlockCompressor compressor(kDefaultLevel);
  for (const Case& c : cases) {
    for (bool last : {true, false}) {
      const std::string out = CompressBlock(compressor, c.block, last);
      std::string stored(StoredBlocksSize(c.block.size()), '\0');
      stored.resize(WriteStoredBlocks(c.block, last, stored.data()));
      EXPECT_EQ(out == stored, c.stored) << c.name << " " << last;
      if (!c.stored) {
        EXPECT_LT(out.size(), c.block.size()) << c.name;
      }
      EXPECT_EQ(Inflate(last ? out : out + std::string("\x03\x00", 2)), c.block) << c.name;
    }
  }
}

// Stored and compressed blocks of one file join into its one stream in any order.
TEST(BlockCompressorTest, StoredAndCompressedBlocksJoin) {
  const size_t block = 256 * 1024;
  const std::string data = testing::Noise(block + 1000, 15) + testing::MixedData(block, 16) +
                           testing::Noise(2 * block, 17) + testing::MixedData(5000, 18);
  BlockCompressor compressor(kDefaultLevel);
  std::string joined;
  for (size_t pos = 0; pos < data.size(); pos += block) {
    joined += CompressBlock(compressor, std::string_view(data).substr(pos, block),
                            pos + block >= data.size());
  }
  EXPECT_TRUE(Inflate(joined) == data);
}

}  // namespace
}  // namespace uploader::archive
