// The byte layout of the records of a ZIP archive.
//
// Each function returns the exact bytes of one record, little-endian, from an entry
// header or the archive's totals: the local file header (with name and extra field), the
// data descriptor, the central directory header (with the ZIP64 field when needed) and the
// end records. Nothing here does I/O; the archive stream writes what these return.
#pragma once

#include <cstdint>
#include <string>

#include "archive/zip_header.h"

namespace uploader::archive {

// Appends little-endian integers and bytes to a record.
class RecordBuilder {
 public:
  RecordBuilder& u8(uint8_t value);
  RecordBuilder& u16(uint16_t value);
  RecordBuilder& u32(uint32_t value);
  RecordBuilder& u64(uint64_t value);
  RecordBuilder& bytes(const std::string& value);
  // Hands over the bytes built so far.
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// The local file header: CRC-32 and sizes 0 (they follow in the data descriptor), then the
// name and the extra field.
std::string LocalFileHeader(const EntryHeader& header);

// The data descriptor of a file entry: 16 bytes, or 24 with 8-byte sizes when either size
// reached 0xFFFFFFFF.
std::string DataDescriptor(const EntryHeader& header);

// The central directory header with name and extra field, the ZIP64 field appended when
// NeedsZip64Field holds.
std::string CentralDirectoryHeader(const EntryHeader& header);

// Everything after the central directory: the ZIP64 end record and locator when
// NeedsZip64End holds, then the end of central directory record.
std::string EndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset);

}  // namespace uploader::archive
