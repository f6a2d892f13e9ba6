// The exit status of the program.
#pragma once

namespace uploader::driver {

enum class ExitStatus : int {
  // The release succeeded, or the manifest names another application and the run
  // stopped quietly; also after --help and --version.
  kSuccess = 0,
  // A stage failed; its lines on the console say which.
  kFailure = 1,
  // An argument was refused before any file was read or written; the line printed names
  // it.
  kUsage = 2,
};

}  // namespace uploader::driver
