#include "obs/endpoint.h"

#include <arpa/inet.h>

#include <optional>
#include <vector>

#include "base/decimal.h"
#include "base/quote.h"
#include "base/text.h"
#include "obs/messages.h"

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

// True when `text` is an IPv6 address as written between the brackets of a URL.
bool IsIPv6Address(std::string_view text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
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
  const std::string_view trimmed = base::TrimSpace(setting);
  std::string_view rest = trimmed;
  if (rest.empty()) return base::Error(std::string(messages::kEndpointNotSet));
  auto invalid = [trimmed](std::string_view reason) {
    return base::Error(std::string(messages::kInvalidEndpoint) + " " + base::QuoteText(trimmed) +
                       ": " + std::string(reason));
  };
  // A query after the host means nothing to the client; one at the very start is kept,
  // as it cannot be told from a host.
  if (size_t query = rest.find('?'); query != std::string_view::npos && query > 0) {
    rest = rest.substr(0, query);
  }

  Endpoint endpoint;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    endpoint.scheme = "http";
    endpoint.port = 80;
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  // Another scheme, a path, a second colon, a stray bracket or a port that is not a number
  // would each send the requests somewhere other than the setting names (a path would be
  // read as part of the port, which would then be dropped), so they are refused when the
  // client is made.
  const size_t slash = rest.find('/');
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos && slash == scheme + 1) {
    return invalid("scheme " + base::QuoteText(rest.substr(0, scheme)) + " is not http or https");
  }
  if (slash != std::string_view::npos) {
    return invalid("path " + base::QuoteText(rest.substr(slash)) + " after the host");
  }
  std::optional<std::string_view> portText;
  bool ipv6 = false;
  if (rest.starts_with("[")) {
    // An IPv6 literal: its colons are its own, the port follows the closing bracket.
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid("unclosed \"[\"");
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return invalid(base::QuoteText(after) + " after \"]\"");
    if (!after.empty()) portText = after.substr(1);
    endpoint.host = std::string(rest.substr(0, close + 1));
    if (!IsIPv6Address(rest.substr(1, close - 1))) {
      return invalid(base::QuoteText(endpoint.host) + " is not an IPv6 address");
    }
    ipv6 = true;
  } else {
    if (rest.find_first_of("[]") != std::string_view::npos) {
      return invalid("\"[\" or \"]\" outside an IPv6 address");
    }
    // "user@host" would send the requests to the host after the "@", with the rest as
    // credentials, and "#" would end the host early.
    if (const size_t at = rest.find_first_of("@#"); at != std::string_view::npos) {
      return invalid(base::QuoteText(rest.substr(at, 1)) + " in the host");
    }
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.find(':', colon + 1) != std::string_view::npos) {
      return invalid("more than one \":\" outside brackets");
    }
    endpoint.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
  }
  if (portText) {
    // Any decimal integer is taken as the port whatever its value: a port that cannot
    // exist fails when the request is sent, rather than requests going quietly to another.
    const base::DecimalInteger port = base::ParseDecimalInteger(*portText);
    if (port.status == base::DecimalInteger::Status::kInvalidSyntax) {
      return invalid("port " + base::QuoteText(*portText) + " is not a number");
    }
    if (port.status == base::DecimalInteger::Status::kOutOfRange) {
      return invalid("port " + base::QuoteText(*portText) + " is out of range");
    }
    endpoint.port = port.value;
    endpoint.portGiven = true;
  }
  // Nothing to connect to (a setting of only slashes or only a scheme, say).
  if (endpoint.host.empty()) return base::Error(std::string(messages::kEndpointNotSet));
  endpoint.pathStyle = ipv6 || IsIPv4Address(endpoint.host);
  return endpoint;
}

}  // namespace uploader::obs
