// The result of a metadata modification and the console form in which it is printed.
//
// The record prints as "&{{<status> <request id> map[<name>:[<values>] ...]} <directive>
// <cache control> <disposition> <encoding> <language> <type> <expires> <redirect>
// <storage class> map[<name>:<value> ...]}", with maps in ascending order of names and an
// absent record as "<nil>".
#pragma once

#include <map>
#include <optional>
#include <string>

#include "obs/headers.h"
#include "obs/transport.h"

namespace uploader::obs {

// What every successful operation returns: status, request ID and response headers.
struct BaseOutput {
  int StatusCode = 0;
  std::string RequestId;
  // By cleaned name; "meta-" headers stored without "meta-".
  HeaderMap ResponseHeaders;
};

// The result of a metadata modification.
struct SetObjectMetadataOutput {
  BaseOutput Base;
  std::string MetadataDirective;
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  std::string Expires;
  std::string WebsiteRedirectLocation;
  // "STANDARD", "WARM", "COLD" or empty.
  std::string StorageClass;
  // User metadata by name without "meta-", first values.
  std::map<std::string, std::string> Metadata;
};

// The base output of the successful response `response`.
BaseOutput BaseOutputFrom(const HttpResponse& response);

// The metadata modification result of the successful response `response`.
SetObjectMetadataOutput MetadataResultFrom(const HttpResponse& response);

// The storage class of the service's value `value`: "STANDARD" stays, "STANDARD_IA" and
// "WARM" give "WARM", "GLACIER" and "COLD" give "COLD", anything else the empty text.
std::string TranslateStorageClass(const std::string& value);

// The console text of `result`: the record form above, or "<nil>" when absent.
std::string FormatMetadataResult(const std::optional<SetObjectMetadataOutput>& result);

}  // namespace uploader::obs
