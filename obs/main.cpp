#include "obs/main.h"

namespace uploader::obs {

utils::Error InitConfig() { return utils::Error("endpoint is not set"); }

UploadOutcome UploadFile(const std::string&, const std::string&, const std::string&) {
  return {std::nullopt, utils::Error("obs init error")};
}

}  // namespace uploader::obs
