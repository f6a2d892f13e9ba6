#include "driver/staging_paths.h"

#include <string>
#include <string_view>

#include "base/quote.h"
#include "driver/messages.h"

namespace uploader::driver {
namespace {

// True when one of the "/"-separated elements of `path` is "..".
bool ClimbsOut(std::string_view path) {
  while (true) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

base::Error LeavesStaging(std::string_view what, std::string_view value, std::string_view dest) {
  return base::Error(std::string(what) + " " + base::QuoteText(value) + " " +
                     std::string(messages::kLeavesStaging) + " " + base::QuoteText(dest));
}

}  // namespace

base::Error CheckStagingPaths(const utils::TarvelloUp& section) {
  if (section.Dest.empty()) {
    return base::Error(std::string(messages::kStagingDest) + " " + base::QuoteText(section.Dest) +
                       " " + std::string(messages::kNoStaging));
  }
  if (section.Files) {
    for (const std::string& entry : *section.Files) {
      if (ClimbsOut(entry)) return LeavesStaging(messages::kStagingEntry, entry, section.Dest);
    }
  }
  if (ClimbsOut(section.Modify)) {
    return LeavesStaging(messages::kStagingModify, section.Modify, section.Dest);
  }
  return base::Error();
}

base::Error CheckArchivePath(const std::string& version, const std::string& zipPath) {
  if (zipPath.starts_with('/') || ClimbsOut(zipPath)) {
    return base::Error(std::string(messages::kVersionValue) + " " + base::QuoteText(version) + " " +
                       std::string(messages::kLeavesOutput) + " " +
                       base::QuoteText(messages::kOutputDirectory));
  }
  return base::Error();
}

}  // namespace uploader::driver
