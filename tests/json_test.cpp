#include "utils/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json_reader.h"
#include "utils/json_record.h"
#include "utils/json_writer.h"

namespace uploader::utils::json {
namespace {

using TextList = RecordFields::TextList;

// Serves a text in chunks of a fixed size, and fails the test when asked for a byte
// past the end: the record reader must never look beyond the first value.
class ChunkedSource : public ByteSource {
 public:
  ChunkedSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}

  Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    if (text_.empty()) {
      readPastEnd_ = true;
      return std::size_t{0};
    }
    const std::size_t count = std::min({capacity, chunk_, text_.size()});
    text_.copy(buffer, count);
    text_.remove_prefix(count);
    return count;
  }

  bool readPastEnd() const { return readPastEnd_; }

 private:
  std::string_view text_;
  std::size_t chunk_;
  bool readPastEnd_ = false;
};

// A record with one field of every kind, and a section.
struct TestRecord {
  std::string Key;
  std::string Size;
  std::int64_t Count = 0;
  TextList Tags;
  struct {
    std::string Dest;
    TextList Files;
  } Sec;

  RecordFields Fields() {
    RecordFields section;
    section.Text("Dest", &Sec.Dest).List("Files", &Sec.Files);
    RecordFields fields;
    fields.Text("Key", &Key)
        .Text("Size", &Size)
        .Integer("Count", &Count)
        .List("Tags", &Tags)
        .Section("Sec", std::move(section));
    return fields;
  }
};

std::string ListText(const TextList& list) {
  if (!list) return "null";
  std::string text = "[";
  for (std::size_t i = 0; i < list->size(); ++i) text += (i ? "," : "") + (*list)[i];
  return text + "]";
}

// The record as one comparable line; only the fields that are set are shown.
std::string Describe(const TestRecord& record) {
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (!record.Key.empty()) add("Key=" + record.Key);
  if (!record.Size.empty()) add("Size=" + record.Size);
  if (record.Count != 0) add("Count=" + std::to_string(record.Count));
  if (record.Tags) add("Tags=" + ListText(record.Tags));
  if (!record.Sec.Dest.empty()) add("Sec.Dest=" + record.Sec.Dest);
  if (record.Sec.Files) add("Sec.Files=" + ListText(record.Sec.Files));
  return text;
}

constexpr const char* kFails = "<fails>";

// Decodes `input` as the record reader does, from memory and through a source that
// hands out `chunk` bytes at a time, and checks that both agree.
std::string DecodeBothWays(const std::string& input, std::size_t chunk) {
  TestRecord inMemory;
  Reader memoryReader(input);
  const bool memoryOk = !DecodeRecord(memoryReader, inMemory.Fields());

  TestRecord streamed;
  ChunkedSource source(input, chunk);
  Reader streamReader(source);
  const bool streamOk = !DecodeRecord(streamReader, streamed.Fields());
  EXPECT_EQ(memoryOk, streamOk) << input;
  if (streamOk) {
    EXPECT_FALSE(source.readPastEnd()) << input;
  }
  if (!memoryOk) return kFails;
  EXPECT_EQ(Describe(inMemory), Describe(streamed)) << input;
  return Describe(inMemory);
}

struct DecodeCase {
  std::string input;
  std::string expected;  // Describe() of the record, or kFails
};

void CheckDecodeCases(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kBufferSize}) {
      EXPECT_EQ(DecodeBothWays(c.input, chunk), c.expected) << c.input << " chunk " << chunk;
    }
  }
}

