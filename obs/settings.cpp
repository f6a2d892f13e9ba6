#include "obs/settings.h"

#include <cstdlib>

namespace uploader::obs {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Settings SettingsFromEnvironment() {
  return Settings{Variable("OBS_ACCESS_KEY_ID"), Variable("OBS_SECRET_ACCESS_KEY"),
                  Variable("OBS_ENDPOINT"), Variable("OBS_BUCKET")};
}

}  // namespace uploader::obs
