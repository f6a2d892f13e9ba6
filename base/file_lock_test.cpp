#include "base/file_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/scratch_dir.h"

namespace uploader::base {
namespace {

using FileLockTest = testing::ScratchDirTest;

TEST_F(FileLockTest, OneHolderAtATimeAndNothingLeftBehind) {
  {
    Result<std::optional<FileLock>> first = FileLock::TryAcquire("run.lock");
    ASSERT_TRUE(first.ok()) << first.error().text();
    ASSERT_TRUE(first.value().has_value());
    struct stat info {};
    ASSERT_EQ(::stat("run.lock", &info), 0);
    EXPECT_EQ(first.value()->device(), info.st_dev);
    EXPECT_EQ(first.value()->inode(), info.st_ino);
    // A second holder, here through a descriptor of its own, is told at once.
    Result<std::optional<FileLock>> second = FileLock::TryAcquire("run.lock");
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_FALSE(second.value().has_value());
    // A moved lock is still held, and released only once.
    FileLock moved = std::move(*first.value());
    first.value().reset();
    EXPECT_TRUE(std::filesystem::exists("run.lock"));
    EXPECT_FALSE(FileLock::TryAcquire("run.lock").value().has_value());
  }
  EXPECT_FALSE(std::filesystem::exists("run.lock"));
  // The file of an earlier holder that was killed is taken over.
  WriteFile("run.lock", "");
  EXPECT_TRUE(FileLock::TryAcquire("run.lock").value().has_value());
  EXPECT_FALSE(std::filesystem::exists("run.lock"));
}

TEST_F(FileLockTest, WhatIsNotARegularFileIsRefused) {
  ASSERT_EQ(::symlink("elsewhere", "link.lock"), 0);
  ASSERT_EQ(::mkfifo("pipe.lock", 0644), 0);
  std::filesystem::create_directory("dir.lock");
  const std::pair<const char*, const char*> cases[] = {
      {"link.lock", "open link.lock: too many levels of symbolic links"},
      {"pipe.lock", "lock pipe.lock: not a regular file"},
      {"dir.lock", "open dir.lock: is a directory"},
      {"missing/run.lock", "open missing/run.lock: no such file or directory"},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(FileLock::TryAcquire(path).error().text(), error);
  }
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));
  EXPECT_TRUE(std::filesystem::is_fifo("pipe.lock"));
}

}  // namespace
}  // namespace uploader::base
