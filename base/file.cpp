#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"
#include "base/replacement_file.h"

namespace uploader::base {
namespace {

// The status of `path` by `examine` (stat or lstat), failing with the `op` failure.
Result<struct stat> StatusBy(int (*examine)(const char*, struct stat*), std::string_view op,
                             const std::string& path) {
  struct stat status {};
  if (HoldsNul(path)) return SysError(op, path, EINVAL);
  if (examine(path.c_str(), &status) != 0) return SysError(op, path, errno);
  return status;
}

Error MakeDirectoryChain(const std::string& path, mode_t mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Error();
    return SysError("mkdir", path, ENOTDIR);
  }
  // The parent: everything before the last element, trailing "/" ignored.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  if (end > 1) {
    if (Error failure = MakeDirectoryChain(path.substr(0, end - 1), mode)) return failure;
  }
  if (::mkdir(path.c_str(), mode) == 0) return Error();
  const int mkdirErrno = errno;
  if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return Error();
  return SysError("mkdir", path, mkdirErrno);
}

}  // namespace

Result<File> File::Open(std::string path, int flags, mode_t mode) {
  Result<FileDescriptor> opened = FileDescriptor::Open(path, flags, mode);
  if (!opened.ok()) return opened.error();
  return File(std::move(opened.value()), std::move(path));
}

Result<File> File::OpenBelow(const std::string& root, std::string path, int flags, mode_t mode) {
  Result<FileDescriptor> opened = FileDescriptor::OpenBelow(root, path, flags, mode);
  if (!opened.ok()) return opened.error();
  return File(std::move(opened.value()), std::move(path));
}

Result<std::size_t> File::Read(char* buffer, std::size_t capacity) {
  const long count = ReadSome(fd(), buffer, capacity);
  if (count < 0) return SysError("read", path_, errno);
  return static_cast<std::size_t>(count);
}

Error File::ReadEach(std::span<char> buffer,
                     const std::function<Error(std::string_view)>& consume) {
  Error failure;
  const int errnum = ReadPieces(fd(), buffer, [&](std::string_view piece) {
    failure = consume(piece);
    return !failure;
  });
  if (errnum != 0) return SysError("read", path_, errnum);
  return failure;
}

Error File::WriteAll(std::string_view data) { return WriteAllTo(fd(), path_, data); }

Result<struct stat> File::Status() const {
  struct stat status {};
  if (::fstat(fd(), &status) != 0) return SysError("stat", path_, errno);
  return status;
}

Error File::Close() {
  if (const int errnum = descriptor_.Close()) return SysError("close", path_, errnum);
  return Error();
}

Error WriteAllTo(int fd, std::string_view path, std::string_view data) {
  if (const int errnum = base::WriteAll(fd, data)) return SysError("write", path, errnum);
  return Error();
}

Result<struct stat> Stat(const std::string& path) { return StatusBy(::stat, "stat", path); }

Result<struct stat> Lstat(const std::string& path) { return StatusBy(::lstat, "lstat", path); }

Result<std::vector<std::string>> ListDirectory(const std::string& path) {
  if (HoldsNul(path)) return SysError("open", path, EINVAL);
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return SysError("open", path, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int readErrno = errno;
  ::closedir(directory);
  if (readErrno != 0) return SysError("readdir", path, readErrno);
  return names;
}

Result<std::string> ReadFile(const std::string& path) {
  Result<FileDescriptor> file = FileDescriptor::Open(path, O_RDONLY);
  if (!file.ok()) return file.error();
  std::string content;
  if (const int errnum = ReadAll(file.value().get(), content)) {
    return SysError("read", path, errnum);
  }
  return content;
}

Error WriteFileBelow(const std::string& root, const std::string& path, std::string_view bytes,
                     mode_t mode) {
  Result<File> file = File::OpenBelow(root, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file.ok()) return file.error();
  if (Error failure = file.value().WriteAll(bytes)) return failure;
  return file.value().Close();
}

Error ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  Result<ReplacementFile> file = ReplacementFile::Open(path, mode);
  if (!file.ok()) return file.error();
  // A failed write leaves the file to be discarded with the temporary name.
  if (Error failure = file.value().WriteAll(bytes)) return failure;
  return file.value().Commit();
}

Error MakeDirectories(const std::string& path, mode_t mode) {
  // Every parent is a part of `path`, so one look covers the whole chain.
  if (HoldsNul(path)) return SysError("mkdir", path, EINVAL);
  return MakeDirectoryChain(path, mode);
}

}  // namespace uploader::base
