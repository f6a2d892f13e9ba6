#include "obs/upload_progress.h"

#include <cstdio>
#include <limits>

#include "base/console.h"
#include "base/progress_text.h"

namespace uploader::obs {
namespace {

// The rate is shown only once it means something.
constexpr double kMinSeconds = 0.5;

}  // namespace

UploadProgress::UploadProgress(std::int64_t total)
    : total_(total), start_(std::chrono::steady_clock::now()) {}

UploadProgress::~UploadProgress() { base::ClearStatus(); }

void UploadProgress::Sent(std::int64_t sent) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  base::ShowStatus(Text(sent, total_, seconds));
}

std::string UploadProgress::Text(std::int64_t sent, std::int64_t total, double seconds) {
  const auto bytes = [](std::int64_t count) {
    return base::MebibyteText(count > 0 ? static_cast<std::uint64_t>(count) : 0);
  };
  std::string text = "uploading " + bytes(sent) + " of " + bytes(total) + " MiB";
  if (seconds < kMinSeconds || sent <= 0) return text + ", --.- MiB/s, --:-- left";
  const double rate = static_cast<double>(sent) / seconds;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f", rate / (1024.0 * 1024.0));
  const double left = static_cast<double>(total - sent) / rate;
  return text + ", " + rateText + " MiB/s, " + base::DurationText(left) + " left";
}

}  // namespace uploader::obs
