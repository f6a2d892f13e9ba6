#include "base/cpu_count.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace uploader::base {
namespace {

// The count follows the affinity mask, not the machine: a thread bound to one CPU sees 1,
// bound to two sees 2 (where the process may use two).
TEST(CpuCountTest, FollowsTheAffinityMask) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(AvailableCpus(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  for (const int wanted : {1, 2}) {
    if (CPU_COUNT(&allowed) < wanted) continue;
    cpu_set_t bound;
    CPU_ZERO(&bound);
    for (int cpu = 0, taken = 0; taken < wanted; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &bound);
        ++taken;
      }
    }
    unsigned seen = 0;
    std::thread([&] {
      if (sched_setaffinity(0, sizeof bound, &bound) == 0) seen = AvailableCpus();
    }).join();
    EXPECT_EQ(seen, static_cast<unsigned>(wanted));
  }
}

}  // namespace
}  // namespace uploader::base
