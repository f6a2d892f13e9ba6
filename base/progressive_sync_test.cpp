#include "base/progressive_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::base {
namespace {

constexpr ProgressiveSync::Steps kSmallSteps{4096, 4 * 4096};

// Writes `pieces` pieces of 3000 bytes to `fd`, telling `sync` after each.
void WritePieces(int fd, ProgressiveSync& sync, int pieces) {
  const std::string piece(3000, 'x');
  uint64_t total = 0;
  for (int i = 0; i < pieces; ++i) {
    ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    total += piece.size();
    sync.Written(total);
  }
}

TEST(ProgressiveSyncTest, AFileWrittenPastManyStepsStaysWholeAndNothingFails) {
  testing::ScratchDir dir;
  const int fd = open(dir.path("out").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  {
    ProgressiveSync sync(fd, "out", kSmallSteps);
    WritePieces(fd, sync, 100);
    EXPECT_OK(sync.Finish());
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 300000);
  close(fd);
}

TEST(ProgressiveSyncTest, WhatCannotBeSyncedIsNoFailureButASyncFailureIsKept) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
  {
    // A pipe keeps nothing to synchronise (EINVAL).
    ProgressiveSync sync(pipeEnds[1], "pipe", kSmallSteps);
    sync.Written(kSmallSteps.durable);
    EXPECT_OK(sync.Finish());
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  {
    // The step reached before Finish is synced, and its failure returned, every time.
    ProgressiveSync sync(-1, "gone", kSmallSteps);
    sync.Written(kSmallSteps.durable);
    EXPECT_EQ(sync.Finish(), SysError("fsync", "gone", EBADF));
    EXPECT_EQ(sync.Finish(), SysError("fsync", "gone", EBADF));
  }
  {
    // Below the first step nothing runs, so nothing can fail.
    ProgressiveSync sync(-1, "gone", kSmallSteps);
    sync.Written(kSmallSteps.writeBack - 1);
    EXPECT_OK(sync.Finish());
  }
}

}  // namespace
}  // namespace uploader::base
