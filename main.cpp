// uploader: run in an application's project directory, it stages the build files,
// stamps the manifest, packs, uploads and records one release.
#include <csignal>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "release.h"
#include "utils/console.h"

int main(int argc, char** argv) {
  using uploader::Command;
  using uploader::ExitStatus;
  // A closed standard output must not kill the release half-way: console write failures
  // are ignored, and so is the signal that would come with them.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argc > 0 ? argv + 1 : argv, argv + argc);
  uploader::utils::Result<Command> command = uploader::ParseCommandLine(args);
  if (!command.ok()) {
    uploader::utils::Println(command.error());
    return static_cast<int>(ExitStatus::kUsage);
  }
  switch (command.value()) {
    case Command::kHelp:
      uploader::utils::Println(uploader::UsageText());
      return static_cast<int>(ExitStatus::kSuccess);
    case Command::kVersion:
      uploader::utils::Println(uploader::VersionText());
      return static_cast<int>(ExitStatus::kSuccess);
    case Command::kRelease:
      break;
  }
  return static_cast<int>(uploader::RunRelease());
}
