#include "obs/object_key.h"

namespace uploader::obs {
namespace {

std::string_view LastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ObjectName(std::string_view fpath, std::string_view name) {
  if (name.size() >= 2) return std::string(name);
  return std::string(LastElement(fpath));
}

std::string ObjectKey(std::string_view obsDir, std::string_view obsname) {
  std::string key(obsDir);
  if (obsDir.empty() || obsDir.back() != '/') key += '/';
  key += obsname;
  return key;
}

std::string FileExtension(std::string_view fpath) {
  std::string_view last = LastElement(fpath);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

bool IsGzFile(std::string_view fpath) { return FileExtension(fpath) == ".gz"; }

std::string ObjectAddress(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  const std::string port = endpoint.portGiven ? PortSuffix(endpoint) : "";
  std::string address = "//";
  if (endpoint.pathStyle) {
    address.append(endpoint.host).append(port).append("/").append(bucket);
  } else {
    address.append(bucket).append(".").append(endpoint.host).append(port);
  }
  return address.append("/").append(key);
}

}  // namespace uploader::obs
