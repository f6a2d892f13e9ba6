#include "json/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/decode_cases.h"
#include "json/reader.h"

namespace uploader::json {
namespace {

using test_cases::Nested;

struct ErrorCase {
  std::string input;
  std::string error;
};

// Texts that are not one JSON document, with the one-line error of each.
std::vector<ErrorCase> ErrorCases() {
  return {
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
}

TEST(ParseDocumentTest, ReportsOneLineErrors) {
  for (const ErrorCase& c : ErrorCases()) {
    base::Result<Value> document = ParseDocument(c.input);
    ASSERT_FALSE(document.ok()) << c.input;
    EXPECT_EQ(document.error().text(), c.error) << c.input;
  }
}

TEST(ParseDocumentTest, ParsesWholeDocumentsOfAnyKind) {
  base::Result<Value> document = ParseDocument(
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
  deepObjects += '1';
  deepObjects.append(kMaxDepth, '}');
  for (const std::string& input : {Nested(kMaxDepth), deepObjects}) {
    base::Result<Value> document = ParseDocument(input);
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

TEST(ScanDocumentTest, FailsAsParseDocumentDoes) {
  for (const ErrorCase& c : ErrorCases()) {
    base::Result<DocumentScan> scan = ScanDocument(c.input, "version");
    ASSERT_FALSE(scan.ok()) << c.input;
    EXPECT_EQ(scan.error().text(), c.error) << c.input;
  }
}

TEST(ScanDocumentTest, FindsTheLastTopLevelMemberOfTheKey) {
  using Kind = Value::Kind;
  const struct {
    std::string input;
    Kind kind;
    bool found;
    Kind memberKind;
    std::string text;
  } cases[] = {
      {" {\"version\":\"1\",\"n\":[1.5e308,1e-400],\"o\":{\"version\":\"inner\"},"
       "\"version\":\"2\",\"\\u0076ersion\":\"3\"} \n",
       Kind::kObject, true, Kind::kString, "3"},
      {"{\"version\":\"1\",\"version\":2}", Kind::kObject, true, Kind::kNumber, ""},
      {"{\"version\":{\"version\":\"x\"},\"a\":[{\"version\":\"y\"}]}", Kind::kObject, true,
       Kind::kObject, ""},
      {"{\"a\":[\"version\",{\"version\":\"y\"}]}", Kind::kObject, false, Kind::kNull, ""},
      {"{\"Version\":\"1\"}", Kind::kObject, false, Kind::kNull, ""},
      {"{\"version\":null}", Kind::kObject, true, Kind::kNull, ""},
      {"[{\"version\":\"1\"}]", Kind::kArray, false, Kind::kNull, ""},
      {"null", Kind::kNull, false, Kind::kNull, ""},
      {"\"version\"", Kind::kString, false, Kind::kNull, ""},
  };
  for (const auto& c : cases) {
    base::Result<DocumentScan> scan = ScanDocument(c.input, "version");
    ASSERT_TRUE(scan.ok()) << c.input << ": " << scan.error().text();
    EXPECT_EQ(scan.value().kind, c.kind) << c.input;
    EXPECT_EQ(scan.value().memberFound, c.found) << c.input;
    EXPECT_EQ(scan.value().memberKind, c.memberKind) << c.input;
    EXPECT_EQ(scan.value().memberText, c.text) << c.input;
  }
}

}  // namespace
}  // namespace uploader::json
