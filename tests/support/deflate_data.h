// For tests of Deflate: raw streams inflated by zlib, the independent reader, and data of
// the kinds Deflate meets (text, runs of one byte, noise).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace uploader::testing {

// Inflates the raw Deflate stream `compressed` into `out`. Returns true when the stream
// is valid and ends exactly at its last byte.
inline bool InflateRaw(std::string_view compressed, std::string& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int code = Z_OK;
  while (code == Z_OK) {
    char buffer[16384];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (code == Z_BUF_ERROR && stream.avail_out != 0) break;  // the input ran out
  }
  const bool ended = code == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return ended;
}

// `size` bytes of text, runs of one byte and noise in turns, the same for the same
// `seed`: every kind of Deflate block turns up, and matches reach across any cut.
inline std::string MixedData(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) {
    switch (random() % 3) {
      case 0:
        data += "block after block " + std::to_string(random() % 700) + "\n";
        break;
      case 1:
        data.append(random() % 400, static_cast<char>('a' + random() % 3));
        break;
      default:
        for (unsigned i = random() % 3000; i > 0; --i) data.push_back(static_cast<char>(random()));
    }
  }
  data.resize(size);
  return data;
}

// `size` bytes that Deflate cannot shrink, the same for the same `seed`.
inline std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

}  // namespace uploader::testing
