#include "release.h"

#include <string>
#include <string_view>
#include <vector>

#include "utils/console.h"
#include "utils/copy.h"
#include "utils/file.h"
#include "utils/utils.h"

namespace uploader {
namespace {

using utils::Error;
using utils::Println;

constexpr std::string_view kServedKey = "tarvello";
constexpr std::string_view kConfigUnreadable = "读取配置文件错误";

// Copies every listed file to "<dest>/<entry>", in list order, stopping at the first
// failure (whose text Copy has printed once already).
Error StageFiles(const std::string& dest, const utils::TextList& files) {
  if (!files) return Error();
  for (const std::string& entry : *files) {
    if (Error err = utils::Copy(entry, dest + "/" + entry)) return err;
  }
  return Error();
}

}  // namespace

ExitStatus RunRelease() {
  utils::Result<utils::App> appConf = utils::ReadAppConfig();
  if (!appConf.ok()) {
    Println(kConfigUnreadable);
    return ExitStatus::kFailure;
  }
  utils::Result<utils::Uploader> uploadConf = utils::ReadConfig();
  if (!uploadConf.ok()) {
    Println(kConfigUnreadable);
    return ExitStatus::kFailure;
  }
  // Only the served application is released; any other key ends the run unseen.
  if (appConf.value().Key != kServedKey) return ExitStatus::kSuccess;

  const utils::TarvelloUp& section = uploadConf.value().Tarvello;
  const std::string& dest = section.Dest;
  if (Error err = StageFiles(dest, section.Files)) {
    Println(err);
    return ExitStatus::kFailure;
  }

  utils::Result<std::string> version = utils::GetVersion();
  if (!version.ok()) {
    Println(version.error());
    return ExitStatus::kFailure;
  }
  appConf.value().Version = version.value();

  const std::string appConfDest = dest + "/" + section.Modify;
  if (Error err = utils::WriteAppConfig(appConf.value(), appConfDest)) {
    Println(err);
    return ExitStatus::kFailure;
  }
  return ExitStatus::kSuccess;
}

}  // namespace uploader
