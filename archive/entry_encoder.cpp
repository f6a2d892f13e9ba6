#include "archive/entry_encoder.h"

#include <system_error>
#include <utility>

#include "archive/archive_stream.h"
#include "archive/deflate.h"
#include "archive/encode_job.h"
#include "archive/parallel_encoder.h"
#include "base/cpu_count.h"

namespace uploader::archive {
namespace {

// Everything on the calling thread: each job is compressed and written as soon as it is
// complete, and every record is a job of its own, so a write failure is returned by the
// call that met it.
class SerialEncoder final : public EntryEncoder {
 public:
  SerialEncoder(int fd, std::string path, size_t blockSize, int level)
      : stream_(fd, std::move(path)),
        writer_(stream_),
        compressor_(level),
        pool_(PoolBufferSize(blockSize)),
        builder_(blockSize, 1, pool_,
                 [this](std::unique_ptr<EncodeJob> job) { return Encode(std::move(job)); }) {}

  base::Error BeginEntry(EntryHeader header, uint64_t expectedSize) override {
    return builder_.BeginEntry(std::move(header), expectedSize);
  }
  std::span<char> Space() override { return builder_.Space(); }
  base::Error Commit(size_t count) override { return builder_.Commit(count); }
  base::Error EndEntry() override { return builder_.EndEntry(); }
  base::Error Finish() override { return builder_.Finish(); }
  // Everything is written as it is handed over, and its failures were returned then.
  base::Error WrittenSoFar() override { return base::Error(); }

 private:
  base::Error Encode(std::unique_ptr<EncodeJob> job) {
    if (!job->blocks.empty()) CompressJob(*job, compressor_, pool_);
    base::Error failure = writer_.Write(*job);
    ReleaseOutput(*job, pool_);
    return failure;
  }

  ArchiveStream stream_;
  JobWriter writer_;
  BlockCompressor compressor_;
  BufferPool pool_;  // three buffers in all: an input, the next input, an output
  JobBuilder builder_;
};

}  // namespace

std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings) {
  const unsigned threads = settings.threads != 0 ? settings.threads : base::AvailableCpus();
  const size_t blockSize = settings.blockSize != 0 ? settings.blockSize : kDefaultBlockSize;
  const int level = settings.level != 0 ? settings.level : kDefaultLevel;
  // On one CPU the pipeline would only add hand-overs.
  if (threads == 1) return std::make_unique<SerialEncoder>(fd, path, blockSize, level);
  try {
    return std::make_unique<ParallelEncoder>(fd, path, threads, blockSize, level);
  } catch (const std::system_error&) {
    // No threads to be had (a process limit): the same archive is made on this thread.
    return std::make_unique<SerialEncoder>(fd, path, blockSize, level);
  }
}

}  // namespace uploader::archive
