#include "obs/settings.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/quote.h"
#include "base/text.h"
#include "base/utf8.h"
#include "obs/messages.h"

namespace uploader::obs {
namespace {

constexpr const char* kAccessKeyIdVariable = "OBS_ACCESS_KEY_ID";
constexpr const char* kSecretAccessKeyVariable = "OBS_SECRET_ACCESS_KEY";
constexpr const char* kEndpointVariable = "OBS_ENDPOINT";
constexpr const char* kBucketVariable = "OBS_BUCKET";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool HoldsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool IsBucketCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

base::Error InvalidBucket(std::string_view bucket, const std::string& reason) {
  return base::Error("Bucket " + base::QuoteText(bucket) + " is invalid: " + reason);
}

}  // namespace

Settings SettingsFromEnvironment() {
  return Settings{Variable(kAccessKeyIdVariable), Variable(kSecretAccessKeyVariable),
                  Variable(kEndpointVariable), Variable(kBucketVariable)};
}

base::Error CheckClientSettings(const Settings& settings) {
  const std::pair<const char*, const std::string*> checked[] = {
      {kAccessKeyIdVariable, &settings.accessKeyId},
      {kSecretAccessKeyVariable, &settings.secretAccessKey},
      {kEndpointVariable, &settings.endpoint},
  };
  for (const auto& [name, value] : checked) {
    if (HoldsControl(base::TrimSpace(*value))) {
      return base::Error(std::string(messages::kInvalidSetting) + " " + name + ": " +
                         std::string(messages::kHoldsControl));
    }
  }
  return base::Error();
}

base::Error CheckBucketName(std::string_view bucket) {
  if (bucket.empty()) return base::Error(std::string(messages::kBucketEmpty));
  const auto bad = std::find_if_not(bucket.begin(), bucket.end(), IsBucketCharacter);
  if (bad != bucket.end()) {
    // The whole character at fault, not one byte of it.
    const std::string_view rest = bucket.substr(static_cast<size_t>(bad - bucket.begin()));
    const std::string_view character = rest.substr(0, base::utf8::Decode(rest).length);
    return InvalidBucket(bucket, base::QuoteText(character) + " cannot stand in a bucket name");
  }
  if (bucket == "." || bucket == "..") {
    return InvalidBucket(bucket, "a URL would take it for a step of the path");
  }
  return base::Error();
}

}  // namespace uploader::obs
