// For tests: scratch directories removed again, with everything in them, when the test
// ends. ScratchDir is a directory of its own; ScratchDirTest also makes it the working
// directory (with umask 022) while the test runs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace uploader::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "uploader-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The absolute path of `relative` inside the directory.
  std::string path(const std::string& relative = "") const {
    return relative.empty() ? path_ : path_ + "/" + relative;
  }
  // Writes `content` to `relative`, creating parent directories.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path full = path(relative);
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
  }

 private:
  std::string path_;
};

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    previousMask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(previousMask_);
    std::filesystem::current_path(previous_);
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static unsigned Mode(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
  }

 private:
  ScratchDir scratch_;
  std::filesystem::path previous_;
  mode_t previousMask_ = 022;
};

}  // namespace uploader::testing
