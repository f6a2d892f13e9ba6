// The JSON reader and writer of the release files.
//
// (Interface placeholder: the full reader and writer are being built. What stays:
// ParseDocument and the Value accessors below, used by the storage client for JSON
// error bodies.)
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace uploader::utils::json {

// Any JSON value of a parsed document.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsObject() const { return kind_ == Kind::kObject; }
  // The decoded text of a string value; empty for every other kind.
  const std::string& AsString() const { return string_; }
  // The member of an object value whose key is exactly `key` (the last one when the key
  // is repeated); nullptr when there is none or this is not an object.
  const Value* Find(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  std::string string_;
  std::vector<std::pair<std::string, Value>> members_;
};

// Parses `text` as exactly one JSON value surrounded by optional whitespace. Fails with
// the reader's error text when it is not.
Result<Value> ParseDocument(std::string_view text);

}  // namespace uploader::utils::json
