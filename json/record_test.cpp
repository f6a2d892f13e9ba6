#include "json/record.h"

#include <gtest/gtest.h>

#include "json/decode_cases.h"

namespace uploader::json {
namespace {

using namespace test_cases;  // NOLINT: the shared test helpers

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

}  // namespace
}  // namespace uploader::json
