#include "archive/parallel_encoder.h"

#include <system_error>
#include <utility>

#include "archive/deflate.h"

namespace uploader::archive {
namespace {

// Records (headers, descriptor marks) collected before they are handed over even without
// blocks, so that a tree of directories does not pile up on the walking thread.
constexpr size_t kMaxBatchRecords = 256;
// Blocks of one job at most: a job of many small files is still shared out.
constexpr size_t kMaxBatchBlocks = 64;
// What a block costs besides its bytes (its records and buffers), so that in-flight work
// stays bounded also for a tree of empty files.
constexpr size_t kBlockOverhead = 1024;

}  // namespace

struct ParallelEncoder::Block {
  std::string input;
  std::string dictionary;
  bool last = false;
  size_t cost = 0;  // counted against the in-flight bound
  // Set by the worker, under the mutex when `done` is set.
  std::string output;
  uint32_t crc = 0;
  uint64_t inputSize = 0;
  base::Error failure;
  bool done = false;
};

struct ParallelEncoder::Record {
  enum class Kind { kStartEntry, kBlock, kEndEntry, kFinish };
  Kind kind;
  EntryHeader header;            // kStartEntry
  std::shared_ptr<Block> block;  // kBlock
};

ParallelEncoder::ParallelEncoder(int fd, std::string path, unsigned threads, size_t blockSize)
    : stream_(fd, std::move(path)),
      blockSize_(blockSize == 0 ? kDefaultBlockSize : blockSize),
      // Two blocks per worker keep every worker busy while the writer catches up.
      maxInFlightCost_(2 * static_cast<size_t>(threads == 0 ? 1 : threads) *
                       (blockSize_ + kDeflateWindowSize + kBlockOverhead)) {
  const unsigned count = threads == 0 ? 1 : threads;
  try {
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    writer_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    // The threads started so far must end before the caller falls back to serial work.
    Stop();
    throw;
  }
}

ParallelEncoder::~ParallelEncoder() { Stop(); }

void ParallelEncoder::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  blockDone_.notify_all();
  roomAvailable_.notify_all();
  if (writer_.joinable()) writer_.join();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

base::Error ParallelEncoder::Failure() {
  if (!failed_.load(std::memory_order_acquire)) return base::Error();
  std::lock_guard lock(mutex_);
  return failure_;
}

void ParallelEncoder::Enqueue(Record record) {
  batch_.push_back(std::move(record));
  if (batch_.size() >= kMaxBatchRecords) Publish();
}

base::Error ParallelEncoder::BeginEntry(EntryHeader header) {
  if (base::Error failure = Failure()) return failure;
  pending_.clear();
  history_.clear();
  Enqueue(Record{Record::Kind::kStartEntry, std::move(header), nullptr});
  return base::Error();
}

base::Error ParallelEncoder::WriteData(std::string_view bytes) {
  if (base::Error failure = Failure()) return failure;
  pending_.append(bytes);
  // A full block is cut only once more bytes follow it: the last block of a file must end
  // the stream, and a file of one block stays one block.
  while (pending_.size() > blockSize_) {
    std::string block = pending_.substr(0, blockSize_);
    pending_.erase(0, blockSize_);
    SubmitBlock(std::move(block), false);
  }
  return base::Error();
}

base::Error ParallelEncoder::EndEntry() {
  SubmitBlock(std::move(pending_), true);
  pending_.clear();
  history_.clear();
  Enqueue(Record{Record::Kind::kEndEntry, EntryHeader{}, nullptr});
  return Failure();
}

void ParallelEncoder::SubmitBlock(std::string input, bool last) {
  auto block = std::make_shared<Block>();
  block->dictionary = history_;
  block->last = last;
  if (!last) {
    history_.append(input);
    if (history_.size() > kDeflateWindowSize)
      history_.erase(0, history_.size() - kDeflateWindowSize);
  }
  block->cost = input.size() + block->dictionary.size() + kBlockOverhead;
  batchCost_ += block->cost;
  block->input = std::move(input);
  batchJob_.push_back(block);
  batch_.push_back(Record{Record::Kind::kBlock, EntryHeader{}, std::move(block)});
  if (batchCost_ >= blockSize_ || batchJob_.size() >= kMaxBatchBlocks) Publish();
}

void ParallelEncoder::Publish() {
  if (batch_.empty()) return;
  bool newHead = false;
  const bool hasWork = !batchJob_.empty();
  {
    std::unique_lock lock(mutex_);
    roomAvailable_.wait(lock, [this] { return inFlightCost_ < maxInFlightCost_ || stopping_; });
    inFlightCost_ += batchCost_;
    if (hasWork) work_.push_back(std::move(batchJob_));
    newHead = records_.empty();
    for (Record& record : batch_) records_.push_back(std::move(record));
    unwritten_ += batch_.size();
  }
  // One job wakes one worker; the writer waits only on the head record, so records
  // behind it are no news, and a block at the head is news only once its worker is done.
  if (hasWork) workAvailable_.notify_one();
  if (newHead) blockDone_.notify_one();
  batch_.clear();
  batchJob_.clear();
  batchCost_ = 0;
}

base::Error ParallelEncoder::WrittenSoFar() {
  Publish();
  std::unique_lock lock(mutex_);
  roomAvailable_.wait(lock, [this] { return unwritten_ == 0 || stopping_; });
  return failure_;
}

base::Error ParallelEncoder::Finish() {
  Enqueue(Record{Record::Kind::kFinish, EntryHeader{}, nullptr});
  Publish();
  {
    std::unique_lock lock(mutex_);
    roomAvailable_.wait(lock, [this] { return finished_; });
  }
  Stop();
  return Failure();
}

void ParallelEncoder::WorkerLoop() {
  RawDeflater deflater;
  while (true) {
    std::vector<std::shared_ptr<Block>> job;
    {
      std::unique_lock lock(mutex_);
      workAvailable_.wait(lock, [this] { return !work_.empty() || stopping_; });
      if (work_.empty()) return;
      job = std::move(work_.front());
      work_.pop_front();
    }
    for (const std::shared_ptr<Block>& block : job) Compress(deflater, *block);
  }
}

void ParallelEncoder::Compress(RawDeflater& deflater, Block& block) {
  std::string output;
  base::Error failure = deflater.Reset();
  if (!failure && !block.dictionary.empty()) failure = deflater.SetDictionary(block.dictionary);
  if (!failure) {
    failure = deflater.Compress(block.input,
                                block.last ? DeflateEnd::kFinish : DeflateEnd::kByteAlign, output);
  }
  const uint32_t crc = Crc32(0, block.input);
  const uint64_t inputSize = block.input.size();
  std::string().swap(block.input);  // the input is done with; free it now
  std::string().swap(block.dictionary);
  bool isHead = false;
  {
    std::lock_guard lock(mutex_);
    block.output = std::move(output);
    block.crc = crc;
    block.inputSize = inputSize;
    block.failure = std::move(failure);
    block.done = true;
    isHead = !records_.empty() && records_.front().block.get() == &block;
  }
  // A block behind the head is picked up when the writer reaches it, without waiting.
  if (isHead) blockDone_.notify_one();
}

void ParallelEncoder::WriterLoop() {
  while (true) {
    Record record;
    {
      std::unique_lock lock(mutex_);
      blockDone_.wait(lock, [this] {
        if (stopping_) return true;
        if (records_.empty()) return false;
        const Record& head = records_.front();
        return head.kind != Record::Kind::kBlock || head.block->done;
      });
      if (records_.empty() ||
          (records_.front().kind == Record::Kind::kBlock && !records_.front().block->done)) {
        return;  // stopped before the finish
      }
      record = std::move(records_.front());
      records_.pop_front();
    }
    WriteRecord(record);
    if (record.kind == Record::Kind::kFinish) return;
  }
}

void ParallelEncoder::WriteRecord(Record& record) {
  base::Error failure;
  switch (record.kind) {
    case Record::Kind::kStartEntry:
      crc_ = 0;
      uncompressed_ = 0;
      failure = stream_.StartEntry(std::move(record.header));
      break;
    case Record::Kind::kBlock: {
      Block& block = *record.block;
      failure = block.failure;
      if (!failure) failure = stream_.AppendCompressed(block.output);
      crc_ = Crc32Combine(crc_, block.crc, block.inputSize);
      uncompressed_ += block.inputSize;
      std::string().swap(block.output);
      break;
    }
    case Record::Kind::kEndEntry:
      failure = stream_.EndEntry(crc_, uncompressed_);
      break;
    case Record::Kind::kFinish:
      failure = stream_.Finish();
      break;
  }
  {
    std::lock_guard lock(mutex_);
    if (failure && !failure_) {
      failure_ = std::move(failure);
      failed_.store(true, std::memory_order_release);
    }
    if (record.kind == Record::Kind::kBlock) inFlightCost_ -= record.block->cost;
    if (record.kind == Record::Kind::kFinish) finished_ = true;
    --unwritten_;
  }
  roomAvailable_.notify_all();
}

}  // namespace uploader::archive
