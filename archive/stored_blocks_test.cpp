#include "archive/stored_blocks.h"

#include <string>

#include <gtest/gtest.h>

#include "archive/deflate.h"
#include "tests/support/deflate_data.h"

namespace uploader::archive {
namespace {

// Stored blocks inflate to their input: as a whole stream when the last is final, and
// with a final empty block behind them when not, which a chunk that follows stands for.
TEST(StoredBlocksTest, InflateToTheirInputAcrossBlockLimits) {
  for (size_t size : {0u, 1u, 65534u, 65535u, 65536u, 131070u, 131071u, 200000u}) {
    const std::string input = testing::Noise(size, static_cast<unsigned>(size));
    for (bool last : {true, false}) {
      std::string out(StoredBlocksSize(size), '\0');
      ASSERT_EQ(WriteStoredBlocks(input, last, out.data()), out.size()) << size;
      EXPECT_LE(out.size(), BlockCompressor::Bound(size)) << size;
      if (!last) out += std::string("\x03\x00", 2);
      std::string inflated;
      EXPECT_TRUE(testing::InflateRaw(out, inflated)) << size << " " << last;
      EXPECT_TRUE(inflated == input) << size << " " << last;
    }
  }
}

TEST(StoredBlocksTest, HeadersCarryTheLengthsAndTheFinalFlagOnlyAtTheEnd) {
  const std::string input(65536, 'x');
  std::string out(StoredBlocksSize(input.size()), '\0');
  WriteStoredBlocks(input, true, out.data());
  EXPECT_EQ(out.substr(0, 5), std::string("\x00\xFF\xFF\x00\x00", 5));
  EXPECT_EQ(out.substr(5 + 65535, 5), std::string("\x01\x01\x00\xFE\xFF", 5));
}

}  // namespace
}  // namespace uploader::archive
