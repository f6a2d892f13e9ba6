// The upload of a large file in parts, run on a thread of its own so that it can begin
// while the file is still being written (base/growing_file.h).
//
// The thread waits until the file holds more than the threshold. If the file is complete
// (or fails) first, nothing is sent: the caller uploads it whole as before. Otherwise one
// attempt is a multipart upload: the start (with the object's Content-Type and user
// metadata), the parts, each sent as soon as the file holds it and one byte more (so the
// last part, with the archive's central directory, goes only once the file is complete
// and in place), up to the setting's number in flight, then the completion, listing every
// part with the ETag the service gave it, and last the object's metadata anew with the
// MD5 of the whole file as "md5", which a single PUT's ETag gives and a multipart ETag does
// not. The digest is only known when the last byte is written, after the start, where a
// service takes the metadata, so it is set by a copy of the object onto itself; until
// then the object has no "md5". Every request has the send loop of the client (client.h).
//
// A failed attempt is aborted (the service frees its parts) and, unless the file failed or
// the upload was given up, a second one starts afresh from the file's first byte. Nothing
// is printed here: the caller prints the upload's lines in their usual order once the file
// is complete, whatever went out meanwhile. At a terminal, once the file is complete, the
// status line shows the bytes sent across the parts in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/growing_file.h"
#include "obs/client.h"
#include "obs/part_settings.h"

namespace uploader::obs {

// How one attempt ended: a failure, or the status of the completion (200: stored).
struct AttemptOutcome {
  base::Error err;
  int status = 0;
};

// The user metadata name under which the object keeps the MD5 of its bytes (lower-case
// hexadecimal): "x-amz-meta-md5".
inline constexpr const char* kDigestMetadata = "md5";

class MultipartUpload {
 public:
  // Starts the thread for the object `input` names (its SourceFile is the file's final
  // path: read for nothing but naming failures and choosing the Content-Type), with the
  // bytes of `file`, which must outlive this object.
  MultipartUpload(std::shared_ptr<Client> client, PutFileInput input, base::GrowingFile& file,
                  PartSettings settings);
  // Gives up what is still under way, aborting an upload that is open, and waits for it.
  ~MultipartUpload();
  MultipartUpload(const MultipartUpload&) = delete;
  MultipartUpload& operator=(const MultipartUpload&) = delete;

  // Waits until it is known whether the file goes up in parts: true once it held more
  // than the threshold; false when it was complete at or below it, or failed first.
  bool InParts();
  // Waits for attempt `index` (0 or 1) to end; the second ends at once, with the first's
  // failure, when there is no second (the file failed, or the upload was given up).
  AttemptOutcome Outcome(int index);
  // Ends what is under way and aborts an open upload; no further attempt starts.
  void GiveUp();

 private:
  class Attempt;
  void Run();
  bool Stopped();
  void Publish(int index, AttemptOutcome outcome);

  std::shared_ptr<Client> client_;
  PutFileInput input_;
  base::GrowingFile& file_;
  PartSettings settings_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> inParts_;
  std::optional<AttemptOutcome> outcomes_[2];
  std::atomic<bool> givenUp_{false};
  std::thread thread_;
};

}  // namespace uploader::obs
