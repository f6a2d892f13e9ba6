#include "base/text.h"

#include <gtest/gtest.h>

namespace uploader::base {
namespace {

TEST(TextTest, TrimSpaceAndLowerCase) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\rkey value \r\n"), "key value");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xa0x\xa0"), "\xa0x\xa0");  // no byte beyond ASCII is a space
  EXPECT_EQ(LowerCase("Content-TYPE: É"), "content-type: É");
  EXPECT_EQ(LowerCase("\xc3\x89"), "\xc3\x89");
}

}  // namespace
}  // namespace uploader::base
