#include "json/writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/document.h"

namespace uploader::json {
namespace {

using TextList = RecordWriter::TextList;

TEST(RecordWriterTest, WritesTheIndentedLayout) {
  const TextList two = std::vector<std::string>{"a", "b"};
  const TextList one = std::vector<std::string>{"only"};
  const TextList empty = std::vector<std::string>{};
  RecordWriter writer;
  writer.Text("Name", "x")
      .List("Absent", std::nullopt)
      .List("Empty", empty)
      .List("Two", two)
      .Integer("Count", -42)
      .List("One", one)
      .Integer("Zero", 0);
  EXPECT_EQ(writer.Finish(),
            "{\n"
            "  \"Name\": \"x\",\n"
            "  \"Absent\": null,\n"
            "  \"Empty\": [],\n"
            "  \"Two\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"Count\": -42,\n"
            "  \"One\": [\n"
            "    \"only\"\n"
            "  ],\n"
            "  \"Zero\": 0\n"
            "}");
  RecordWriter lastList;
  lastList.List("L", one);
  EXPECT_EQ(lastList.Finish(), "{\n  \"L\": [\n    \"only\"\n  ]\n}");
}

TEST(RecordWriterTest, EscapesTexts) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"<a href>&", "\"\\u003ca href\\u003e\\u0026\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {"\b\f", "\"\\u0008\\u000c\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"/\x7f", "\"/\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"中文 é 😀 \xef\xbf\xbd", "\"中文 é 😀 \xef\xbf\xbd\""},
      {"\xff", "\"\\ufffd\""},
      {"a\x80z", "\"a\\ufffdz\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.text);
    EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(RecordWriterTest, WrittenTextsReadBackAsTheirValidUtf8) {
  const struct {
    std::string text;
    std::string readBack;
  } cases[] = {
      {"<&>\"\\/\b\f\n\r\t", "<&>\"\\/\b\f\n\r\t"},
      {std::string("\0\x1f\x7f", 3), std::string("\0\x1f\x7f", 3)},
      {"\xe2\x80\xa8 中文 😀", "\xe2\x80\xa8 中文 😀"},
      {"bad \xff \xe2\x82", "bad \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string quoted;
    AppendQuoted(quoted, c.text);
    base::Result<Value> back = ParseDocument(quoted);
    ASSERT_TRUE(back.ok()) << quoted;
    EXPECT_EQ(back.value().AsString(), c.readBack);
  }
}

}  // namespace
}  // namespace uploader::json
