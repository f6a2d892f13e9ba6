#include "utils/copy.h"

namespace uploader::utils {

Error Copy(const std::string&, const std::string&) { return Error("copy is not built yet"); }

}  // namespace uploader::utils
