#include "obs/endpoint.h"

#include <optional>
#include <vector>

#include "base/decimal.h"
#include "obs/messages.h"
#include "obs/text.h"

namespace uploader::obs {
namespace {

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The decimal number `text` when it is one of at most `limit`.
std::optional<int> DecimalUpTo(std::string_view text, int limit) {
  if (!IsAllDigits(text) || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value > limit) return std::nullopt;
  return value;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// True when `host` is four decimal numbers from 0 to 255 joined by dots.
bool IsIPv4Address(std::string_view host) {
  std::vector<std::string_view> parts = Split(host, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.size() > 3 || !DecimalUpTo(part, 255)) return false;
  }
  return true;
}

}  // namespace

std::string PortSuffix(const Endpoint& endpoint) {
  // Not ":" + text: GCC 12 at -O3 warns falsely (-Wrestrict, its bug 105651) on the
  // inlined concatenation of a literal and a std::string.
  std::string suffix = std::to_string(endpoint.port);
  suffix.insert(suffix.begin(), ':');
  return suffix;
}

base::Result<Endpoint> PrepareEndpoint(std::string_view setting) {
  std::string_view rest = TrimSpace(setting);
  if (rest.empty()) return base::Error(std::string(messages::kEndpointNotSet));
  // A query after the host means nothing to the client; one at the very start is kept,
  // as it cannot be told from a host.
  if (size_t query = rest.find('?'); query != std::string_view::npos && query > 0) {
    rest = rest.substr(0, query);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  Endpoint endpoint;
  if (StartsWith(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (StartsWith(rest, "http://")) {
    rest.remove_prefix(7);
    endpoint.scheme = "http";
    endpoint.port = 80;
  }

  std::vector<std::string_view> pieces = Split(rest, ':');
  if (pieces.size() == 2) {
    endpoint.host = std::string(pieces[0]);
    // Any decimal integer is taken as the port whatever its value: a port that cannot
    // exist fails when the request is sent, rather than requests going quietly to another.
    const base::DecimalInteger port = base::ParseDecimalInteger(pieces[1]);
    if (port.status == base::DecimalInteger::Status::kOk) {
      endpoint.port = port.value;
      endpoint.portGiven = true;
    }
  } else {
    endpoint.host = std::string(rest);
  }
  // Nothing to connect to (a setting of only slashes or only a scheme, say).
  if (endpoint.host.empty()) return base::Error(std::string(messages::kEndpointNotSet));
  endpoint.pathStyle = IsIPv4Address(endpoint.host);
  return endpoint;
}

}  // namespace uploader::obs
