// Holds the Deflate chunk joiner to zlib's inflater on arbitrary bytes, two ways:
// - the input as a stream: the walk accepts it exactly when zlib inflates it to its end
//   with nothing left over, and agrees on the bytes it stands for; an accepted stream,
//   ended as a joinable chunk and followed by an empty final block, inflates to the same;
// - the input as data: cut into chunks (size and level from its first bytes), each
//   compressed by libdeflate on its own and joined, it inflates back to itself.
#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/deflate_join.h"
#include "tests/support/deflate_data.h"

namespace {

using uploader::archive::EndAsJoinableChunk;
using uploader::archive::kJoinGrowth;
using uploader::archive::StreamLayout;
using uploader::archive::WalkDeflateStream;
using uploader::testing::InflateRaw;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckWalkAgainstInflate(std::string_view input) {
  std::string inflated;
  const bool inflates = InflateRaw(input, inflated);
  uploader::base::Result<StreamLayout> layout = WalkDeflateStream(input);
  Check(layout.ok() == inflates);
  if (!inflates) return;
  Check(layout.value().decodedSize == inflated.size());
  std::string chunk(input);
  chunk.resize(input.size() + kJoinGrowth);
  uploader::base::Result<size_t> ended =
      EndAsJoinableChunk(chunk.data(), input.size(), chunk.size(), inflated.size());
  Check(ended.ok());
  chunk.resize(ended.value());
  chunk.append("\x03\x00", 2);
  std::string joined;
  Check(InflateRaw(chunk, joined));
  Check(joined == inflated);
}

void CheckJoinedChunksInflate(std::string_view input) {
  if (input.size() < 3) return;
  const int level = static_cast<unsigned char>(input[0]) % 13;
  const size_t chunk = 1 + (static_cast<unsigned char>(input[1]) |
                            static_cast<size_t>(static_cast<unsigned char>(input[2])) << 8);
  const std::string_view data = input.substr(3);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  Check(compressor != nullptr);
  std::string joined;
  for (size_t pos = 0; pos == 0 || pos < data.size(); pos += chunk) {
    const std::string_view piece = data.substr(pos, chunk);
    std::string out(libdeflate_deflate_compress_bound(compressor, piece.size()) + kJoinGrowth,
                    '\0');
    size_t size = libdeflate_deflate_compress(compressor, piece.data(), piece.size(), out.data(),
                                              out.size() - kJoinGrowth);
    Check(size != 0);
    if (pos + chunk < data.size()) {
      uploader::base::Result<size_t> ended =
          EndAsJoinableChunk(out.data(), size, out.size(), piece.size());
      Check(ended.ok());
      size = ended.value();
    }
    joined.append(out.data(), size);
  }
  libdeflate_free_compressor(compressor);
  std::string inflated;
  Check(InflateRaw(joined, inflated));
  Check(inflated == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckWalkAgainstInflate(input);
  CheckJoinedChunksInflate(input);
  return 0;
}