TEST(RecordDecodeTest, ReadsOnlyTheFirstValueOfAnObjectOrNull) {
  CheckDecodeCases({
      {"null", ""},
      {"null garbage {", ""},
      {"nullx", ""},
      {" \t\r\n{\"Key\":\"a\"}", "Key=a"},
      {"{\"Key\":\"a\"} {\"Key\":\"b\"}", "Key=a"},
      {"{\"Key\":\"a\"}\xff\xfe not json", "Key=a"},
      {"{}", ""},
      {"", kFails},
      {" \n\t ", kFails},
      {"{\"Key\":\"a\"", kFails},
      {"{\"Key\":\"a\",", kFails},
      {"nul", kFails},
      {"\xef\xbb\xbf{}", kFails},
      {"[]", kFails},
      {"\"text\"", kFails},
      {"12", kFails},
      {"true", kFails},
      {"{,}", kFails},
      {"{\"Key\":\"a\",}", kFails},
      {"{\"Key\" \"a\"}", kFails},
      {"{'Key':\"a\"}", kFails},
  });
}

TEST(RecordDecodeTest, MatchesKeysExactlyThenBySimpleCaseFolding) {
  CheckDecodeCases({
      {"{\"key\":\"a\",\"SIZE\":\"1\"}", "Key=a Size=1"},
      {"{\"kEy\":\"a\"}", "Key=a"},
      {"{\"\\u212aey\":\"kelvin\"}", "Key=kelvin"},  // KELVIN SIGN folds to k
      {"{\"\xe2\x84\xaa"
       "EY\":\"kelvin\"}",
       "Key=kelvin"},
      {"{\"\\u017fize\":\"long s\"}", "Size=long s"},  // LATIN SMALL LETTER LONG S folds to s
      {"{\"Ke\":\"a\",\"Keys\":\"b\",\"K ey\":\"c\"}", ""},
      {"{\"Key\":\"a\",\"key\":\"b\"}", "Key=b"},
      {"{\"key\":\"b\",\"Key\":\"a\"}", "Key=a"},
      {"{\"sec\":{\"DEST\":\"d\"}}", "Sec.Dest=d"},
  });
}

TEST(RecordDecodeTest, AppliesMembersInOrderWithNullAndRepeatRules) {
  CheckDecodeCases({
      {"{\"Key\":null}", ""},
      {"{\"Key\":\"a\",\"Key\":null}", "Key=a"},
      {"{\"Count\":5,\"Count\":null}", "Count=5"},
      {"{\"Tags\":[]}", "Tags=[]"},
      {"{\"Tags\":[\"a\",null,\"b\"]}", "Tags=[a,,b]"},
      {"{\"Tags\":[\"a\"],\"Tags\":null}", ""},
      {"{\"Tags\":[\"a\",\"b\"],\"Tags\":[\"c\"]}", "Tags=[c]"},
      {"{\"Tags\":[\"a\",\"b\"],\"Tags\":[null]}", "Tags=[]"},
      {"{\"Sec\":{\"Dest\":\"d\"},\"Sec\":{\"Files\":[\"f\"]}}", "Sec.Dest=d Sec.Files=[f]"},
      {"{\"Sec\":{\"Dest\":\"d\"},\"Sec\":{\"Dest\":\"e\"}}", "Sec.Dest=e"},
      {"{\"Sec\":{\"Dest\":\"d\"},\"Sec\":null}", "Sec.Dest=d"},
      {"{\"Sec\":{\"Dest\":\"d\",\"Other\":[1]}}", "Sec.Dest=d"},
  });
}

TEST(RecordDecodeTest, FailsOnAValueOfTheWrongKind) {
  CheckDecodeCases({
      {"{\"Count\":12}", "Count=12"},
      {"{\"Count\":-0}", ""},
      {"{\"Count\":-9223372036854775808}", "Count=-9223372036854775808"},
      {"{\"Count\":9223372036854775807}", "Count=9223372036854775807"},
      {"{\"Count\":9223372036854775808}", kFails},
      {"{\"Count\":-9223372036854775809}", kFails},
      {"{\"Count\":12.0}", kFails},
      {"{\"Count\":1e1}", kFails},
      {"{\"Count\":\"12\"}", kFails},
      {"{\"Count\":true}", kFails},
      {"{\"Count\":012}", kFails},
      {"{\"Key\":1}", kFails},
      {"{\"Key\":[\"a\"]}", kFails},
      {"{\"Key\":{}}", kFails},
      {"{\"Key\":false}", kFails},
      {"{\"Tags\":\"a\"}", kFails},
      {"{\"Tags\":{}}", kFails},
      {"{\"Tags\":[1]}", kFails},
      {"{\"Tags\":[[\"a\"]]}", kFails},
      {"{\"Tags\":[\"a\",true]}", kFails},
      {"{\"Sec\":\"x\"}", kFails},
      {"{\"Sec\":[]}", kFails},
      {"{\"Sec\":{\"Dest\":5}}", kFails},
  });
}

