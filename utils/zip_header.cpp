#include "utils/zip_header.h"

#include <ctime>

#include "utils/zip_records.h"

namespace uploader::utils {

DosDateTime ToDosDateTime(int64_t unixSeconds) {
  const time_t seconds = static_cast<time_t>(unixSeconds);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  const int year = utc.tm_year + 1900;
  const int month = utc.tm_mon + 1;
  DosDateTime result;
  // The casts wrap modulo 65536 on purpose: the format has no room for other years.
  result.time = static_cast<uint16_t>(utc.tm_hour * 2048 + utc.tm_min * 32 + utc.tm_sec / 2);
  result.date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + utc.tm_mday);
  return result;
}

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its code point, or -1 when the bytes there
// are not a valid, shortest-form encoding of a scalar value. Advances `pos` past it.
int32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = 0;
  int32_t value = 0;
  int32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (pos + length > text.size()) return -1;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  pos += length;
  return value;
}

}  // namespace

bool NeedsUtf8Flag(std::string_view name) {
  bool needed = false;
  size_t pos = 0;
  while (pos < name.size()) {
    const int32_t character = DecodeUtf8(name, pos);
    if (character < 0) return false;
    if (character < 0x20 || character > 0x7D || character == 0x5C) needed = true;
  }
  return needed;
}

uint32_t ExternalAttributes(uint32_t unixMode) {
  uint32_t attributes = unixMode << 16;
  if ((unixMode & 0xF000) == kModeDirectory) attributes |= 0x10;
  if ((unixMode & 0200) == 0) attributes |= 0x01;
  return attributes;
}

std::string ExtendedTimestampField(int64_t unixSeconds) {
  RecordBuilder field;
  field.u16(0x5455).u16(5).u8(1).u32(static_cast<uint32_t>(unixSeconds));
  return field.take();
}

}  // namespace uploader::utils
