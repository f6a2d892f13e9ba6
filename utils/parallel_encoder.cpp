#include "utils/parallel_encoder.h"

#include <sched.h>

#include <utility>

#include "utils/deflate.h"

namespace uploader::utils {
namespace {

constexpr size_t kDictionarySize = 32 * 1024;  // the Deflate window

}  // namespace

unsigned AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

struct ParallelEncoder::Block {
  std::string input;
  std::string dictionary;
  bool last = false;
  // Set by the worker, under the mutex when `done` is set.
  std::string output;
  uint32_t crc = 0;
  uint64_t inputSize = 0;
  Error failure;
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
      maxInFlight_(2 * static_cast<size_t>(threads == 0 ? 1 : threads)) {
  const unsigned count = threads == 0 ? 1 : threads;
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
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

Error ParallelEncoder::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void ParallelEncoder::Enqueue(Record record) {
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  blockDone_.notify_one();
}

Error ParallelEncoder::BeginEntry(EntryHeader header) {
  if (Error failure = Failure()) return failure;
  pending_.clear();
  history_.clear();
  Enqueue(Record{Record::Kind::kStartEntry, std::move(header), nullptr});
  return Error();
}

Error ParallelEncoder::WriteData(std::string_view bytes) {
  if (Error failure = Failure()) return failure;
  pending_.append(bytes);
  // A full block is cut only once more bytes follow it: the last block of a file must end
  // the stream, and a file of one block stays one block.
  while (pending_.size() > blockSize_) {
    std::string block = pending_.substr(0, blockSize_);
    pending_.erase(0, blockSize_);
    SubmitBlock(std::move(block), false);
  }
  return Error();
}

Error ParallelEncoder::EndEntry() {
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
    if (history_.size() > kDictionarySize) history_.erase(0, history_.size() - kDictionarySize);
  }
  block->input = std::move(input);
  {
    std::unique_lock lock(mutex_);
    roomAvailable_.wait(lock, [this] { return inFlight_ < maxInFlight_ || stopping_; });
    ++inFlight_;
    work_.push_back(block);
    records_.push_back(Record{Record::Kind::kBlock, EntryHeader{}, block});
  }
  workAvailable_.notify_one();
  blockDone_.notify_one();
}

Error ParallelEncoder::Finish() {
  Enqueue(Record{Record::Kind::kFinish, EntryHeader{}, nullptr});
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
    std::shared_ptr<Block> block;
    {
      std::unique_lock lock(mutex_);
      workAvailable_.wait(lock, [this] { return !work_.empty() || stopping_; });
      if (work_.empty()) return;
      block = std::move(work_.front());
      work_.pop_front();
    }
    std::string output;
    Error failure = deflater.Reset();
    if (!failure && !block->dictionary.empty()) failure = deflater.SetDictionary(block->dictionary);
    if (!failure) {
      failure = deflater.Compress(
          block->input, block->last ? DeflateEnd::kFinish : DeflateEnd::kByteAlign, output);
    }
    const uint32_t crc = Crc32(0, block->input);
    const uint64_t inputSize = block->input.size();
    std::string().swap(block->input);  // the input is done with; free it now
    std::string().swap(block->dictionary);
    {
      std::lock_guard lock(mutex_);
      block->output = std::move(output);
      block->crc = crc;
      block->inputSize = inputSize;
      block->failure = std::move(failure);
      block->done = true;
    }
    blockDone_.notify_all();
  }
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
  Error failure;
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
    if (failure && !failure_) failure_ = std::move(failure);
    if (record.kind == Record::Kind::kBlock) --inFlight_;
    if (record.kind == Record::Kind::kFinish) finished_ = true;
  }
  roomAvailable_.notify_all();
}

}  // namespace uploader::utils
