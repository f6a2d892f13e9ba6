// Writing a record as indented JSON, in the layout of the written release files:
//
//   {
//     "Text": "value",
//     "Count": 0,
//     "Absent": null,
//     "Empty": [],
//     "List": [
//       "a",
//       "b"
//     ]
//   }
//
// Two spaces of indent per level, one member per line, no trailing whitespace and no
// final line feed. Texts escape '"' and '\\', write \n \r \t as such, every other control
// character and < > & as \u00XX, U+2028 and U+2029 as \u2028 and \u2029, and each byte
// that is not valid UTF-8 as \ufffd; everything else is written as itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uploader::json {

// Builds the text of one record, member by member, in the order of the calls.
class RecordWriter {
 public:
  using TextList = std::optional<std::vector<std::string>>;

  RecordWriter& Text(std::string_view name, std::string_view value);
  RecordWriter& Integer(std::string_view name, std::int64_t value);
  // An absent list is written as null, an empty one as [].
  RecordWriter& List(std::string_view name, const TextList& value);

  // The whole document: the members so far inside braces.
  std::string Finish() const;

 private:
  void BeginMember(std::string_view name);

  std::string members_;
};

// Appends `text` to `out` as a JSON string, quotes included, escaped as described above.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace uploader::json