TEST(RecordDecodeTest, SkipsUnknownMembersButNotMalformedOnes) {
  CheckDecodeCases({
      {"{\"Other\":{\"a\":[1,-2.5e3,{\"b\":null}],\"c\":true},\"Key\":\"k\"}", "Key=k"},
      {"{\"Other\":\"x\",\"Other\":[],\"Key\":\"k\"}", "Key=k"},
      {"{\"Other\":[1,],\"Key\":\"k\"}", kFails},
      {"{\"Other\":tru,\"Key\":\"k\"}", kFails},
      {"{\"Other\":01,\"Key\":\"k\"}", kFails},
      {"{\"Other\":-,\"Key\":\"k\"}", kFails},
      {"{\"Other\":1.,\"Key\":\"k\"}", kFails},
      {"{\"Other\":1e,\"Key\":\"k\"}", kFails},
      {"{\"Other\":{\"a\"},\"Key\":\"k\"}", kFails},
      {"{\"Other\":[}", kFails},
  });
}

TEST(RecordDecodeTest, DecodesStrings) {
  CheckDecodeCases({
      {"{\"Key\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", "Key=\"\\/\b\f\n\r\t"},
      {"{\"Key\":\"a\\u0000b\"}", std::string("Key=a\0b", 7)},
      {"{\"Key\":\"\\u00e9\\u4E2D\"}", "Key=\xc3\xa9\xe4\xb8\xad"},
      {"{\"Key\":\"\\ud83d\\ude00\"}", "Key=\xf0\x9f\x98\x80"},
      {"{\"Key\":\"\\ud800\"}", "Key=\xef\xbf\xbd"},
      {"{\"Key\":\"\\ude00\\ud83d\"}", "Key=\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"Key\":\"\\ud800\\ud83d\\ude00\"}", "Key=\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"{\"Key\":\"\\ud800x\"}", "Key=\xef\xbf\xbdx"},
      {"{\"Key\":\"\\ud800\\n\"}", "Key=\xef\xbf\xbd\n"},
      {"{\"Key\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}", "Key=\xe4\xb8\xad\xf0\x9f\x98\x80"},
      {"{\"Key\":\"\xff\"}", "Key=\xef\xbf\xbd"},
      {"{\"Key\":\"\xe2\x82\"}", "Key=\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"Key\":\"\xed\xa0\x80\"}", "Key=\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"Key\":\"\xc0\x80\"}", "Key=\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"Key\":\"\x7f\"}", "Key=\x7f"},
      {"{\"Key\":\"a\tb\"}", kFails},
      {"{\"Key\":\"a\nb\"}", kFails},
      {"{\"Key\":\"\x1f\"}", kFails},
      {"{\"Key\":\"\\x\"}", kFails},
      {"{\"Key\":\"\\u12g4\"}", kFails},
      {"{\"Key\":\"\\u12\"}", kFails},
      {"{\"Key\":\"\\", kFails},
  });
}

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RecordDecodeTest, AllowsNestingOfTenThousandLevels) {
  // The record object itself is the first level.
  CheckDecodeCases({
      {"{\"Other\":" + Nested(kMaxDepth - 1) + ",\"Key\":\"k\"}", "Key=k"},
      {"{\"Other\":" + Nested(kMaxDepth) + ",\"Key\":\"k\"}", kFails},
  });
}

