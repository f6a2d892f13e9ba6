// Creating a chain of directories, like `mkdir -p`.
#pragma once

#include <sys/types.h>
#include <string>

#include "base/error.h"

namespace uploader::archive {

// Makes sure `path` names a directory (following symbolic links), creating it and its
// missing parents with `permissions` (reduced by the file-creation mask). Fails with the
// "mkdir" failure of the first directory that could not be made, "not a directory" when
// a path of the chain names something else. A creation that fails because the directory
// appeared meanwhile counts as success.
base::Error EnsureDirectoryChain(const std::string& path, mode_t permissions);

}  // namespace uploader::archive
