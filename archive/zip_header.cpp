#include "archive/zip_header.h"

#include "archive/zip_records.h"
#include "base/utf8.h"

namespace uploader::archive {

namespace {

struct CivilDate {
  int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The proleptic Gregorian date `days` after 1970-01-01, for any 64-bit count: gmtime's
// int year would overflow for the times some file systems accept.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;  // count from 0000-03-01, so that leap days end each 400-year era
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  CivilDate date;
  date.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  date.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  date.year = static_cast<int64_t>(yearOfEra) + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

}  // namespace

DosDateTime ToDosDateTime(int64_t unixSeconds) {
  constexpr int64_t kDay = 86400;
  const int64_t days = unixSeconds / kDay - (unixSeconds % kDay < 0 ? 1 : 0);
  const int64_t secondOfDay = unixSeconds - days * kDay;
  const CivilDate date = CivilFromDays(days);
  DosDateTime result;
  const int64_t hour = secondOfDay / 3600;
  const int64_t minute = secondOfDay / 60 % 60;
  const int64_t second = secondOfDay % 60;
  result.time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  // Unsigned arithmetic wraps modulo 65536 on purpose: the format has no room for other
  // years.
  const uint64_t yearsSince1980 = static_cast<uint64_t>(date.year) - 1980;
  result.date = static_cast<uint16_t>(yearsSince1980 * 512 + date.month * 32 + date.day);
  return result;
}

bool NeedsUtf8Flag(std::string_view name) {
  bool needed = false;
  while (!name.empty()) {
    const base::utf8::DecodedRune decoded = base::utf8::Decode(name);
    if (!decoded.valid) return false;
    const char32_t c = decoded.rune;
    if (c < 0x20 || c > 0x7D || c == 0x5C) needed = true;
    name.remove_prefix(decoded.length);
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

}  // namespace uploader::archive
