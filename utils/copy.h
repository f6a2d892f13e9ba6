// The whole-file copy that stages build files.
#pragma once

#include <string>

#include "base/error.h"

namespace uploader::utils {

// Copies the content of `source` to `dest` (created 0644 before the umask, or truncated,
// keeping its permission bits). On failure prints the system's error text of the failed
// step and returns that same error. A source that cannot be opened or read leaves `dest`
// untouched. A `dest` that is the source file itself (another path to it, a hard link)
// already holds the content and is left alone. No directory is created.
base::Error Copy(const std::string& source, const std::string& dest);

}  // namespace uploader::utils
