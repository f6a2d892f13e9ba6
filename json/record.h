// Decoding the first JSON value of a stream into a record, field by field.
//
// A record is described by a RecordFields table that binds each JSON key to a field of
// the record: text, integer, list of text, or a nested section with a table of its own.
// The rules are those of the configuration files:
//   - the value must be an object, or null (which leaves every field as it is);
//   - a key matches the field of exactly its name, or failing that the field whose name
//     equals it under Unicode simple case folding; keys that match nothing are skipped
//     with their (well-formed) values;
//   - members apply in document order, so the last one for a field wins; a list given
//     again replaces the earlier one whole, a section given again is merged;
//   - null leaves a text, integer or section unchanged and makes a list absent;
//   - a text takes only a string, an integer only a whole decimal number in the signed
//     64-bit range, a list only an array of strings (a null element is an empty text), a
//     section only an object; anything else fails the whole decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/reader.h"

namespace uploader::json {

// The fields of one record, each bound to its storage by reference. The table must not
// outlive the record it refers to. Its calls have the shape of RecordWriter's
// (writer.h), so that one field list of a record can drive both its reading and its
// writing.
class RecordFields {
 public:
  using TextList = std::optional<std::vector<std::string>>;

  // Each binds the field `name` to `target` and returns the table, for chaining. A
  // section's fields are bound by a table of their own.
  RecordFields& Text(std::string_view name, std::string& target);
  RecordFields& Integer(std::string_view name, std::int64_t& target);
  RecordFields& List(std::string_view name, TextList& target);
  RecordFields& Section(std::string_view name, RecordFields section);

  enum class Kind { kText, kInteger, kList, kSection };
  struct Field {
    std::string_view name;
    Kind kind;
    void* target;                           // the bound storage, by kind
    std::shared_ptr<RecordFields> section;  // the nested table of a section
  };

  // The field that `key` lands on (exact name first, then by case folding); nullptr when
  // there is none.
  const Field* Match(std::string_view key) const;

 private:
  std::vector<Field> fields_;
};

// Reads the first JSON value from `reader` into the fields of `fields`. Reading stops at
// the end of that value. Fails with a one-line reason on a syntax error, the end of input
// inside the value, a failed read, or a value of the wrong kind; the fields may then be
// partly filled.
base::Error DecodeRecord(Reader& reader, const RecordFields& fields);

}  // namespace uploader::json
