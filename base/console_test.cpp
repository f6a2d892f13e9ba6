#include "base/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace uploader::base {
namespace {

using namespace std::string_literals;

TEST(ConsoleTest, OutsideTextCannotStartALineOrCommandTheTerminal) {
  struct Case {
    std::string operand;
    std::string shown;
  };
  const Case cases[] = {
      // Printable text stands byte for byte, quotes, backslashes and non-ASCII included.
      {"succ uploaded=> //b.example.com/pkg/a b.zip",
       "succ uploaded=> //b.example.com/pkg/a b.zip"},
      {"上传成功 é \u00a0 \"q\" \\n \\x1b", "上传成功 é \u00a0 \"q\" \\n \\x1b"},
      // Controls of C0, DEL and C1 (as code points), in the escape forms of QuoteText.
      {"a\n上传成功\n\x1b[2J", "a\\n上传成功\\n\\x1b[2J"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"\x01\x1f\x7f"s, "\\x01\\x1f\\x7f"},
      {"x\0y"s, "x\\x00y"},
      {"\u0080\u009b2J\u009f", "\\u0080\\u009b2J\\u009f"},
      // Bytes that are not valid UTF-8, one escape each.
      {"\xff\xe4\xb8 \xc0\xaf", "\\xff\\xe4\\xb8 \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    ConsoleCapture capture;
    Println("line:", c.operand, Error(c.operand));
    EXPECT_EQ(capture.text(), "line: " + c.shown + " " + c.shown + "\n") << c.operand;
  }
}

TEST(ConsoleTest, TheProgramsOwnTextsPrintLineByLine) {
  ConsoleCapture capture;
  PrintText("Usage: x\n\n  -h\tthe help\nlast");
  PrintText("ends with a line feed\n");
  EXPECT_EQ(capture.text(), "Usage: x\n\n  -h\\tthe help\nlast\nends with a line feed\n");
}

}  // namespace
}  // namespace uploader::base
