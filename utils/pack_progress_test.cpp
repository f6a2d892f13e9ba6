#include "utils/pack_progress.h"

#include <gtest/gtest.h>

namespace uploader::utils {
namespace {

TEST(PackProgressTest, EntriesAndBytesOfTheTotals) {
  EXPECT_EQ(PackProgress::Text(0, 0, 0, 0), "packing 0 of 0 entries, 0.0 of 0.0 MiB");
  EXPECT_EQ(PackProgress::Text(120, 366, 50 * 1024 * 1024 + 100 * 1024, 255ull << 20),
            "packing 120 of 366 entries, 50.1 of 255.0 MiB");
}

}  // namespace
}  // namespace uploader::utils
