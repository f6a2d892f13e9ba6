#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::base {
namespace {

std::string Content(const std::string& path) {
  Result<std::string> content = ReadFile(path);
  EXPECT_TRUE(content.ok()) << content.error().text();
  return content.ok() ? content.value() : "";
}

TEST(FileLayerTest, FailuresNameTheOperationAndThePathOpened) {
  testing::ScratchDir dir;
  Result<File> full = File::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full.value().WriteAll("x").text(), "write /dev/full: no space left on device");
  EXPECT_OK(full.value().WriteAll(""));
  EXPECT_OK(full.value().Close());

  // A directory opens for reading, but reading it fails.
  Result<File> directory = File::Open(dir.path(), O_RDONLY);
  ASSERT_TRUE(directory.ok());
  char buffer[16];
  EXPECT_EQ(directory.value().Read(buffer, sizeof buffer).error().text(),
            "read " + dir.path() + ": is a directory");
  EXPECT_EQ(directory.value().ReadEach(buffer, [](std::string_view) { return Error(); }).text(),
            "read " + dir.path() + ": is a directory");

  EXPECT_EQ(File::Open(dir.path("missing"), O_RDONLY).error().text(),
            "open " + dir.path("missing") + ": no such file or directory");
}

TEST(FileLayerTest, ReadEachHandsOverEveryPieceUntilConsumeFails) {
  testing::ScratchDir dir;
  const std::string content = std::string(5000, 'a') + std::string(5000, 'b');
  const std::string path = dir.write("f", content);
  char buffer[1024];
  {
    Result<File> file = File::Open(path, O_RDONLY);
    ASSERT_TRUE(file.ok());
    std::string read;
    EXPECT_OK(file.value().ReadEach(buffer, [&](std::string_view piece) {
      read.append(piece);
      return Error();
    }));
    EXPECT_EQ(read, content);
    Result<std::size_t> atEnd = file.value().Read(buffer, sizeof buffer);
    ASSERT_TRUE(atEnd.ok());
    EXPECT_EQ(atEnd.value(), 0u);
    EXPECT_EQ(file.value().Status().value().st_size, 10000);
  }
  Result<File> file = File::Open(path, O_RDONLY);
  ASSERT_TRUE(file.ok());
  int pieces = 0;
  EXPECT_EQ(file.value()
                .ReadEach(buffer,
                          [&](std::string_view) { return ++pieces == 2 ? Error("stop") : Error(); })
                .text(),
            "stop");
  EXPECT_EQ(pieces, 2);
}

