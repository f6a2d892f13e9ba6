#include "obs/metadata_result.h"

namespace uploader::obs {
namespace {

std::string FormatValues(const std::vector<std::string>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += " ";
    text += values[i];
  }
  return text + "]";
}

std::string FormatHeaderMap(const HeaderMap& headers) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [name, values] : headers) {
    if (!first) text += " ";
    text += name + ":" + FormatValues(values);
    first = false;
  }
  return text + "]";
}

std::string FormatTextMap(const std::map<std::string, std::string>& entries) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) text += " ";
    text += name + ":" + value;
    first = false;
  }
  return text + "]";
}

}  // namespace

BaseOutput BaseOutputFrom(const HttpResponse& response) {
  BaseOutput base;
  base.StatusCode = response.status;
  base.ResponseHeaders = CleanHeaders(response.headers);
  base.RequestId = FirstValue(HeadersByCleanName(response.headers), "request-id");
  return base;
}

std::string TranslateStorageClass(const std::string& value) {
  if (value == "STANDARD") return "STANDARD";
  if (value == "STANDARD_IA" || value == "WARM") return "WARM";
  if (value == "GLACIER" || value == "COLD") return "COLD";
  return "";
}

SetObjectMetadataOutput MetadataResultFrom(const HttpResponse& response) {
  SetObjectMetadataOutput result;
  result.Base = BaseOutputFrom(response);
  const HeaderMap headers = HeadersByCleanName(response.headers);
  result.MetadataDirective = FirstValue(headers, "metadata-directive");
  result.CacheControl = FirstValue(headers, "cache-control");
  result.ContentDisposition = FirstValue(headers, "content-disposition");
  result.ContentEncoding = FirstValue(headers, "content-encoding");
  result.ContentLanguage = FirstValue(headers, "content-language");
  result.ContentType = FirstValue(headers, "content-type");
  result.Expires = FirstValue(headers, "expires");
  result.WebsiteRedirectLocation = FirstValue(headers, "website-redirect-location");
  std::string storageClass = headers.contains("x-default-storage-class")
                                 ? FirstValue(headers, "x-default-storage-class")
                                 : FirstValue(headers, "storage-class");
  result.StorageClass = TranslateStorageClass(storageClass);
  // User metadata comes from the raw names: the header map has already lost "meta-".
  for (const auto& [name, value] : response.headers) {
    std::string cleaned = CleanHeaderName(name);
    if (cleaned.starts_with("meta-")) result.Metadata.emplace(cleaned.substr(5), value);
  }
  return result;
}

std::string FormatMetadataResult(const std::optional<SetObjectMetadataOutput>& result) {
  if (!result) return "<nil>";
  const SetObjectMetadataOutput& r = *result;
  std::string text = "&{{" + std::to_string(r.Base.StatusCode) + " " + r.Base.RequestId + " " +
                     FormatHeaderMap(r.Base.ResponseHeaders) + "}";
  for (const std::string* field : {&r.MetadataDirective, &r.CacheControl, &r.ContentDisposition,
                                   &r.ContentEncoding, &r.ContentLanguage, &r.ContentType,
                                   &r.Expires, &r.WebsiteRedirectLocation, &r.StorageClass}) {
    text += " " + *field;
  }
  return text + " " + FormatTextMap(r.Metadata) + "}";
}

}  // namespace uploader::obs
