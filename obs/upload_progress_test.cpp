#include "obs/upload_progress.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(UploadProgressTest, BytesRateAndTimeLeft) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  EXPECT_EQ(UploadProgress::Text(0, 100 * kMiB, 0),
            "uploading 0.0 of 100.0 MiB, --.- MiB/s, --:-- left");
  EXPECT_EQ(UploadProgress::Text(10 * kMiB, 100 * kMiB, 0.2),
            "uploading 10.0 of 100.0 MiB, --.- MiB/s, --:-- left");
  EXPECT_EQ(UploadProgress::Text(10 * kMiB, 100 * kMiB, 2),
            "uploading 10.0 of 100.0 MiB, 5.0 MiB/s, 0:18 left");
  EXPECT_EQ(UploadProgress::Text(100 * kMiB, 100 * kMiB, 4),
            "uploading 100.0 of 100.0 MiB, 25.0 MiB/s, 0:00 left");
}

}  // namespace
}  // namespace uploader::obs
