#include "archive/directory_chain.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"

namespace uploader::archive {

base::Error EnsureDirectoryChain(const std::string& path, mode_t permissions) {
  // A NUL byte would end the path early, so it fails as the invalid argument it is.
  if (base::HoldsNul(path)) return base::SysError("mkdir", path, EINVAL);
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return base::Error();
    return base::SysError("mkdir", path, ENOTDIR);
  }
  // The parent: everything before the last element, trailing "/" ignored.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  if (end > 1) {
    if (base::Error failure = EnsureDirectoryChain(path.substr(0, end - 1), permissions)) {
      return failure;
    }
  }
  if (mkdir(path.c_str(), permissions) == 0) return base::Error();
  const int mkdirErrno = errno;
  if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return base::Error();
  return base::SysError("mkdir", path, mkdirErrno);
}

}  // namespace uploader::archive
