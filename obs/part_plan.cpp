#include "obs/part_plan.h"

#include <algorithm>

namespace uploader::obs {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr int kPartsPerStep = 1000;
constexpr int kMaxDoublings = 8;  // 16 MiB << 8 = 4 GiB

}  // namespace

std::int64_t PartSize(int number, std::optional<std::int64_t> knownSize) {
  if (knownSize) {
    const std::int64_t fitting = (*knownSize + kMaxParts - 1) / kMaxParts;
    return std::max(kPartSize, (fitting + kMiB - 1) / kMiB * kMiB);
  }
  const int doublings = std::min((std::max(number, 1) - 1) / kPartsPerStep, kMaxDoublings);
  return kPartSize << doublings;
}

}  // namespace uploader::obs
