// Entry headers of a ZIP archive and the rules that fill them.
//
// An entry header holds everything the archive records about one entry: its name, its
// time, its Unix mode and the fields derived from them (MS-DOS time and date, flags,
// versions, external attributes), and the CRC-32 and sizes that are known only once the
// entry's data has been written. The record layout that serialises a header lives in
// zip_records.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uploader::archive {

// Compression methods used by the archive.
inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// General purpose flag bits.
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

// Version made by: Unix creator (3) in the high byte, version 2.0 in the low byte.
inline constexpr uint16_t kVersionMadeBy = 0x0314;
inline constexpr uint16_t kVersionDefault = 20;
inline constexpr uint16_t kVersionZip64 = 45;

// Sizes and offsets at or above this value need the ZIP64 forms.
inline constexpr uint64_t kZip64Limit = 0xFFFFFFFF;

// Unix file type bits as the archive records them.
inline constexpr uint32_t kModeRegular = 0x8000;
inline constexpr uint32_t kModeDirectory = 0x4000;

struct EntryHeader {
  std::string name;          // bytes of the entry name, "/" as separator
  int64_t modifiedUnix = 0;  // modification time in seconds since the epoch (UTC)
  uint32_t unixMode = 0;     // file type, set-user-ID/set-group-ID/sticky and permission bits
  uint16_t method = kMethodDeflate;
  uint16_t flags = 0;
  uint16_t versionMadeBy = kVersionMadeBy;
  uint16_t versionNeeded = kVersionDefault;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::string extra;  // extra field bytes shared by the local and the central header
  uint32_t externalAttributes = 0;
  uint64_t localHeaderOffset = 0;

  // True for a directory entry: its name ends with "/".
  bool isDirectory() const { return !name.empty() && name.back() == '/'; }
  // True when either size reached the 32-bit limit, so the entry needs ZIP64 forms.
  bool hasZip64Sizes() const {
    return compressedSize >= kZip64Limit || uncompressedSize >= kZip64Limit;
  }
};

// MS-DOS time and date of an instant, each taken modulo 65536 with no clamping, so years
// outside 1980..2107 wrap.
struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosDateTime ToDosDateTime(int64_t unixSeconds);

// True when `name` is valid UTF-8 holding at least one character below U+0020, above
// U+007D or equal to U+005C: such a name is marked as UTF-8. An invalid sequence (bad
// byte, overlong form, encoded surrogate, value above U+10FFFF) never is.
bool NeedsUtf8Flag(std::string_view name);

// External attributes for a Unix mode: mode << 16, plus 0x10 for a directory and 0x01
// when the owner-write bit is clear.
uint32_t ExternalAttributes(uint32_t unixMode);

// The 9-byte extended timestamp extra field holding the low 32 bits of `unixSeconds`.
std::string ExtendedTimestampField(int64_t unixSeconds);

}  // namespace uploader::archive
