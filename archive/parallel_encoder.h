// The parallel entry encoder: Deflate spread over worker threads, records kept in order.
//
// The walking thread builds jobs (encode_job.h): records in archive order with the blocks
// among them, read straight into each job's input buffer of one block size. A job goes
// to one worker, which compresses its blocks and computes their CRC-32s, and to one
// ordered queue, which a writer thread takes in order: it waits for each job's worker and
// writes the records through the archive stream, so offsets and record order are those
// of a serial run, and the archive is the serial encoder's byte for byte.
//
// Memory is bounded by the threads and the block size, whatever the file sizes. Every
// input and output buffer (one block size and about 1% more) comes from one pool: a job
// counts two of them from its hand-over until compressed (its input, and the output its
// worker will need), one until written. The jobs in flight count at most three per worker
// and four more (MaxBuffersInFlight): two for the job a worker compresses, one for a job
// done but waiting to be written behind a slower one, and a few so that a worker done
// finds the next job waiting; the walking thread holds up to three more (the open job's,
// the next block's, a block moving). A job holds
// one block size of bytes or 256 records, so a tree of small files costs one hand-over
// per job, not per file. A write failure on the writer thread is kept and returned by the
// next call on the walking thread, and by Finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/encode_job.h"
#include "archive/entry_encoder.h"

namespace uploader::archive {

class ParallelEncoder : public EntryEncoder {
 public:
  // Starts `threads` workers (at least 1) compressing at `level`, and the writer thread,
  // writing to `fd` (owned by the caller), named `path` in failures, cutting files into
  // blocks of `blockSize` bytes. Throws std::system_error when a thread cannot be
  // started, after stopping those that were.
  ParallelEncoder(int fd, std::string path, unsigned threads, size_t blockSize, int level);
  // Stops the threads; Finish should have been called.
  ~ParallelEncoder() override;

  // The most pool buffers the jobs in flight hold with `threads` workers.
  static size_t MaxBuffersInFlight(unsigned threads);

  base::Error BeginEntry(EntryHeader header, uint64_t expectedSize) override;
  std::span<char> Space() override;
  base::Error Commit(size_t count) override;
  base::Error EndEntry() override;
  base::Error Finish() override;
  base::Error WrittenSoFar() override;

 private:
  // A job on its way: in the write queue, and until compressed in the work queue.
  struct Slot {
    std::unique_ptr<EncodeJob> job;
    size_t cost = 0;  // counted against the bound of what is in flight
    bool done = false;
  };

  // Walking thread: hands a job to the workers and the writer, waiting for room.
  base::Error Publish(std::unique_ptr<EncodeJob> job);
  base::Error Failure();
  void WorkerLoop(int level);
  void WriterLoop();
  void Stop();

  ArchiveStream stream_;  // writer thread only
  JobWriter writer_;      // writer thread only
  BufferPool pool_;       // every job's input and output buffers
  JobBuilder builder_;    // walking thread only
  const size_t maxInFlightCost_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;  // workers wait for jobs
  std::condition_variable headDone_;       // the writer waits for the job at the head
  std::condition_variable roomAvailable_;  // the walking thread waits for room, or the writer
  std::deque<Slot> queue_;                 // in archive order
  std::deque<Slot*> work_;                 // the jobs not yet taken by a worker, in order
  size_t inFlightCost_ = 0;
  size_t unwritten_ = 0;  // jobs handed over and not yet written (the queue, and the writer's)
  bool stopping_ = false;
  bool finished_ = false;
  base::Error failure_;
  std::atomic<bool> failed_ = false;  // set with failure_; read without the mutex

  std::vector<std::thread> workers_;
  std::thread writerThread_;
};

}  // namespace uploader::archive
