// The release run: the fixed sequence of stages that one start of the program performs
// in the working directory, with the run's own console lines.
#pragma once

#include "driver/exit_status.h"

namespace uploader::driver {

// Performs one release run: reads the manifest and the upload configuration, stages the
// listed files, stamps and writes the manifest, packs, uploads and records the release.
// Stops at the first stage that fails, after printing why, and returns kFailure; returns
// kSuccess after a run that succeeded or that stopped quietly for another application.
ExitStatus RunRelease();

}  // namespace uploader::driver
