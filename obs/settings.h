// The object storage settings, read from the environment: OBS_ACCESS_KEY_ID,
// OBS_SECRET_ACCESS_KEY, OBS_ENDPOINT and OBS_BUCKET. None has a built-in value; a missing
// variable reads as the empty text.
#pragma once

#include <string>

namespace uploader::obs {

struct Settings {
  std::string accessKeyId;
  // Only ever used as the signing key: never sent, printed or put into an error text.
  std::string secretAccessKey;
  std::string endpoint;
  std::string bucket;
};

// The settings as the environment holds them now; never fails.
Settings SettingsFromEnvironment();

}  // namespace uploader::obs
