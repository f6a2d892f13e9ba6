// The archive builder: packs directory trees into one ZIP archive.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace uploader::utils {

// Packs every directory and regular file below each root of `paths` (the root included)
// into a new ZIP archive at `zipPath`, creating its missing parent directories, and
// prints progress lines for each entry. Returns the first failure met.
Error Zip(const std::string& zipPath, const std::vector<std::string>& paths);

}  // namespace uploader::utils
