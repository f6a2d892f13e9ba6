// The checks that keep every staged file inside the staging directory and the archive
// inside "output".
//
// The staged paths are joined as text: "<Dest>/<entry>" for each Files entry and
// "<Dest>/<Modify>" for the stamped manifest. An empty Dest would put them at the file
// system's root, and a ".." element in an entry or in Modify would climb out of Dest, so
// such a configuration is refused before anything is copied. Entries that stay inside
// Dest, absolute-looking ones included ("stage//abs/x"), are fine. The archive's path
// holds the version as it is, so a version with a ".." element is refused in the same
// way before anything is packed; one with a plain "/" names a directory below "output".
#pragma once

#include <string>

#include "base/error.h"
#include "utils/utils.h"

namespace uploader::driver {

// No error when every path staged for `section` lies inside its Dest; else the one line
// that names the value at fault:
//   uploader.json: Tarvello.Dest "" names no staging directory
//   uploader.json: Tarvello.Files entry "../x" leaves the staging directory "stage"
//   uploader.json: Tarvello.Modify "../app.json" leaves the staging directory "stage"
// Values are quoted as QuoteText quotes them.
base::Error CheckStagingPaths(const utils::TarvelloUp& section);

// No error when `zipPath`, the archive's path formed with `version`, lies inside
// "output"; else the line
//   package.json: version "a/../../x" leaves the output directory "output"
base::Error CheckArchivePath(const std::string& version, const std::string& zipPath);

}  // namespace uploader::driver
