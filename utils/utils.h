// The records of the release files and the fixed paths of the documents that are read.
//
// Field names are the JSON keys of the documents, and field order is the member order of
// written files. A list of text is either absent (std::nullopt, written as null) or
// present with zero or more texts (written as [] when empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uploader::utils {

using TextList = std::optional<std::vector<std::string>>;

// Paths of the documents the readers open, relative to the working directory.
inline const std::string ConfigPath = "uploader.json";
inline const std::string AppConfPath = "app.json";
inline const std::string PackConfPath = "package.json";

// The configuration of the served application, the section "Tarvello" of "uploader.json".
struct TarvelloUp {
  TextList Files;
  std::string Modify;
  std::string PackName;
  std::string Dest;
};

// The upload configuration, "uploader.json".
struct Uploader {
  TarvelloUp Tarvello;
};

// The application manifest, "app.json"; stamped with the version, it is written again
// into the staging directory.
struct App {
  std::string Name;
  std::string Version;
  std::string LastUpdateDate;
  std::string Icon;
  TextList RevAssets;
  std::string Size;
  std::string Tags;
  std::string Desc;
  std::string Entry;
  std::string Type;
  std::string Key;
  std::int64_t InstCount = 0;
};

// The release record, "output/db.json".
struct Version {
  std::string Label;
  std::string Name;
  std::string Icon;
  std::string Type;
  std::string Version;
  std::int64_t SizeM = 0;
  std::string Url;
  std::string Platform;
  std::string Thumbnail;
};

}  // namespace uploader::utils
