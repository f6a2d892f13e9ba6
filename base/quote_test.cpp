#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace uploader::base {
namespace {

TEST(QuoteTextTest, Table) {
  struct Case {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      // The quotes and the backslash, so that the quoted text ends where it seems to.
      {"\"a\\b\"", R"("\"a\\b\"")"},
      {"\"q\"\\", R"("\"q\"\\")"},
      // Controls get their short escape where there is one, else \xHH; so does DEL.
      {"a\nb\r\t", R"("a\nb\r\t")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {"1\n\t\x01\x7f", R"("1\n\t\x01\x7f")"},
      {"\x1b[2J", R"("\x1b[2J")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      // Bytes that are not valid UTF-8, one escape each: stray, truncated, overlong, a
      // surrogate's encoding.
      {"\xff-h", R"("\xff-h")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\x80", R"("\x80")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // Printable characters beyond ASCII stand as they are, combining marks included.
      {"十二", R"("十二")"},
      {"--hélp", R"("--hélp")"},
      {"e\u0301", "\"e\u0301\""},
      {"\U0001F600", "\"\U0001F600\""},
      // Separators other than the blank, format characters, private use and unassigned
      // code points are escaped by their code, in four or eight digits.
      {"a\u00a0b\u200b\u2028", R"("a\u00a0b\u200b\u2028")"},
      {"\u2029\ufeff", R"("\u2029\ufeff")"},
      {"\ue000\u0378", R"("\ue000\u0378")"},
      {"\U000E0001\U0001F600", R"("\U000e0001😀")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace uploader::base
