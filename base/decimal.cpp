#include "base/decimal.h"

#include <limits>

namespace uploader::base {

DecimalInteger ParseDecimalInteger(std::string_view text) {
  using Status = DecimalInteger::Status;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return {0, Status::kInvalidSyntax};

  const std::int64_t nearestEnd = negative ? kMin : kMax;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, Status::kInvalidSyntax};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return {nearestEnd, Status::kOutOfRange};
    }
    value = value * 10 + digit;
  }
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(kMax) + 1 : kMax;
  if (value > limit) return {nearestEnd, Status::kOutOfRange};
  if (negative) return {static_cast<std::int64_t>(0 - value), Status::kOk};
  return {static_cast<std::int64_t>(value), Status::kOk};
}

}  // namespace uploader::base
