#include "utils/zip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "utils/console.h"
#include "utils/directory_chain.h"

namespace uploader::utils {
namespace {

constexpr char kSeparatorLine[] = "--------------------------------------------------------";
constexpr size_t kCopyChunk = 32 * 1024;

// The directory that holds `zipPath`: up to and including its last "/", cleaned.
std::string ParentDirectory(const std::string& zipPath) {
  const size_t slash = zipPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return CleanPath(zipPath.substr(0, slash + 1));
}

uint32_t UnixMode(const FileInfo& info) {
  const uint32_t type = info.type == FileType::kDirectory ? kModeDirectory : kModeRegular;
  return type | info.permissions;
}

// Copies the file at `path` into the open entry, chunk by chunk, closing it whatever the
// outcome. Returns the "open" or "read" failure, or the archive's write failure.
Error CopyFileInto(const std::string& path, ZipWriter& zipWriter) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  const auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
  Error result;
  while (true) {
    const ssize_t got = read(fd, chunk.get(), kCopyChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      result = SysError("read", path, errno);
      break;
    }
    if (got == 0) break;
    result = zipWriter.Write(std::string_view(chunk.get(), static_cast<size_t>(got)));
    if (result) break;
  }
  close(fd);
  return result;
}

// True for entries that get no entry and no line: links (never followed), named pipes,
// sockets and devices (never opened, so nothing can block) and the archive itself.
bool IsSkipped(const FileInfo& info, const ZipWriter& zipWriter) {
  if (info.type == FileType::kSymlink || info.type == FileType::kOther) return true;
  return info.type == FileType::kRegular && zipWriter.IsArchive(info.device, info.inode);
}

Error WalkRoots(const std::vector<std::string>& paths, ZipWriter& zipWriter) {
  for (std::string root : paths) {
    if (!root.empty() && root.back() == '/') root.pop_back();
    if (Error failure = Walk(root, walkFunc(root, zipWriter))) return failure;
  }
  return Error();
}

}  // namespace

WalkFunc walkFunc(const std::string& rootPath, ZipWriter& zipWriter) {
  return [rootPath, &zipWriter](const std::string& path, const FileInfo* info,
                                const Error& failure) -> Error {
    if (failure) return failure;
    if (IsSkipped(*info, zipWriter)) return Error();
    EntryHeader header;
    header.modifiedUnix = info->modifiedUnix;
    header.unixMode = UnixMode(*info);
    header.externalAttributes = ExternalAttributes(header.unixMode);
    header.method = kMethodDeflate;
    Result<std::string> name = RelativePath(rootPath, path);
    Println(kSeparatorLine);
    Println(rootPath);
    if (!name.ok()) return name.error();
    header.name = name.value();
    const bool isDirectory = info->type == FileType::kDirectory;
    if (isDirectory) {
      header.name += '/';
      Println(header.name);
    }
    const std::string entryName = header.name;
    if (Error created = zipWriter.CreateEntry(std::move(header))) return created;
    if (isDirectory) return Error();
    Println(path);
    Println(entryName);
    return CopyFileInto(path, zipWriter);
  };
}

Error Zip(const std::string& zipPath, const std::vector<std::string>& paths) {
  return Zip(zipPath, paths, DeflateSettings{});
}

Error Zip(const std::string& zipPath, const std::vector<std::string>& paths,
          const DeflateSettings& settings) {
  if (Error failure = EnsureDirectoryChain(ParentDirectory(zipPath), 0777)) return failure;
  const int fd = open(zipPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", zipPath, errno);
  Error walkFailure;
  Error finishFailure;
  {
    ZipWriter zipWriter(fd, zipPath, settings);
    walkFailure = WalkRoots(paths, zipWriter);
    // Writing trails the walk when compression runs on other threads. A write failure
    // among the entries before the walk's own failure came first, as a serial run meets it.
    if (walkFailure) {
      if (Error earlier = zipWriter.WrittenSoFar()) walkFailure = earlier;
    }
    finishFailure = zipWriter.Finish();
  }
  // Closing reports write-back failures of some file systems; a lost archive must not
  // look like a finished one.
  Error closeFailure;
  if (close(fd) != 0) closeFailure = SysError("close", zipPath, errno);
  if (walkFailure) return walkFailure;
  if (finishFailure) return finishFailure;
  return closeFailure;
}

}  // namespace uploader::utils
