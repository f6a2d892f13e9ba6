// uploader: run in an application's project directory, it stages the build files,
// stamps the manifest, packs, uploads and records one release.
#include <csignal>

#include "base/fd.h"
#include "release.h"

int main() {
  // Before any file is opened: a closed standard descriptor would otherwise be taken by
  // the first file opened, and console lines written into it. Without /dev/null there
  // is nowhere to say so.
  if (uploader::base::OpenClosedStandardDescriptors()) {
    return static_cast<int>(uploader::ExitStatus::kFailure);
  }
  // A closed standard output must not kill the release half-way: console write failures
  // are ignored, and so is the signal that would come with them.
  std::signal(SIGPIPE, SIG_IGN);
  return static_cast<int>(uploader::RunRelease());
}
