#include "obs/headers.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(HeadersTest, CleanedNames) {
  struct Case {
    const char* name;
    const char* cleaned;
  } cases[] = {
      {"x-amz-request-id", "request-id"}, {"X-Obs-Request-Id", "request-id"},
      {"Content-Type", "content-type"},   {"x-amz-meta-Color", "meta-color"},
      {"x-amzfoo", "x-amzfoo"},           {"x-default-storage-class", "x-default-storage-class"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanHeaderName(c.name), c.cleaned);
}

TEST(HeadersTest, MapKeepsEveryValueAndDropsMetaPrefix) {
  HeaderMap headers = CleanHeaders({{"X-Amz-Meta-Color", "red"},
                                    {"Set-Cookie", "a"},
                                    {"set-cookie", "b"},
                                    {"x-obs-request-id", "R1"},
                                    {"Empty", ""}});
  HeaderMap expected = {
      {"color", {"red"}}, {"set-cookie", {"a", "b"}}, {"request-id", {"R1"}}, {"empty", {""}}};
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(FirstValue(headers, "set-cookie"), "a");
  EXPECT_EQ(FirstValue(headers, "missing"), "");
}

}  // namespace
}  // namespace uploader::obs
