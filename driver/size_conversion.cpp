#include "driver/size_conversion.h"

#include <string>

#include "base/decimal.h"
#include "base/quote.h"
#include "driver/messages.h"

namespace uploader::driver {
namespace {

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
  return base::Error(std::string(messages::kSizeConversion) + ": parsing " + base::QuoteText(text) +
                     ": " + std::string(reason));
}

}  // namespace

SizeConversion ConvertSizeText(std::string_view size) {
  const std::string text = RemoveAll(size, "MB");
  const base::DecimalInteger number = base::ParseDecimalInteger(text);
  switch (number.status) {
    case base::DecimalInteger::Status::kOk:
      return {number.value, base::Error()};
    case base::DecimalInteger::Status::kInvalidSyntax:
      return {number.value, ConversionError(text, messages::kInvalidSyntax)};
    case base::DecimalInteger::Status::kOutOfRange:
      break;
  }
  return {number.value, ConversionError(text, messages::kOutOfRange)};
}

}  // namespace uploader::driver
