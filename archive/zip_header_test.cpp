#include "archive/zip_header.h"

#include <gtest/gtest.h>

namespace uploader::archive {
namespace {

TEST(DosDateTimeTest, PacksUtcFieldsAndWrapsOutsideTheRange) {
  struct Case {
    int64_t unix;
    uint16_t time;
    uint16_t date;
  } cases[] = {
      // 2021-03-04 05:06:07 UTC: seconds are halved (7 -> 3).
      {1614834367, 5 * 2048 + 6 * 32 + 3, (2021 - 1980) * 512 + 3 * 32 + 4},
      {315532800, 0, 0 * 512 + 1 * 32 + 1},  // 1980-01-01 00:00:00
      // 1970-01-01 00:00:00: (1970-1980)*512 + 32 + 1 = -5087, which wraps to 60449.
      {0, 0, static_cast<uint16_t>(-5087)},
      // 1969-12-31 23:59:59, before the epoch.
      {-1, 23 * 2048 + 59 * 32 + 29, static_cast<uint16_t>((1969 - 1980) * 512 + 12 * 32 + 31)},
      // 2108-01-01: the year wraps past 127.
      {4354819200, 0, static_cast<uint16_t>(128 * 512 + 32 + 1)},
      // 2000-02-29 and 2100-03-01: leap rules of the 400- and 100-year eras.
      {951782400, 0, (2000 - 1980) * 512 + 2 * 32 + 29},
      {4107542400, 0, static_cast<uint16_t>((2100 - 1980) * 512 + 3 * 32 + 1)},
      // Years far beyond the range of gmtime's int year still wrap by the rule.
      {100000000000000000, 9 * 2048 + 46 * 32 + 20, 0xE126},    // 3168875820-09-06 09:46:40
      {-100000000000000000, 14 * 2048 + 13 * 32 + 10, 0xF69B},  // -3168871881-04-27 14:13:20
  };
  for (const Case& c : cases) {
    const DosDateTime dos = ToDosDateTime(c.unix);
    EXPECT_EQ(dos.time, c.time) << c.unix;
    EXPECT_EQ(dos.date, c.date) << c.unix;
  }
}

TEST(Utf8FlagTest, MarksValidNamesWithCharactersOutsidePlainAscii) {
  struct Case {
    const char* name;
    bool flag;
  } cases[] = {
      {"plain/name-1.txt", false},
      {"{}|_!", false},
      {"\xe4\xb8\xad\xe6\x96\x87.txt", true},  // Chinese
      {"a~b", true},                           // U+007E
      {"back\\slash", true},                   // U+005C
      {"del\x7f", true},                       // U+007F
      {"tab\tname", true},                     // below U+0020
      {"\xef\xbf\xbd", true},                  // U+FFFD written out is valid
      {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF
      {"bad\xff", false},                      // invalid byte
      {"\xc3", false},                         // cut short
      {"\xc0\xaf", false},                     // overlong "/"
      {"\xed\xa0\x80", false},                 // encoded surrogate U+D800
      {"\xf4\x90\x80\x80", false},             // above U+10FFFF
      {"~\xff", false},                        // needs it, but invalid
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsUtf8Flag(c.name), c.flag) << c.name;
}

TEST(ExternalAttributesTest, CarriesModeTypeAndDosBits) {
  struct Case {
    uint32_t mode;
    uint32_t attributes;
  } cases[] = {
      {0x8000 | 0644, 0x81A40000}, {0x4000 | 0755, 0x41ED0010},  {0x8000 | 0444, 0x81240001},
      {0x4000 | 0555, 0x416D0011}, {0x8000 | 04755, 0x89ED0000}, {0x4000 | 01777, 0x43FF0010},
  };
  for (const Case& c : cases) EXPECT_EQ(ExternalAttributes(c.mode), c.attributes) << c.mode;
}

TEST(ExtendedTimestampTest, HoldsTheLowThirtyTwoBits) {
  EXPECT_EQ(ExtendedTimestampField(0x1'2345'6789),
            std::string("UT\x05\x00\x01\x89\x67\x45\x23", 9));
  EXPECT_EQ(ExtendedTimestampField(-1), std::string("UT\x05\x00\x01\xff\xff\xff\xff", 9));
}

}  // namespace
}  // namespace uploader::archive
