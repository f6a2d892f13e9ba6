// Files named by their paths: opening, reading, writing and examining them, and the
// whole-file operations built on that, each failure already naming the operation and the
// path it was given ("read output/x.zip: input/output error"), so that no caller assembles
// one.
//
// A path holding a NUL byte is refused as the invalid argument it is ("stat a\0b: invalid
// argument") by every call here: the system would end the path at the NUL and act on a
// shorter path than the one named.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace uploader::base {

// An open file and the path it was opened with, which names it in every failure. It
// closes itself when destroyed, ignoring a failure then; Close reports it.
class File {
 public:
  // Opens `path` as FileDescriptor::Open does. Fails with the "open" failure for `path`.
  static Result<File> Open(std::string path, int flags, mode_t mode = 0);
  // Opens `path` below `root` without following a link there, as
  // FileDescriptor::OpenBelow does. Fails with the "open" failure for `path`.
  static Result<File> OpenBelow(const std::string& root, std::string path, int flags,
                                mode_t mode = 0);

  // A file on no descriptor: every call on it fails as on a closed one.
  File() = default;
  // Takes `descriptor`, named `path` in failures.
  File(FileDescriptor descriptor, std::string path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  int fd() const { return descriptor_.get(); }

  // Reads up to `capacity` bytes into `buffer`. Returns the count, 0 at the end. Fails
  // with the "read" failure.
  Result<std::size_t> Read(char* buffer, std::size_t capacity);
  // Reads the file from where it stands to its end through `buffer`, handing each piece
  // read to `consume`. Returns the "read" failure, or the first failure `consume` returns,
  // which ends the reading.
  Error ReadEach(std::span<char> buffer, const std::function<Error(std::string_view)>& consume);
  // Writes all of `data`. Fails with the "write" failure.
  Error WriteAll(std::string_view data);
  // The file's status now. Fails with the "stat" failure.
  Result<struct stat> Status() const;
  // Closes the file. Fails with the "close" failure (the descriptor is released anyway).
  Error Close();

 private:
  FileDescriptor descriptor_;
  std::string path_;
};

// Writes all of `data` to `fd`, which stays the caller's and which `path` names. Fails with
// the "write" failure for `path`.
Error WriteAllTo(int fd, std::string_view path, std::string_view data);

// The status of `path`, following symbolic links. Fails with the "stat" failure.
Result<struct stat> Stat(const std::string& path);
// The status of `path` itself, a symbolic link not followed. Fails with the "lstat"
// failure.
Result<struct stat> Lstat(const std::string& path);

// The names in the directory `path`, without "." and "..", in the order the system lists
// them. Fails with the "open" or "readdir" failure for `path`.
Result<std::vector<std::string>> ListDirectory(const std::string& path);

// The whole content of the file at `path`. Fails with the "open" or "read" failure.
Result<std::string> ReadFile(const std::string& path);

// Makes `bytes` the whole content of `path`, in place: opened below `root` as OpenBelow
// opens it (created with permission bits `mode` reduced by the file-creation mask, or
// truncated), written and closed. Returns the "open", "write" or "close" failure for
// `path`; after a failed write the file holds what was written before it.
Error WriteFileBelow(const std::string& root, const std::string& path, std::string_view bytes,
                     mode_t mode);

// Makes `bytes` the whole content of `path` in one step (ReplacementFile): `path` holds its
// earlier content until all of `bytes` are written. Returns the failure of the step that
// failed, naming `path`; the file there is then as it was.
Error ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode);

// Makes sure `path` names a directory (following symbolic links), creating it and its
// missing parents with permission bits `mode` (reduced by the file-creation mask), as
// `mkdir -p` does. Fails with the "mkdir" failure of the first directory that could not be
// made, "not a directory" when a path of the chain names something else. A creation that
// fails because the directory appeared meanwhile counts as success.
Error MakeDirectories(const std::string& path, mode_t mode);

}  // namespace uploader::base
