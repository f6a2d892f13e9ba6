#include "base/progress_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace uploader::base {
namespace {

TEST(ProgressTextTest, SizesAndDurations) {
  EXPECT_EQ(MebibyteText(0), "0.0");
  EXPECT_EQ(MebibyteText(1024 * 1024 / 10 * 3), "0.3");
  EXPECT_EQ(MebibyteText(12 * 1024 * 1024 + 300 * 1024), "12.3");
  EXPECT_EQ(MebibyteText(1ull << 40), "1048576.0");
  EXPECT_EQ(DurationText(0), "0:00");
  EXPECT_EQ(DurationText(6.2), "0:07");
  EXPECT_EQ(DurationText(65), "1:05");
  EXPECT_EQ(DurationText(3723), "1:02:03");
  EXPECT_EQ(DurationText(-1), "--:--");
  EXPECT_EQ(DurationText(INFINITY), "--:--");
  EXPECT_EQ(DurationText(NAN), "--:--");
}

}  // namespace
}  // namespace uploader::base
