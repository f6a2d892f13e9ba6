#include "json/case_fold.h"

#include <gtest/gtest.h>

namespace uploader::json {
namespace {

TEST(CaseFoldTest, FoldsSimpleMappingsOnly) {
  const struct {
    char32_t rune;
    char32_t folded;
  } cases[] = {
      {U'A', U'a'},     {U'z', U'z'},     {U'0', U'0'},       {0x212A, U'k'},  // KELVIN SIGN
      {0x017F, U's'},                                                          // LONG S
      {0x00C9, 0x00E9}, {0x1E9E, 0x00DF},                                      // status S
      {0x00DF, 0x00DF},  // full folding only (ss): unchanged
      {0x0130, 0x0130},  // Turkic I with dot: status T/F only
      {0x03A3, 0x03C3}, {0x03C2, 0x03C3}, {0x10400, 0x10428}, {0xFFFD, 0xFFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleFold(c.rune), c.folded) << static_cast<unsigned>(c.rune);
  }
}

TEST(CaseFoldTest, ComparesTextsAfterFolding) {
  EXPECT_TRUE(EqualFold("InstCount", "instcount"));
  EXPECT_TRUE(EqualFold("Key",
                        "\xe2\x84\xaa"
                        "EY"));
  EXPECT_TRUE(EqualFold("Size", "\xc5\xbfIZE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Key", "Keys"));
  EXPECT_FALSE(EqualFold("Key", "Kez"));
  EXPECT_FALSE(EqualFold("Strasse",
                         "Stra\xc3\x9f"
                         "e"));
}

}  // namespace
}  // namespace uploader::json
