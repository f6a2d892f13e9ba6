// The progress of one request body on the status line (base/console.h): bytes sent of
// the total, the rate so far and the time left. Each send starts it anew, so a re-send
// or a redirect shows its own progress from 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace uploader::obs {

class UploadProgress {
 public:
  // Starts the progress of a body of `total` bytes, now.
  explicit UploadProgress(std::int64_t total);
  // Erases the status line.
  ~UploadProgress();
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;

  // `sent` bytes of the body have gone out: shows the line.
  void Sent(std::int64_t sent);

  // The line for `sent` of `total` bytes after `seconds`:
  // "uploading 12.3 of 100.0 MiB, 5.2 MiB/s, 0:17 left".
  static std::string Text(std::int64_t sent, std::int64_t total, double seconds);

 private:
  std::int64_t total_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace uploader::obs
