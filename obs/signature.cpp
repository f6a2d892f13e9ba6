#include "obs/signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>

#include "base/text.h"

namespace uploader::obs {
namespace {

constexpr std::string_view kAmzPrefix = "x-amz-";
constexpr std::string_view kAmzMetaPrefix = "x-amz-meta-";

std::string Base64(const unsigned char* data, size_t size) {
  std::string text(4 * ((size + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<size_t>(written));
  return text;
}

}  // namespace

std::string StringToSign(std::string_view method, const HeaderList& headers,
                         std::string_view resource) {
  // The three standard headers are always present, empty when the request lacks them.
  std::map<std::string, std::string> lines = {
      {"content-md5", ""}, {"content-type", ""}, {"date", ""}};
  std::map<std::string, bool> seen;
  for (const auto& [name, rawValue] : headers) {
    std::string lower = base::LowerCase(name);
    bool amz = lower.starts_with(kAmzPrefix);
    if (!amz && !lines.contains(lower)) continue;
    std::string value =
        lower.starts_with(kAmzMetaPrefix) ? std::string(base::TrimSpace(rawValue)) : rawValue;
    std::string& line = lines[lower];
    if (!amz) {
      if (!seen[lower]) line = value;  // a repeated standard header signs its first value
    } else {
      line += (seen[lower] ? "," : "") + value;
    }
    seen[lower] = true;
  }
  std::string text(method);
  text += '\n';
  for (const auto& [name, value] : lines) {
    if (name.starts_with(kAmzPrefix)) text += name + ":";
    text += value + "\n";
  }
  text += resource;
  return text;
}

std::string SignString(std::string_view secret, std::string_view stringToSign) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), digest,
       &digestSize);
  return Base64(digest, digestSize);
}

std::string AuthorizationValue(std::string_view accessKeyId, std::string_view signature) {
  std::string value = "AWS ";
  value.append(accessKeyId).append(":").append(signature);
  return value;
}

}  // namespace uploader::obs
