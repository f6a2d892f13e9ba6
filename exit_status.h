// The exit status of the program.
#pragma once

namespace uploader {

enum class ExitStatus : int {
  // The release succeeded, or the manifest names another application and the run
  // stopped quietly.
  kSuccess = 0,
  // A stage failed; its lines on the console say which.
  kFailure = 1,
};

}  // namespace uploader
