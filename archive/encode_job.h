// The work of the entry encoders, in jobs: archive records in order, with the file blocks
// among them read into one input buffer.
//
// A JobBuilder, on the thread that walks the tree, turns entries and their bytes into
// jobs. It holds the block format's cutting rule, the one both encoders follow: a file's
// bytes are cut into blocks of the block size, and a full block is cut only once another
// byte of the file arrives, so the last block ends the file's stream and a file of up to
// one block is one block. Block boundaries depend on positions in the file alone. The
// bytes are read straight into a job's input buffer (one block size), where the blocks of
// small files lie side by side, so a tree of small files costs one hand-over per buffer.
//
// CompressJob compresses every block of a job on its own (deflate.h) and computes its
// CRC-32; a JobWriter writes jobs in order, joining the blocks of each entry into its
// stream and combining their CRC-32s. The serial encoder does all three on the calling
// thread, the parallel one on three kinds of threads; the bytes are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/deflate.h"
#include "archive/zip_header.h"
#include "base/error.h"

namespace uploader::archive {

// Buffers of one size, used again rather than freed: the input and output buffers of the
// jobs come from here, so memory is allocated while the work ramps up and then reused,
// and what the process holds stays what the encoders count. Safe to share between
// threads.
class BufferPool {
 public:
  explicit BufferPool(size_t capacity) : capacity_(capacity) {}
  // Bytes in each buffer.
  size_t capacity() const { return capacity_; }
  // A buffer of capacity() bytes, one given back before or a new one.
  std::unique_ptr<char[]> Take();
  // Keeps `buffer` (taken from this pool, or null) for a later Take.
  void Give(std::unique_ptr<char[]> buffer);

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// The capacity of the pool buffers for blocks of `blockSize` bytes: a block's input, or
// the compressed blocks of one job, which are a little larger at worst.
size_t PoolBufferSize(size_t blockSize);

struct EncodeJob {
  struct Block {
    size_t inputOffset = 0;  // in `input`
    size_t inputSize = 0;
    bool last = false;        // the last block of its file, which ends the stream
    size_t outputOffset = 0;  // in `output`, set by CompressJob
    size_t outputSize = 0;
    uint32_t crc = 0;
  };
  struct Record {
    enum class Kind { kStartEntry, kBlock, kEndEntry, kFinish };
    Kind kind = Kind::kStartEntry;
    EntryHeader header;  // kStartEntry
    size_t block = 0;    // kBlock: index in `blocks`
  };

  std::vector<Record> records;
  std::vector<Block> blocks;
  std::unique_ptr<char[]> input;  // from the pool; null when no block has bytes here
  size_t inputUsed = 0;
  std::unique_ptr<char[]> output;  // set by CompressJob
  bool outputPooled = false;       // whether `output` came from the pool
  base::Error failure;             // of CompressJob
};

// Compresses every block of `job` with `compressor` into an output buffer from `pool`,
// computes each block's CRC-32 and gives the input back to the pool. A failure is kept in
// job.failure.
void CompressJob(EncodeJob& job, BlockCompressor& compressor, BufferPool& pool);
// Gives the output buffer of a written job back to the pool.
void ReleaseOutput(EncodeJob& job, BufferPool& pool);

// Writes jobs, in order, to an archive stream.
class JobWriter {
 public:
  explicit JobWriter(ArchiveStream& stream) : stream_(stream) {}
  // Writes the records of `job` (compressed before). Returns the job's compression
  // failure or the first write failure; the records after it are still handed to the
  // stream, whose own first failure sticks.
  base::Error Write(EncodeJob& job);

 private:
  ArchiveStream& stream_;
  uint32_t crc_ = 0;  // of the open entry so far
  uint64_t uncompressed_ = 0;
};

class JobBuilder {
 public:
  // Hands each finished job over; returns a failure to report to the caller (the serial
  // encoder's write failure), which does not stop the builder.
  using HandOver = std::function<base::Error(std::unique_ptr<EncodeJob>)>;

  // Cuts files into blocks of `blockSize` bytes, read into buffers from `pool` (of at
  // least that size); a job is handed over once its input buffer has no room for the
  // next block, or once it holds `maxRecords` records.
  JobBuilder(size_t blockSize, size_t maxRecords, BufferPool& pool, HandOver handOver);

  // Starts an entry; a file entry's bytes follow, about `expectedSize` of them (a hint
  // for placing them; the archive records the bytes actually given).
  base::Error BeginEntry(EntryHeader header, uint64_t expectedSize);
  // Room for the open file entry's next bytes: at most what is left of its block, never
  // empty. The bytes put there count once Commit is called.
  std::span<char> Space();
  // Counts `count` bytes put at the start of the last Space().
  base::Error Commit(size_t count);
  // Ends the open file entry: its last block and the end of the entry.
  base::Error EndEntry();
  // Adds the end of the archive and hands everything over.
  base::Error Finish();
  // Hands over what the open job holds.
  base::Error Flush();

 private:
  // Puts the open block into the open job's input, starting a new job when it lacks room.
  base::Error PlaceBlock();
  // Moves the open block, which outgrew the room left in the open job, to a new job.
  base::Error MoveBlock();
  void AddBlock(bool last);
  base::Error HandOverOpenJob();
  base::Error HandOverIfFull();
  size_t RoomInOpenJob() const;

  const size_t blockSize_;
  const size_t maxRecords_;
  BufferPool& pool_;
  HandOver handOver_;
  std::unique_ptr<EncodeJob> open_;
  std::unique_ptr<char[]> nextInput_;  // where the bytes after a full block go
  bool blockPlaced_ = false;           // the open block has its place in open_'s input
  size_t blockStart_ = 0;              // its offset there
  size_t inBlock_ = 0;                 // the open file's bytes in the open block
  uint64_t expectedLeft_ = 0;          // the open file's expected bytes still to come
};

}  // namespace uploader::archive
