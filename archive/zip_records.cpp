/*
 * Lays out the records field by field: the order of the calls on a RecordBuilder is the order of
 * the bytes, with no padding between them. Wider integers are split into narrower ones, low half
 * first, down to single bytes. Three tests choose the 64-bit forms: the data descriptor looks at
 * the two sizes, the central header at the local header offset too, and the end records at the
 * archive's totals.
 */
#include "archive/zip_records.h"

#include <algorithm>

namespace uploader::archive {
namespace {

// Written low byte first, this comes out as 50 4B 03 04: "PK", then 3 and 4.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kZip64FieldId = 0x0001;

// A 64-bit count as a 32-bit field: the count itself below the limit, else the marker
// that sends readers to the ZIP64 form.
uint32_t Field32(uint64_t value) { return static_cast<uint32_t>(std::min(value, kZip64Limit)); }

// True when the central header of `header` carries the ZIP64 field: a size or the local
// header offset reached 0xFFFFFFFF.
bool NeedsZip64Field(const EntryHeader& header) {
  return header.hasZip64Sizes() || header.localHeaderOffset >= kZip64Limit;
}

// True when the archive's end needs the ZIP64 end record and locator: 65535 entries or
// more, or a central directory whose size or offset reached 0xFFFFFFFF.
bool NeedsZip64End(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset) {
  // 65535 entries already count, because 0xFFFF in the 16-bit field is the marker itself; 65534 is
  // the highest plain count.
  return entries >= 0xFFFF || directorySize >= kZip64Limit || directoryOffset >= kZip64Limit;
}

}  // namespace

RecordBuilder& RecordBuilder::u8(uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

RecordBuilder& RecordBuilder::u16(uint16_t value) {
  return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8));
}

RecordBuilder& RecordBuilder::u32(uint32_t value) {
  return u16(static_cast<uint16_t>(value)).u16(static_cast<uint16_t>(value >> 16));
}

RecordBuilder& RecordBuilder::u64(uint64_t value) {
  return u32(static_cast<uint32_t>(value)).u32(static_cast<uint32_t>(value >> 32));
}

RecordBuilder& RecordBuilder::bytes(const std::string& value) {
  bytes_.append(value);
  return *this;
}

// The fixed part is 30 bytes, so a 5-byte name and a 9-byte extra field make 44. Each of the two
// must fit its 16-bit length, 65535 at most.
std::string LocalFileHeader(const EntryHeader& header) {
  RecordBuilder record;
  record.u32(kLocalHeaderSignature)
      .u16(kVersionDefault)
      .u16(header.flags)
      .u16(header.method)
      .u16(header.dosTime)
      .u16(header.dosDate)
      .u32(0)
      .u32(0)
      .u32(0)
      .u16(static_cast<uint16_t>(header.name.size()))
      .u16(static_cast<uint16_t>(header.extra.size()))
      .bytes(header.name)
      .bytes(header.extra);
  return record.take();
}

std::string DataDescriptor(const EntryHeader& header) {
  RecordBuilder record;
  record.u32(kDataDescriptorSignature).u32(header.crc32);
  // Both sizes widen together: 100 compressed bytes beside 0xFFFFFFFF uncompressed ones still take
  // an 8-byte field.
  if (header.hasZip64Sizes()) {
    record.u64(header.compressedSize).u64(header.uncompressedSize);
  } else {
    record.u32(static_cast<uint32_t>(header.compressedSize))
        .u32(static_cast<uint32_t>(header.uncompressedSize));
  }
  return record.take();
}

std::string CentralDirectoryHeader(const EntryHeader& header) {
  const bool zip64 = NeedsZip64Field(header);
  std::string extra = header.extra;
  if (zip64) {
    // 24 is the length of the three 8-byte values that follow it. They start with the uncompressed
    // size, while the fixed part below has the compressed size first.
    RecordBuilder field;
    field.u16(kZip64FieldId)
        .u16(24)
        .u64(header.uncompressedSize)
        .u64(header.compressedSize)
        .u64(header.localHeaderOffset);
    extra += field.take();
  }
  RecordBuilder record;
  // With the ZIP64 field both sizes show the marker, even if only the offset was too large; the
  // offset shows it only when it reached the limit itself.
  record.u32(kCentralHeaderSignature)
      .u16(header.versionMadeBy)
      .u16(header.versionNeeded)
      .u16(header.flags)
      .u16(header.method)
      .u16(header.dosTime)
      .u16(header.dosDate)
      .u32(header.crc32)
      .u32(zip64 ? static_cast<uint32_t>(kZip64Limit) : Field32(header.compressedSize))
      .u32(zip64 ? static_cast<uint32_t>(kZip64Limit) : Field32(header.uncompressedSize))
      .u16(static_cast<uint16_t>(header.name.size()))
      .u16(static_cast<uint16_t>(extra.size()))
      .u16(0)  // comment length
      .u16(0)  // disk number start
      .u16(0)  // internal attributes
      .u32(header.externalAttributes)
      .u32(Field32(header.localHeaderOffset))
      .bytes(header.name)
      .bytes(extra);
  return record.take();
}

std::string EndRecords(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset) {
  RecordBuilder record;
  // 70000 entries are cut to 4464 here, but then the ZIP64 branch puts the marker in all three
  // fields.
  uint16_t entries16 = static_cast<uint16_t>(entries);
  uint32_t size32 = static_cast<uint32_t>(directorySize);
  uint32_t offset32 = static_cast<uint32_t>(directoryOffset);
  if (NeedsZip64End(entries, directorySize, directoryOffset)) {
    // The ZIP64 end record starts right after the directory, hence the sum, which the locator then
    // holds. The 44 counts the bytes after that field: 2 + 2 + 4 + 4 + 4 * 8.
    const uint64_t zip64EndOffset = directoryOffset + directorySize;
    record.u32(kZip64EndSignature)
        .u64(44)  // size of the rest of the record
        .u16(kVersionZip64)
        .u16(kVersionZip64)
        .u32(0)
        .u32(0)
        .u64(entries)
        .u64(entries)
        .u64(directorySize)
        .u64(directoryOffset);
    record.u32(kZip64LocatorSignature).u32(0).u64(zip64EndOffset).u32(1);
    entries16 = 0xFFFF;
    size32 = 0xFFFFFFFF;
    offset32 = 0xFFFFFFFF;
  }
  record.u32(kEndSignature)
      .u16(0)
      .u16(0)
      .u16(entries16)
      .u16(entries16)
      .u32(size32)
      .u32(offset32)
      .u16(0);  // comment length
  return record.take();
}

}  // namespace uploader::archive
