#include "obs/part_settings.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(PartSettingsTest, ThresholdsInBytesAndBinaryUnits) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"", kDefaultMultipartThreshold},
      {"0", 0},
      {"1048576", 1048576},
      {"256MiB", 256ULL << 20},
      {"1GiB", 1ULL << 30},
      {"64KiB", 64ULL << 10},
      {"5GiB", kMaxSinglePut},
      {"5368709120", kMaxSinglePut},
      {"off", kMaxSinglePut},
  };
  for (const Case& c : cases) {
    base::Result<PartSettings> settings = ParsePartSettings(c.text, "");
    ASSERT_TRUE(settings.ok()) << c.text << ": " << settings.error().text();
    EXPECT_EQ(settings.value().threshold, c.bytes) << c.text;
    EXPECT_EQ(settings.value().concurrency, kDefaultUploadConcurrency);
  }
}

TEST(PartSettingsTest, RefusedThresholds) {
  const char* cases[] = {"MiB",
                         "-1",
                         "+5",
                         " 1",
                         "1 ",
                         "1.5MiB",
                         "200MB",
                         "1mib",
                         "1GIB",
                         "Off",
                         "1TiB",
                         "5368709121",
                         "99999999999999999999999",
                         "6GiB",
                         "0x10",
                         "1iB"};
  for (const char* text : cases) {
    base::Result<PartSettings> settings = ParsePartSettings(text, "");
    ASSERT_FALSE(settings.ok()) << text;
    EXPECT_EQ(settings.error().text().rfind(
                  std::string("invalid OBS_MULTIPART_THRESHOLD \"") + text + "\": ", 0),
              0u)
        << settings.error().text();
  }
}

TEST(PartSettingsTest, Concurrency) {
  EXPECT_EQ(ParsePartSettings("", "1").value().concurrency, 1);
  EXPECT_EQ(ParsePartSettings("", "64").value().concurrency, 64);
  for (const char* text : {"0", "65", "-1", "4 ", "four", "1e3", "99999999999999999999999"}) {
    base::Result<PartSettings> settings = ParsePartSettings("", text);
    ASSERT_FALSE(settings.ok()) << text;
    EXPECT_EQ(settings.error().text(), std::string("invalid OBS_UPLOAD_CONCURRENCY \"") + text +
                                           "\": want a number of parts from 1 to 64");
  }
}

}  // namespace
}  // namespace uploader::obs
