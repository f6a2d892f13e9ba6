// Service errors: the error value made from a response the service refused or failed.
//
// Its text is "obs: service returned error: Status=<code reason>, Code=..., Message=...,
// RequestId=...". Code, Message and RequestId come from the body (a JSON object with
// "code", "message" and "request_id" when the response's Content-Type is exactly
// "application/json", else an XML <Error> document) and are overridden by the headers
// "error-code", "error-message" and "request-id" (cleaned names).
#pragma once

#include <string>

#include "base/error.h"
#include "obs/transport.h"

namespace uploader::obs {

// The parts of a service error.
struct ServiceErrorParts {
  // The status as received: code, blank, reason phrase ("403 Forbidden").
  std::string status;
  std::string code;
  std::string message;
  std::string requestId;
};

// The parts of the error in `response`; an empty or unreadable body leaves the body's
// three parts empty.
ServiceErrorParts ParseServiceError(const HttpResponse& response);

// The error value of `response`; always a failure.
base::Error ServiceError(const HttpResponse& response);

}  // namespace uploader::obs
