// The service endpoint: where the storage client sends its requests.
//
// The endpoint setting is prepared once when the client is made: white space trimmed, any
// query dropped, an optional "http://" or "https://" scheme taken off, trailing slashes
// dropped and an optional ":port" taken off. What is left must be a host: a name, a
// dotted-quad IPv4 address or an IPv6 address in brackets ("[::1]:9000"). A setting that
// names more (a path, another scheme) or cannot be read without guessing (a port that is
// not a decimal integer, a second ":" outside brackets, an unclosed "[") is refused, so
// that requests never go quietly elsewhere. An IPv4 or IPv6 host selects path-style
// addressing (bucket as the first path segment); any other host puts the bucket into the
// host name.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

#include "base/error.h"

namespace uploader::obs {

// A prepared endpoint.
struct Endpoint {
  // "https" or "http".
  std::string scheme = "https";
  // The host without scheme and port; an IPv6 address keeps its brackets, as it is
  // written in URLs and in the "Host" header.
  std::string host;
  // The port requests go to: the named one, else 443 for HTTPS and 80 for HTTP.
  std::int64_t port = 443;
  // True when the setting named a port.
  bool portGiven = false;
  // True for an IPv4 or IPv6 host: the bucket is addressed as the first path segment.
  bool pathStyle = false;
};

// ":<port>" of `endpoint`.
std::string PortSuffix(const Endpoint& endpoint);

// Prepares the endpoint setting `setting`. Fails with "endpoint is not set" when no host
// is left of it, and with "invalid endpoint \"<setting>\": <reason>" (the setting
// trimmed) when it is refused.
base::Result<Endpoint> PrepareEndpoint(std::string_view setting);

}  // namespace uploader::obs
