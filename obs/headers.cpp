#include "obs/headers.h"

#include "base/text.h"

namespace uploader::obs {

std::string CleanHeaderName(std::string_view name) {
  std::string lower = base::LowerCase(name);
  for (std::string_view prefix : {"x-amz-", "x-obs-"}) {
    if (lower.starts_with(prefix)) return lower.substr(prefix.size());
  }
  return lower;
}

HeaderMap HeadersByCleanName(const HeaderList& headers) {
  HeaderMap cleaned;
  for (const auto& [name, value] : headers) cleaned[CleanHeaderName(name)].push_back(value);
  return cleaned;
}

HeaderMap CleanHeaders(const HeaderList& headers) {
  HeaderMap cleaned;
  for (const auto& [name, value] : headers) {
    std::string key = CleanHeaderName(name);
    if (key.starts_with("meta-")) key.erase(0, 5);
    cleaned[key].push_back(value);
  }
  return cleaned;
}

std::string FirstValue(const HeaderMap& headers, const std::string& name) {
  auto found = headers.find(name);
  if (found == headers.end() || found->second.empty()) return "";
  return found->second.front();
}

std::string FirstHeader(const HeaderList& headers, std::string_view lowerName) {
  for (const auto& [name, value] : headers) {
    if (base::LowerCase(name) == lowerName) return value;
  }
  return "";
}

}  // namespace uploader::obs
