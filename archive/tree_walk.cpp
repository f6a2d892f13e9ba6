#include "archive/tree_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/file.h"
#include "base/path.h"

namespace uploader::archive {
namespace {

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

// What examining an entry learnt (base::Lstat or base::Stat), or its failure.
base::Result<FileInfo> InfoOf(const base::Result<struct stat>& examined) {
  if (!examined.ok()) return examined.error();
  const struct stat& status = examined.value();
  FileInfo info;
  info.type = TypeOf(status.st_mode);
  info.permissions = status.st_mode & 07777;
  info.modifiedUnix = status.st_mtim.tv_sec;
  info.size = status.st_size;
  info.device = status.st_dev;
  info.inode = status.st_ino;
  return info;
}

// The names in directory `path`, without "." and "..", in ascending byte order.
base::Result<std::vector<std::string>> ListNames(const std::string& path) {
  base::Result<std::vector<std::string>> names = base::ListDirectory(path);
  // std::string compares as unsigned bytes.
  if (names.ok()) std::sort(names.value().begin(), names.value().end());
  return names;
}

base::Error Visit(const std::string& path, const FileInfo& info, const WalkFunc& callback) {
  if (info.type != FileType::kDirectory) return callback(path, &info, base::Error());
  base::Result<std::vector<std::string>> names = ListNames(path);
  base::Error result = callback(path, &info, names.error());
  if (!names.ok() || result) return result;
  for (const std::string& name : names.value()) {
    const std::string child = base::CleanPath(path + "/" + name);
    base::Result<FileInfo> childInfo = InfoOf(base::Lstat(child));
    if (!childInfo.ok()) {
      if (base::Error failure = callback(child, nullptr, childInfo.error())) return failure;
      continue;
    }
    if (base::Error failure = Visit(child, childInfo.value(), callback)) return failure;
  }
  return base::Error();
}

}  // namespace

base::Error Walk(const std::string& root, const WalkFunc& callback) {
  base::Result<FileInfo> info = InfoOf(base::Lstat(root));
  // The tree the caller names by a link is the one the link leads to (a staging directory
  // may well be a link); a dangling link fails as a missing root does.
  if (info.ok() && info.value().type == FileType::kSymlink) info = InfoOf(base::Stat(root));
  if (!info.ok()) return callback(root, nullptr, info.error());
  return Visit(root, info.value(), callback);
}

}  // namespace uploader::archive
