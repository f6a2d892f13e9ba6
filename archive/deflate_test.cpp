#include "archive/deflate.h"

#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "archive/deflate_settings.h"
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

}  // namespace
}  // namespace uploader::archive
