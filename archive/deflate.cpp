#include "archive/deflate.h"

#include <climits>

namespace uploader::archive {
namespace {

constexpr int kDeflateLevel = 5;

constexpr int kRawWindowBits = -15;  // negative: raw Deflate, no zlib header
constexpr int kMemLevel = 8;

int ZlibFlush(DeflateEnd end) {
  switch (end) {
    case DeflateEnd::kNone:
      return Z_NO_FLUSH;
    case DeflateEnd::kByteAlign:
      return Z_SYNC_FLUSH;
    case DeflateEnd::kFinish:
      return Z_FINISH;
  }
  return Z_NO_FLUSH;
}

// The failure of a zlib call `op` that returned `code`: "<op>: <zlib's description>".
base::Error ZlibError(std::string_view op, int code) {
  std::string text(op);
  text.append(": ").append(zError(code));
  return base::Error(std::move(text));
}

}  // namespace

RawDeflater::RawDeflater() : scratch_(std::make_unique_for_overwrite<char[]>(kOutputStep)) {
  const int code = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                                Z_DEFAULT_STRATEGY);
  if (code == Z_OK) {
    initialised_ = true;
  } else {
    setupFailure_ = ZlibError("deflateInit2", code);
  }
}

RawDeflater::~RawDeflater() {
  if (initialised_) deflateEnd(&stream_);
}

base::Error RawDeflater::Reset() {
  if (!initialised_) return setupFailure_;
  const int code = deflateReset(&stream_);
  return code == Z_OK ? base::Error() : ZlibError("deflateReset", code);
}

base::Error RawDeflater::SetDictionary(std::string_view dictionary) {
  if (!initialised_) return setupFailure_;
  const int code = deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                        static_cast<uInt>(dictionary.size()));
  return code == Z_OK ? base::Error() : ZlibError("deflateSetDictionary", code);
}

base::Error RawDeflater::Compress(std::string_view input, DeflateEnd end, std::string& out) {
  if (!initialised_) return setupFailure_;
  const int flush = ZlibFlush(end);
  // zlib counts input in uInt; larger inputs go in slices, all but the last unflushed.
  while (true) {
    const size_t slice = std::min<size_t>(input.size(), UINT_MAX);
    const bool lastSlice = slice == input.size();
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(slice);
    const int sliceFlush = lastSlice ? flush : Z_NO_FLUSH;
    int code = Z_OK;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(scratch_.get());
      stream_.avail_out = static_cast<uInt>(kOutputStep);
      code = deflate(&stream_, sliceFlush);
      if (code == Z_STREAM_ERROR) return ZlibError("deflate", code);
      out.append(scratch_.get(), kOutputStep - stream_.avail_out);
      // Output space filled completely means zlib may hold more; otherwise it is done.
    } while (stream_.avail_out == 0 && code != Z_STREAM_END);
    input.remove_prefix(slice);
    if (lastSlice) return base::Error();
  }
}

uint32_t Crc32(uint32_t crc, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t slice = std::min<size_t>(bytes.size(), UINT_MAX);
    crc = static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(slice)));
    bytes.remove_prefix(slice);
  }
  return crc;
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
  return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

}  // namespace uploader::archive
