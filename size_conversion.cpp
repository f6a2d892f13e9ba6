#include "size_conversion.h"

#include <limits>
#include <string>

#include "quote.h"

namespace uploader {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::string RemoveAll(std::string_view text, std::string_view part) {
  std::string out;
  for (size_t at = 0;;) {
    size_t found = text.find(part, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at));
    at = found + part.size();
  }
}

base::Error ConversionError(std::string_view text, std::string_view reason) {
  return base::Error("ParseInt: parsing " + QuoteText(text) + ": " + std::string(reason));
}

}  // namespace

SizeConversion ConvertSizeText(std::string_view size) {
  const std::string text = RemoveAll(size, "MB");
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {0, ConversionError(text, "invalid syntax")};

  // The digits are read left to right as an unsigned 64-bit value; once that overflows
  // the text is out of range, even if a character that is no digit follows.
  const std::int64_t nearestEnd = negative ? kMin : kMax;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, ConversionError(text, "invalid syntax")};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return {nearestEnd, ConversionError(text, "value out of range")};
    }
    value = value * 10 + digit;
  }
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(kMax) + 1 : kMax;
  if (value > limit) return {nearestEnd, ConversionError(text, "value out of range")};
  if (negative) return {static_cast<std::int64_t>(0 - value), base::Error()};
  return {static_cast<std::int64_t>(value), base::Error()};
}

}  // namespace uploader
