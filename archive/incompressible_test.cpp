/*
 * Checks the tests behind the verdict on incompressible data against generated noise and text: the
 * byte spread over whole blocks, where the samples lie, and the limit below which a sample counts
 * as shrunk. Compressed sizes are given as plain numbers.
 */
#include "archive/incompressible.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/deflate_data.h"

namespace uploader::archive {
namespace {

using testing::MixedData;
using testing::Noise;

// Uses only 16 byte values, so at most 4 bits a byte, far below the 7.9 a window needs.
std::string Text(size_t size) {
  std::string text;
  for (unsigned i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * 7919) + "\n";
  text.resize(size);
  return text;
}

TEST(IncompressibleTest, OnlyEvenlySpreadBytesInEveryWindowLookUniform) {
  const size_t mib = 1 << 20;
  std::string textInside = Noise(mib, 1);
  // Window 4 covers 262144 to 327680, while samples start at 0 and 344064, so only the window test
  // can see this text.
  textInside.replace(300000, 20000, Text(20000));  // within one window, between samples
  std::string lastWindowText = Noise(mib + 100000, 2);
  // 17 windows: the last starts at 1 MiB and takes 100000 bytes, half of them text.
  lastWindowText.replace(mib + 50000, 50000, Text(50000));  // in the window that takes the rest
  struct Case {
    const char* name;
    std::string block;
    bool uniform;
  } cases[] = {
      {"noise of the smallest size tested", Noise(kMinTestedSize, 3), true},
      {"noise of one block", Noise(mib, 4), true},
      {"noise of an uneven size", Noise(mib + 12345, 5), true},
      {"noise too small to test", Noise(kMinTestedSize - 1, 6), false},
      {"text", Text(mib), false},
      {"text and noise mixed", MixedData(mib, 7), false},
      {"noise around a little text", textInside, false},
      {"noise with text at its very end", lastWindowText, false},
      {"one byte value", std::string(mib, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesLookUniform(c.block), c.uniform) << c.name;
}

TEST(IncompressibleTest, SamplesSpanTheBlockFromStartToEnd) {
  EXPECT_EQ(SampleOffsets(kMinTestedSize), (std::array<size_t, kSamples>{0, 16384, 32768, 49152}));
  const std::array<size_t, kSamples> offsets = SampleOffsets((1 << 20) + 1);
  EXPECT_EQ(offsets.front(), 0u);
  EXPECT_EQ(offsets.back() + kSampleSize, (1u << 20) + 1);
}

TEST(IncompressibleTest, ASampleShrankWhenItSavedAtLeastOneByteIn128) {
  // The comparison is strict: 16255 bytes count as shrunk, 16256 (16384 - 128) do not.
  EXPECT_TRUE(SampleShrank(kSampleSize - kSampleSize / 128 - 1));
  EXPECT_FALSE(SampleShrank(kSampleSize - kSampleSize / 128));
  EXPECT_FALSE(SampleShrank(kSampleSize + 5));
}

}  // namespace
}  // namespace uploader::archive
