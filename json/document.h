// The JSON document model: any JSON value, parsed from a whole document.
//
// This serves documents that are read for a few values by key ("package.json", the
// storage service's JSON error bodies). Configuration records are decoded straight from
// the token stream instead (json/record.h), and written by json/writer.h.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace uploader::json {

// Any JSON value of a parsed document. Values are move-only, and destroying one takes no
// native stack in proportion to its nesting depth.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value Null() { return Value(); }
  static Value Bool(bool value);
  static Value Number(double value);
  static Value String(std::string value);
  static Value Array();
  static Value Object();

  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  Kind kind() const { return kind_; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsObject() const { return kind_ == Kind::kObject; }
  // The decoded text of a string value; empty for every other kind.
  const std::string& AsString() const { return string_; }
  // The value of a number; 0 for every other kind.
  double AsNumber() const { return number_; }
  // The value of a boolean; false for every other kind.
  bool AsBool() const { return bool_; }
  // The elements of an array value in order; empty for every other kind.
  const std::vector<Value>& elements() const { return elements_; }
  // The members of an object value in document order, repeated keys included; empty for
  // every other kind.
  const std::vector<Member>& members() const { return members_; }
  // The member of an object value whose key is exactly `key` (the last one when the key
  // is repeated); nullptr when there is none or this is not an object.
  const Value* Find(std::string_view key) const;

  // Appends `element` to an array value.
  Value& Append(Value element);
  // Appends the member `key`: `member` to an object value.
  Value& Add(std::string key, Value member);

 private:
  // Moves every child value into `out`, leaving this value without children.
  void MoveChildrenTo(std::vector<Value>& out);

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

// Parses `text` as exactly one JSON value surrounded by optional whitespace (space, tab,
// carriage return, line feed). Every number must fit a double. Fails with the reader's
// one-line error text when the text is not such a document.
base::Result<Value> ParseDocument(std::string_view text);

// What ScanDocument tells of a document: the kind of its top-level value and, when that
// is an object, its last member of a given key.
struct DocumentScan {
  Value::Kind kind = Value::Kind::kNull;
  bool memberFound = false;
  Value::Kind memberKind = Value::Kind::kNull;
  // The member's decoded text when it is a string.
  std::string memberText;
};

// Checks `text` exactly as ParseDocument does (the same failures with the same texts)
// without building the document, so that memory stays within a small multiple of the
// text's size, and reports the top-level member named exactly `key` (the last one when
// it is repeated).
base::Result<DocumentScan> ScanDocument(std::string_view text, std::string_view key);

}  // namespace uploader::json