TEST(RecordDecodeTest, StopsAtTheEndOfAValueLongerThanTheBuffer) {
  const std::string tags(3 * kBufferSize, 't');
  const std::string input = "{\"Other\":\"" + std::string(5000, 'x') + "\",\"Tags\":[\"" + tags +
                            "\"]}" + std::string(kBufferSize, '!');
  CheckDecodeCases({{input, "Tags=[" + tags + "]"}});
}

struct ErrorCase {
  std::string input;
  std::string error;
};

TEST(ParseDocumentTest, ReportsOneLineErrors) {
  const ErrorCase cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"\xef\xbb\xbf{}", "invalid character '\\xef' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u00zz\"", "invalid character 'z' in \\u hexadecimal character escape"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"[1e400]", "number 1e400 is out of range"},
      {"{\"a\":{\"b\":-1e400}}", "number -1e400 is out of range"},
      {Nested(kMaxDepth + 1), "exceeded max depth of nested objects and arrays"},
  };
  for (const ErrorCase& c : cases) {
    Result<Value> document = ParseDocument(c.input);
    ASSERT_FALSE(document.ok()) << c.input;
    EXPECT_EQ(document.error().text(), c.error) << c.input;
  }
}

TEST(ParseDocumentTest, ParsesWholeDocumentsOfAnyKind) {
  Result<Value> document = ParseDocument(
      " \t\r\n{\"version\":\"1\",\"n\":[1.5e308,1e-400,-0,true,false,null],"
      "\"o\":{\"version\":\"inner\"},\"version\":\"2\",\"\\u0076ersion\":\"3\"} \n");
  ASSERT_TRUE(document.ok()) << document.error().text();
  const Value& root = document.value();
  ASSERT_TRUE(root.IsObject());
  ASSERT_NE(root.Find("version"), nullptr);
  EXPECT_EQ(root.Find("version")->AsString(), "3");  // escapes decoded, last one wins
  EXPECT_EQ(root.Find("Version"), nullptr);
  EXPECT_EQ(root.members().size(), 5u);
  const std::vector<Value>& numbers = root.Find("n")->elements();
  ASSERT_EQ(numbers.size(), 6u);
  EXPECT_EQ(numbers[0].AsNumber(), 1.5e308);
  EXPECT_EQ(numbers[1].AsNumber(), 0.0);
  EXPECT_TRUE(numbers[3].AsBool());
  EXPECT_EQ(numbers[5].kind(), Value::Kind::kNull);
  EXPECT_EQ(root.Find("o")->Find("version")->AsString(), "inner");

  for (const char* scalar : {"null", "\"s\"", "12", "[]", "true"}) {
    EXPECT_TRUE(ParseDocument(scalar).ok()) << scalar;
  }
}

TEST(ParseDocumentTest, BuildsAndDestroysTenThousandLevels) {
  std::string deepObjects;
  for (std::size_t i = 0; i < kMaxDepth; ++i) deepObjects += "{\"a\":";
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // GCC 12 at -O3 inlines std::string's _M_replace into "literal" + std::string and
  // reports a -Wrestrict overlap on its branch for a source inside the string itself,
  // which a literal never is: a false positive of the compiler (GCC bug 105651).
  deepObjects += "1" + std::string(kMaxDepth, '}');
#pragma GCC diagnostic pop
  for (const std::string& input : {Nested(kMaxDepth), deepObjects}) {
    Result<Value> document = ParseDocument(input);
    ASSERT_TRUE(document.ok()) << document.error().text();
    const Value* innermost = &document.value();
    std::size_t depth = 0;
    while (innermost->kind() == Value::Kind::kArray || innermost->IsObject()) {
      ++depth;
      if (innermost->IsObject()) {
        innermost = innermost->Find("a");
      } else if (!innermost->elements().empty()) {
        innermost = &innermost->elements()[0];
      } else {
        break;
      }
    }
    EXPECT_EQ(depth, kMaxDepth);
  }
}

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
    Result<Value> back = ParseDocument(quoted);
    ASSERT_TRUE(back.ok()) << quoted;
    EXPECT_EQ(back.value().AsString(), c.readBack);
  }
}

}  // namespace
}  // namespace uploader::utils::json
