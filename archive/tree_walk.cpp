#include "archive/tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fd.h"

namespace uploader::archive {
namespace {

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileInfo InfoOf(const struct stat& status) {
  FileInfo info;
  info.type = TypeOf(status.st_mode);
  info.permissions = status.st_mode & 07777;
  info.modifiedUnix = status.st_mtim.tv_sec;
  info.size = status.st_size;
  info.device = status.st_dev;
  info.inode = status.st_ino;
  return info;
}

// Examines `path` without following a symbolic link. Fails with the "lstat" failure.
base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat status {};
  // A NUL byte would end the path early, so it fails as the invalid argument it is.
  if (base::HoldsNul(path)) return base::SysError("lstat", path, EINVAL);
  if (lstat(path.c_str(), &status) != 0) return base::SysError("lstat", path, errno);
  return InfoOf(status);
}

// Examines `path` following symbolic links. Fails with the "stat" failure.
base::Result<FileInfo> Stat(const std::string& path) {
  struct stat status {};
  if (base::HoldsNul(path)) return base::SysError("stat", path, EINVAL);
  if (stat(path.c_str(), &status) != 0) return base::SysError("stat", path, errno);
  return InfoOf(status);
}

// The names in directory `path`, without "." and "..", in ascending byte order.
base::Result<std::vector<std::string>> ListNames(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return base::SysError("open", path, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* item = readdir(directory);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int readErrno = errno;
  closedir(directory);
  if (readErrno != 0) return base::SysError("readdir", path, readErrno);
  std::sort(names.begin(), names.end());  // std::string compares as unsigned bytes
  return names;
}

base::Error Visit(const std::string& path, const FileInfo& info, const WalkFunc& callback) {
  if (info.type != FileType::kDirectory) return callback(path, &info, base::Error());
  base::Result<std::vector<std::string>> names = ListNames(path);
  base::Error result = callback(path, &info, names.error());
  if (!names.ok() || result) return result;
  for (const std::string& name : names.value()) {
    const std::string child = CleanPath(path + "/" + name);
    base::Result<FileInfo> childInfo = Lstat(child);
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
  base::Result<FileInfo> info = Lstat(root);
  // The tree the caller names by a link is the one the link leads to (a staging directory
  // may well be a link); a dangling link fails as a missing root does.
  if (info.ok() && info.value().type == FileType::kSymlink) info = Stat(root);
  if (!info.ok()) return callback(root, nullptr, info.error());
  return Visit(root, info.value(), callback);
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a leading ".." of a relative path stays
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) clean += '/';
    clean.append(elements[i]);
  }
  return clean.empty() ? "." : clean;
}

base::Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const std::string cleanBase = CleanPath(base);
  const std::string cleanTarget = CleanPath(target);
  if (cleanBase == cleanTarget) return std::string(".");
  const bool baseRooted = cleanBase.front() == '/';
  const bool targetRooted = cleanTarget.front() == '/';
  if (baseRooted == targetRooted) {
    if (cleanBase == ".") {
      const bool climbsOut = cleanTarget == ".." || cleanTarget.starts_with("../");
      if (!climbsOut) return cleanTarget;
    } else {
      const std::string prefix = cleanBase == "/" ? "/" : cleanBase + "/";
      if (cleanTarget.starts_with(prefix)) return cleanTarget.substr(prefix.size());
    }
  }
  return base::Error("cannot name " + std::string(target) + " relative to " + std::string(base));
}

}  // namespace uploader::archive
