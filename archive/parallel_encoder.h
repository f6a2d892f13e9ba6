// The parallel entry encoder: Deflate spread over worker threads, records kept in order.
//
// The walking thread hands over entries and file bytes as before. A file's bytes are cut
// into the blocks of the block format (entry_encoder.h); each block is compressed by a
// worker on its own, primed with the 32 KiB that precede it as dictionary and ended on a
// byte boundary (the last block of a file ends the stream), so the blocks of one file
// join into one valid raw Deflate stream, byte for byte the one that the encoder on the
// calling thread makes. The worker also computes the block's CRC-32.
//
// Every record goes into one ordered queue: local headers, blocks, descriptor marks and
// the finish. A writer thread takes the queue in order, waits for each block's worker,
// writes the bytes through the archive stream and combines the CRC-32s, so offsets and
// record order are those of a serial run. The bytes in flight (handed over and not yet
// written) are bounded by two blocks per thread, which bounds memory by threads x block
// size whatever the file sizes. The walking thread hands blocks over in jobs of about one
// block's worth of bytes, one worker per job, so a tree of small files does not pay a
// thread wake-up per file. A write failure on the writer thread is kept and returned by the next
// call on the walking thread, and by Finish.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/deflate.h"
#include "archive/entry_encoder.h"

namespace uploader::archive {

class ParallelEncoder : public EntryEncoder {
 public:
  // Starts `threads` workers (at least 1) and the writer thread, writing to `fd` (owned by
  // the caller), named `path` in failures, cutting files into blocks of `blockSize`
  // bytes (0 means kDefaultBlockSize). Throws std::system_error when a thread cannot be
  // started, after stopping those that were.
  ParallelEncoder(int fd, std::string path, unsigned threads, size_t blockSize);
  // Stops the threads; Finish should have been called.
  ~ParallelEncoder() override;

  base::Error BeginEntry(EntryHeader header) override;
  base::Error WriteData(std::string_view bytes) override;
  base::Error EndEntry() override;
  base::Error Finish() override;
  base::Error WrittenSoFar() override;

 private:
  struct Block;
  struct Record;

  // Walking thread: adds a block or record to the batch, handing the batch over when full.
  void SubmitBlock(std::string input, bool last);
  void Enqueue(Record record);
  // Walking thread: hands the batch to the workers and the writer, waiting for room.
  void Publish();
  base::Error Failure();
  void WorkerLoop();
  // Worker: compresses one block and marks it done.
  void Compress(RawDeflater& deflater, Block& block);
  void WriterLoop();
  void WriteRecord(Record& record);
  void Stop();

  ArchiveStream stream_;  // used by the writer thread only
  const size_t blockSize_;
  const size_t maxInFlightCost_;

  // Walking thread only: the open file's bytes not yet cut into a block, the 32 KiB
  // before them, and the records not yet handed over.
  std::string pending_;
  std::string history_;
  std::vector<Record> batch_;
  std::vector<std::shared_ptr<Block>> batchJob_;
  size_t batchCost_ = 0;

  // Writer thread only: the open entry's running CRC-32 and uncompressed size.
  uint32_t crc_ = 0;
  uint64_t uncompressed_ = 0;

  std::mutex mutex_;
  std::condition_variable workAvailable_;  // workers wait for blocks
  std::condition_variable blockDone_;      // the writer waits for its record or block
  std::condition_variable roomAvailable_;  // the walking thread waits for room in flight
  std::deque<std::vector<std::shared_ptr<Block>>> work_;  // jobs, in order
  std::deque<Record> records_;
  size_t inFlightCost_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  size_t unwritten_ = 0;  // records handed to the writer and not yet written
  base::Error failure_;
  std::atomic<bool> failed_ = false;  // set with failure_; read without the mutex

  std::vector<std::thread> workers_;
  std::thread writer_;
};

}  // namespace uploader::archive