// Every call that takes a path refuses one holding a NUL byte rather than act on the
// shorter path before it, which exists here.
TEST(FileLayerTest, APathHoldingANulByteIsAnInvalidArgument) {
  testing::ScratchDir dir;
  const std::string shorter = dir.write("f", "kept");
  const std::string path = shorter + std::string("\0x", 2);
  const std::string directory = dir.path() + std::string("\0", 1);
  const std::string invalid = path + ": invalid argument";
  struct Case {
    std::function<Error()> call;
    std::string failure;
  } cases[] = {
      {[&] { return File::Open(path, O_WRONLY | O_TRUNC).error(); }, "open " + invalid},
      {[&] { return File::OpenBelow(dir.path(), path, O_WRONLY | O_TRUNC).error(); },
       "open " + invalid},
      {[&] { return Stat(path).error(); }, "stat " + invalid},
      {[&] { return Lstat(path).error(); }, "lstat " + invalid},
      {[&] { return ListDirectory(directory).error(); },
       "open " + directory + ": invalid argument"},
      {[&] { return ReadFile(path).error(); }, "open " + invalid},
      {[&] { return WriteFileBelow("", path, "new", 0644); }, "open " + invalid},
      {[&] { return WriteFileBelow(dir.path(), path, "new", 0644); }, "open " + invalid},
      {[&] { return ReplaceFile(path, "new", 0644); }, "open " + invalid},
      {[&] { return MakeDirectories(path + "/sub", 0755); },
       "mkdir " + path + "/sub: invalid argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call().text(), c.failure);
  EXPECT_EQ(Content(shorter), "kept");
}

TEST(FileLayerTest, StatFollowsLinksAndLstatDoesNot) {
  testing::ScratchDir dir;
  std::filesystem::create_symlink("nowhere", dir.path("dangling"));
  ASSERT_TRUE(Lstat(dir.path("dangling")).ok());
  EXPECT_TRUE(S_ISLNK(Lstat(dir.path("dangling")).value().st_mode));
  EXPECT_EQ(Stat(dir.path("dangling")).error().text(),
            "stat " + dir.path("dangling") + ": no such file or directory");
  EXPECT_EQ(Lstat(dir.path("missing")).error().text(),
            "lstat " + dir.path("missing") + ": no such file or directory");
}

TEST(FileLayerTest, ListDirectoryNamesEveryEntryButDotAndDotDot) {
  testing::ScratchDir dir;
  dir.write("d/b", "");
  dir.write("d/.hidden", "");
  dir.write("d/sub/x", "");
  Result<std::vector<std::string>> names = ListDirectory(dir.path("d"));
  ASSERT_TRUE(names.ok()) << names.error().text();
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{".hidden", "b", "sub"}));
  EXPECT_EQ(ListDirectory(dir.path("d/b")).error().text(),
            "open " + dir.path("d/b") + ": not a directory");
  EXPECT_EQ(ListDirectory(dir.path("none")).error().text(),
            "open " + dir.path("none") + ": no such file or directory");
}

TEST(FileLayerTest, WholeFilesAreReadWrittenAndReplaced) {
  testing::ScratchDir dir;
  const std::string path = dir.path("f");
  ASSERT_OK(WriteFileBelow("", path, "first, longer", 0644));
  ASSERT_OK(WriteFileBelow(dir.path(), path, "second", 0644));  // truncated
  EXPECT_EQ(Content(path), "second");
  ASSERT_OK(ReplaceFile(path, "third", 0644));
  EXPECT_EQ(Content(path), "third");
  EXPECT_EQ(ReadFile(dir.path("none")).error().text(),
            "open " + dir.path("none") + ": no such file or directory");

  // Below a root, a link is not followed out of it, and what it leads to stays.
  dir.write("outside", "outside");
  std::filesystem::create_symlink(dir.path("outside"), dir.path("link"));
  EXPECT_EQ(WriteFileBelow(dir.path(), dir.path("link"), "x", 0644).text(),
            "open " + dir.path("link") + ": too many levels of symbolic links");
  EXPECT_EQ(Content(dir.path("outside")), "outside");

  // A full device fails at the write, named by the path given.
  EXPECT_EQ(WriteFileBelow("", "/dev/full", "x", 0644).text(),
            "write /dev/full: no space left on device");
  EXPECT_EQ(ReplaceFile("/dev/full", "x", 0644).text(), "write /dev/full: no space left on device");
}

TEST(FileLayerTest, MakeDirectoriesMakesTheWholeChainOnce) {
  testing::ScratchDir dir;
  const std::string deep = dir.path("a/b//c/");
  ASSERT_OK(MakeDirectories(deep, 0755));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("a/b/c")));
  EXPECT_OK(MakeDirectories(deep, 0755));  // already there
  std::filesystem::create_directory_symlink(dir.path("a"), dir.path("link"));
  EXPECT_OK(MakeDirectories(dir.path("link/b/d"), 0755));  // through a link
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("a/b/d")));
  dir.write("file", "");
  EXPECT_EQ(MakeDirectories(dir.path("file"), 0755).text(),
            "mkdir " + dir.path("file") + ": not a directory");
  EXPECT_EQ(MakeDirectories(dir.path("file/sub"), 0755).text(),
            "mkdir " + dir.path("file") + ": not a directory");
}

}  // namespace
}  // namespace uploader::base
