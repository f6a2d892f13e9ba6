// The tree walk: every entry below a root, depth first, names in byte order.
//
// Walk examines the root, through it when it is a symbolic link, and visits it: a
// directory is listed, reported to the callback, and then entered name by name (sorted by
// bytes), each subdirectory's whole subtree before the next name; anything else is
// reported as it is. Symbolic links below the root are reported, never followed. Child
// paths are joined with "/" and normalised lexically by base::CleanPath; the root reaches the
// callback exactly as passed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace uploader::archive {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

// What the walk learns about one entry by examining it: without following a link, except
// for the root, which is examined through it.
struct FileInfo {
  FileType type = FileType::kOther;
  uint32_t permissions = 0;  // the 07777 part: set-user-ID, set-group-ID, sticky, rwx
  int64_t modifiedUnix = 0;  // seconds since the epoch
  int64_t size = 0;          // bytes
  dev_t device = 0;
  ino_t inode = 0;
};

// Called for every entry: its path, its information (null when examining it failed) and
// the failure met while examining it or listing its directory. A returned failure ends
// the walk with that failure; no failure lets it go on.
using WalkFunc = std::function<base::Error(const std::string& path, const FileInfo* info,
                                           const base::Error& failure)>;

// Walks the tree at `root` as described above. A root that cannot be examined (missing,
// or a link that leads nowhere) is reported to the callback with the "lstat" or "stat"
// failure. Returns the first failure a callback returned, or no failure.
base::Error Walk(const std::string& root, const WalkFunc& callback);

}  // namespace uploader::archive
