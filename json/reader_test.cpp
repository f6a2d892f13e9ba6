#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/decode_cases.h"

namespace uploader::json {
namespace {

using namespace test_cases;  // NOLINT: the shared test helpers

TEST(ReaderTest, DecodesStrings) {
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

TEST(ReaderTest, AllowsNestingOfTenThousandLevels) {
  // The record object itself is the first level.
  CheckDecodeCases({
      {"{\"Other\":" + Nested(kMaxDepth - 1) + ",\"Key\":\"k\"}", "Key=k"},
      {"{\"Other\":" + Nested(kMaxDepth) + ",\"Key\":\"k\"}", kFails},
  });
}

TEST(ReaderTest, StopsAtTheEndOfAValueLongerThanTheBuffer) {
  const std::string tags(3 * kBufferSize, 't');
  const std::string input = "{\"Other\":\"" + std::string(5000, 'x') + "\",\"Tags\":[\"" + tags +
                            "\"]}" + std::string(kBufferSize, '!');
  CheckDecodeCases({{input, "Tags=[" + tags + "]"}});
}

}  // namespace
}  // namespace uploader::json
