#include "utils/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/console.h"
#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::utils {
namespace {

using CopyTest = testing::ScratchDirTest;

std::string RandomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

TEST_F(CopyTest, CopiesExactBytesOfEverySize) {
  // Sizes around the kernel chunk and the fallback buffer, and none at all.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{(3 << 20) + 5}}) {
    const std::string content = RandomBytes(size);
    WriteFile("source.bin", content);
    base::ConsoleCapture capture;
    ASSERT_OK(Copy("source.bin", "dest.bin"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(ReadFile("dest.bin"), content) << size;
    std::filesystem::remove("dest.bin");
  }
}

TEST_F(CopyTest, CreatesWithMode0644UnderTheUmaskAndKeepsAnExistingMode) {
  WriteFile("source.txt", "short");
  ASSERT_OK(Copy("source.txt", "new.txt"));
  EXPECT_EQ(Mode("new.txt"), 0644u);
  ::umask(077);
  ASSERT_OK(Copy("source.txt", "private.txt"));
  EXPECT_EQ(Mode("private.txt"), 0600u);

  WriteFile("longer.txt", std::string(100000, 'x'));
  ASSERT_EQ(::chmod("longer.txt", 0751), 0);
  ASSERT_OK(Copy("source.txt", "longer.txt"));
  EXPECT_EQ(ReadFile("longer.txt"), "short");
  EXPECT_EQ(Mode("longer.txt"), 0751u);
}

TEST_F(CopyTest, CopiesFilesWhoseSizeTheKernelDoesNotKnow) {
  // procfs reports a size of 0, and a character device has none.
  ASSERT_OK(Copy("/proc/self/status", "status.txt"));
  EXPECT_NE(ReadFile("status.txt").find("Pid:"), std::string::npos);
  WriteFile("null.txt", "old");
  ASSERT_OK(Copy("/dev/null", "null.txt"));
  EXPECT_EQ(ReadFile("null.txt"), "");
}

TEST_F(CopyTest, CopyOntoItselfKeepsTheContent) {
  std::filesystem::create_directory("stage");
  WriteFile("stage/app.js", "console.log(1)");
  ASSERT_OK(Copy("stage/app.js", "./stage/app.js"));
  EXPECT_EQ(ReadFile("stage/app.js"), "console.log(1)");
  ASSERT_EQ(::link("stage/app.js", "hard.js"), 0);
  ASSERT_OK(Copy("hard.js", "stage/app.js"));
  EXPECT_EQ(ReadFile("stage/app.js"), "console.log(1)");
}

TEST_F(CopyTest, PrintsAndReturnsTheSystemErrorLeavingAnUnreadSourcesDestAlone) {
  WriteFile("source.txt", "content");
  std::filesystem::create_directory("srcdir");
  struct Case {
    std::string source;
    std::string dest;
    std::string error;
  } cases[] = {
      {"missing.txt", "dest.txt", "open missing.txt: no such file or directory"},
      {"srcdir", "dest.txt", "read srcdir: is a directory"},
      // Opens, and then fails on its very first read.
      {"/proc/self/mem", "dest.txt", "read /proc/self/mem: input/output error"},
      {"source.txt/x", "dest.txt", "open source.txt/x: not a directory"},
      {"source.txt", "nodir/dest.txt", "open nodir/dest.txt: no such file or directory"},
      {"source.txt", "srcdir", "open srcdir: is a directory"},
      {"source.txt", "/dev/full", "write /dev/full: no space left on device"},
  };
  for (const Case& c : cases) {
    WriteFile("dest.txt", "previous");
    base::ConsoleCapture capture;
    const base::Error err = Copy(c.source, c.dest);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(capture.text(), c.error + "\n");
    EXPECT_EQ(ReadFile("dest.txt"), "previous") << c.source;
  }
  // A source that cannot be read does not create a missing destination either.
  base::ConsoleCapture capture;
  EXPECT_FAILS(Copy("srcdir", "created.txt"));
  EXPECT_FALSE(std::filesystem::exists("created.txt"));
  EXPECT_FALSE(std::filesystem::exists("nodir"));
}

}  // namespace
}  // namespace uploader::utils
