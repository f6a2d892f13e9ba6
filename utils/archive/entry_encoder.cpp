#include "utils/archive/entry_encoder.h"

#include <system_error>

#include "utils/archive/parallel_encoder.h"

namespace uploader::utils::archive {

std::unique_ptr<EntryEncoder> MakeEntryEncoder(int fd, const std::string& path,
                                               const DeflateSettings& settings) {
  const unsigned threads = settings.threads != 0 ? settings.threads : AvailableCpus();
  // On one CPU the pipeline would only add hand-overs: the serial encoder does the same
  // work with one stream per file.
  if (threads == 1) return std::make_unique<SerialEncoder>(fd, path);
  try {
    return std::make_unique<ParallelEncoder>(fd, path, threads, settings.blockSize);
  } catch (const std::system_error&) {
    // No threads to be had (a process limit): the archive is the same when made serially.
    return std::make_unique<SerialEncoder>(fd, path);
  }
}

SerialEncoder::SerialEncoder(int fd, std::string path) : stream_(fd, std::move(path)) {}

base::Error SerialEncoder::BeginEntry(EntryHeader header) {
  const bool isFile = !header.isDirectory();
  if (base::Error failure = stream_.StartEntry(std::move(header))) return failure;
  if (!isFile) return base::Error();
  crc_ = 0;
  uncompressed_ = 0;
  return deflater_.Reset();
}

base::Error SerialEncoder::WriteData(std::string_view bytes) {
  crc_ = Crc32(crc_, bytes);
  uncompressed_ += bytes.size();
  compressed_.clear();
  if (base::Error failure = deflater_.Compress(bytes, DeflateEnd::kNone, compressed_))
    return failure;
  return stream_.AppendCompressed(compressed_);
}

base::Error SerialEncoder::EndEntry() {
  compressed_.clear();
  if (base::Error failure = deflater_.Compress({}, DeflateEnd::kFinish, compressed_))
    return failure;
  if (base::Error failure = stream_.AppendCompressed(compressed_)) return failure;
  return stream_.EndEntry(crc_, uncompressed_);
}

base::Error SerialEncoder::Finish() { return stream_.Finish(); }

}  // namespace uploader::utils::archive
