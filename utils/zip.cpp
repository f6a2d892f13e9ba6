#include "utils/zip.h"

namespace uploader::utils {

Error Zip(const std::string&, const std::vector<std::string>&) {
  return Error("zip: not built yet");
}

}  // namespace uploader::utils
