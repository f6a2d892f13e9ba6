// Reading a signed decimal integer: an optional "+" or "-" followed by one or more ASCII
// digits and nothing else, in the signed 64-bit range. Leading zeros are allowed.
#pragma once

#include <cstdint>
#include <string_view>

namespace uploader::base {

struct DecimalInteger {
  enum class Status { kOk, kInvalidSyntax, kOutOfRange };
  // The value; 0 for invalid syntax, the nearest end of the range when out of range.
  std::int64_t value = 0;
  Status status = Status::kOk;
};

// Reads `text`. The digits are taken left to right, so a text whose digits already
// exceed 18446744073709551615 before its first character that is no digit is out of
// range, not invalid.
DecimalInteger ParseDecimalInteger(std::string_view text);

}  // namespace uploader::base
