// For tests: a fresh temporary directory that is the working directory while the test
// runs, removed again afterwards with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace uploader::testing {

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "uploader-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::current_path(root_);
    previousMask_ = ::umask(022);
  }

  void TearDown() override {
    ::umask(previousMask_);
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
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
  std::filesystem::path previous_;
  std::filesystem::path root_;
  mode_t previousMask_ = 022;
};

}  // namespace uploader::testing
