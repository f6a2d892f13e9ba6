// The service endpoint: where the storage client sends its requests.
//
// The endpoint setting is prepared once when the client is made: white space trimmed, any
// query and trailing slashes dropped, an optional "http://" or "https://" scheme and an
// optional ":port" taken off. A dotted-quad IPv4 host selects path-style addressing
// (bucket as the first path segment); any other host puts the bucket into the host name.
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
  // The host without scheme and port.
  std::string host;
  // The port requests go to: the named one, else 443 for HTTPS and 80 for HTTP.
  std::int64_t port = 443;
  // True when the setting named a port.
  bool portGiven = false;
  // True for an IPv4 host: the bucket is addressed as the first path segment.
  bool pathStyle = false;
};

// ":<port>" of `endpoint`.
std::string PortSuffix(const Endpoint& endpoint);

// Prepares the endpoint setting `setting`. Fails with "endpoint is not set" when no host
// is left of it.
base::Result<Endpoint> PrepareEndpoint(std::string_view setting);

}  // namespace uploader::obs
