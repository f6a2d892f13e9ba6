#include "archive/deflate.h"

#include <zlib.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "archive/deflate_settings.h"

namespace uploader::archive {
namespace {

// Inflates a raw Deflate stream; fails the test unless it ends exactly at its last byte.
std::string Inflate(const std::string& compressed) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int code = Z_OK;
  while (code == Z_OK) {
    char buffer[65536];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(code, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&stream);
  return out;
}

std::string MixedData(size_t size) {
  std::mt19937 random(7);
  std::string data;
  while (data.size() < size) {
    if (random() % 2 == 0) {
      data += "the quick brown fox " + std::to_string(random() % 1000) + "\n";
    } else {
      for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(random()));
    }
  }
  data.resize(size);
  return data;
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
  const std::string data = MixedData(200000);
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
