// uploader: run in an application's project directory, it stages the build files,
// stamps the manifest, packs, uploads and records one release.
#include <csignal>

#include "release.h"

int main() {
  // A closed standard output must not kill the release half-way: console write failures
  // are ignored, and so is the signal that would come with them.
  std::signal(SIGPIPE, SIG_IGN);
  return static_cast<int>(uploader::RunRelease());
}
