#include "obs/http_date.h"

#include <gtest/gtest.h>

namespace uploader::obs {
namespace {

TEST(HttpDateTest, Rfc1123InGmt) {
  struct Case {
    std::time_t when;
    const char* text;
  } cases[] = {
      {1709626150, "Tue, 05 Mar 2024 08:09:10 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {1798761600, "Fri, 01 Jan 2027 00:00:00 GMT"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpDate(c.when), c.text);
}

}  // namespace
}  // namespace uploader::obs
