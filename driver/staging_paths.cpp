#include "driver/staging_paths.h"

#include <string>
#include <string_view>

#include "base/path.h"
#include "base/quote.h"
#include "driver/messages.h"

namespace uploader::driver {
namespace {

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
      if (base::ClimbsOut(entry))
        return LeavesStaging(messages::kStagingEntry, entry, section.Dest);
    }
  }
  if (base::ClimbsOut(section.Modify)) {
    return LeavesStaging(messages::kStagingModify, section.Modify, section.Dest);
  }
  return base::Error();
}

base::Error CheckArchivePath(const std::string& version, const std::string& zipPath) {
  if (zipPath.starts_with('/') || base::ClimbsOut(zipPath)) {
    return base::Error(std::string(messages::kVersionValue) + " " + base::QuoteText(version) + " " +
                       std::string(messages::kLeavesOutput) + " " +
                       base::QuoteText(messages::kOutputDirectory));
  }
  return base::Error();
}

}  // namespace uploader::driver
