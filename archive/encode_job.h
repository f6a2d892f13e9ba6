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
#include <span>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/deflate.h"
#include "archive/zip_header.h"
#include "base/error.h"

namespace uploader::archive {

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
  std::unique_ptr<char[]> input;  // null when no block has bytes here; capacity: the block size
  size_t inputUsed = 0;
  std::unique_ptr<char[]> output;  // set by CompressJob
  base::Error failure;             // of CompressJob
};

// Compresses every block of `job` with `compressor`, computes each block's CRC-32 and
// releases the input. A failure is kept in job.failure.
void CompressJob(EncodeJob& job, BlockCompressor& compressor);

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

  // Cuts files into blocks of `blockSize` bytes; a job is handed over once its input
  // buffer has no room for the next block, or once it holds `maxRecords` records.
  JobBuilder(size_t blockSize, size_t maxRecords, HandOver handOver);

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
  // Takes back an input buffer of a job that was handed over, for later jobs.
  void Recycle(std::unique_ptr<char[]> input);

 private:
  // Puts the open block into the open job's input, starting a new job when it lacks room.
  base::Error PlaceBlock();
  // Moves the open block, which outgrew the room left in the open job, to a new job.
  base::Error MoveBlock();
  void AddBlock(bool last);
  base::Error HandOverOpenJob();
  base::Error HandOverIfFull();
  std::unique_ptr<char[]> NewInput();
  size_t RoomInOpenJob() const;

  const size_t blockSize_;
  const size_t maxRecords_;
  HandOver handOver_;
  std::unique_ptr<EncodeJob> open_;
  std::unique_ptr<char[]> nextInput_;  // where the bytes after a full block go
  std::unique_ptr<char[]> spare_;      // an input buffer to use again
  bool blockPlaced_ = false;           // the open block has its place in open_'s input
  size_t blockStart_ = 0;              // its offset there
  size_t inBlock_ = 0;                 // the open file's bytes in the open block
  uint64_t expectedLeft_ = 0;          // the open file's expected bytes still to come
};

}  // namespace uploader::archive
