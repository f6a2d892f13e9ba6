/*
 * Drives OutputBuffer against real descriptors. The file's size after each call shows which bytes
 * were held and which were written, reading the file back shows that none were lost or reordered,
 * and a device that is always full shows how a failure is kept. The buffer does not own the
 * descriptor, so each test closes it itself.
 */
#include "archive/output_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::archive {
namespace {

off_t FileSize(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return status.st_size;
}

TEST(OutputBufferTest, HoldsSmallPiecesUntilFourKibibytesAreBufferedAndCountsThem) {
  testing::ScratchDir dir;
  const int fd = open(dir.path("out").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  {
    OutputBuffer output(fd, "out");
    EXPECT_OK(output.Write(std::string(4095, 'a')));
    EXPECT_EQ(FileSize(fd), 0);
    // The "b" fills the 4096th byte and sends the buffer out; the "c" stays behind as its only
    // byte.
    EXPECT_OK(output.Write("bc"));
    EXPECT_EQ(FileSize(fd), 4096);
    // A large piece tops the buffer up, and what is left of it, a buffer or more, goes
    // to the file at once.
    EXPECT_OK(output.Write(std::string(10000, 'd')));
    // 4095 bytes join the "c" to fill the buffer, and the remaining 5905 skip it, so nothing is
    // held now.
    EXPECT_EQ(FileSize(fd), 4097 + 10000);
    EXPECT_OK(output.Write(std::string(4095, 'e')));  // less than a buffer: held
    EXPECT_EQ(FileSize(fd), 4097 + 10000);
    EXPECT_OK(output.Write(std::string(4097, 'f')));  // the first byte tops it up
    EXPECT_EQ(FileSize(fd), 4097 + 10000 + 4095 + 4097);
    EXPECT_EQ(output.count(), 4097u + 10000u + 4095u + 4097u);
    EXPECT_OK(output.Write("g"));
    EXPECT_OK(output.Flush());
    EXPECT_EQ(FileSize(fd), 4097 + 10000 + 4095 + 4097 + 1);
  }
  std::string content(4097 + 10000 + 4095 + 4097 + 1, '\0');
  // The writes left the file position at the end; pread reads from offset 0 regardless.
  ASSERT_EQ(pread(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  EXPECT_EQ(content, std::string(4095, 'a') + "bc" + std::string(10000, 'd') +
                         std::string(4095, 'e') + std::string(4097, 'f') + "g");
  close(fd);
}

TEST(OutputBufferTest, KeepsEveryByteInOrderWhileTheFileIsMadeDurable) {
  testing::ScratchDir dir;
  const int fd = open(dir.path("out").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // Pieces of uneven sizes whose bytes tell their place, past two write-back steps.
  const size_t total = (size_t{17} << 20) + 12345;
  std::string expected(total, '\0');
  // The first term repeats every 256 bytes; the second shifts the pattern every 4099, so data
  // displaced by a whole buffer shows up.
  for (size_t i = 0; i < total; ++i) expected[i] = static_cast<char>((i * 7 + i / 4099) & 0xFF);
  {
    OutputBuffer output(fd, "out");
    // Sizes run 1, 4, 13, 40 and so on, up to 100003 at most. The + 1 keeps a piece from being
    // empty, which would stall the loop, and substr cuts the last one to fit.
    for (size_t at = 0, piece = 1; at < total; at += piece, piece = piece * 3 % 100003 + 1) {
      EXPECT_OK(output.Write(std::string_view(expected).substr(at, piece)));
    }
    EXPECT_OK(output.Finish());
    EXPECT_EQ(output.count(), total);
  }
  std::string content(total, '\0');
  ASSERT_EQ(pread(fd, content.data(), content.size(), 0), static_cast<ssize_t>(total));
  EXPECT_TRUE(content == expected);
  close(fd);
}

TEST(OutputBufferTest, AWriteFailureSticksToLaterWritesAndFlushes) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  OutputBuffer output(fd, "/dev/full");
  EXPECT_OK(output.Write("small"));  // buffered, the file is not touched yet
  const base::Error expected("write /dev/full: no space left on device");
  // The first real write happens here, and its error is the one kept.
  EXPECT_EQ(output.Flush(), expected);
  EXPECT_EQ(output.Write("more"), expected);
  EXPECT_EQ(output.Flush(), expected);
  EXPECT_EQ(output.Finish(), expected);
  close(fd);
}

}  // namespace
}  // namespace uploader::archive
