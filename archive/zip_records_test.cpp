#include "archive/zip_records.h"

#include <cstring>

#include <gtest/gtest.h>

namespace uploader::archive {
namespace {

uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

uint64_t U64At(const std::string& bytes, size_t offset) {
  return U32At(bytes, offset) | static_cast<uint64_t>(U32At(bytes, offset + 4)) << 32;
}

uint16_t U16At(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

EntryHeader FileHeader(uint64_t compressed, uint64_t uncompressed, uint64_t offset) {
  EntryHeader header;
  // Not = "f": GCC 12 warns falsely (-Wrestrict, its bug 105329) on the inlined
  // assignment of a one-character literal to a std::string.
  header.name = std::string(1, 'f');
  header.extra = ExtendedTimestampField(0);
  header.compressedSize = compressed;
  header.uncompressedSize = uncompressed;
  header.localHeaderOffset = offset;
  header.crc32 = 0xDEADBEEF;
  return header;
}

constexpr uint64_t kMax = 0xFFFFFFFF;

TEST(DataDescriptorTest, UsesEightByteSizesOnceEitherSizeReachesTheLimit) {
  struct Case {
    uint64_t compressed;
    uint64_t uncompressed;
    size_t length;
  } cases[] = {
      {kMax - 1, kMax - 1, 16},
      {kMax, 10, 24},
      {10, kMax, 24},
      {5, kMax + 7, 24},
  };
  for (const Case& c : cases) {
    const std::string descriptor = DataDescriptor(FileHeader(c.compressed, c.uncompressed, 0));
    ASSERT_EQ(descriptor.size(), c.length);
    EXPECT_EQ(U32At(descriptor, 0), 0x08074B50u);
    EXPECT_EQ(U32At(descriptor, 4), 0xDEADBEEFu);
    if (c.length == 24) {
      EXPECT_EQ(U64At(descriptor, 8), c.compressed);
      EXPECT_EQ(U64At(descriptor, 16), c.uncompressed);
    } else {
      EXPECT_EQ(U32At(descriptor, 8), c.compressed);
      EXPECT_EQ(U32At(descriptor, 12), c.uncompressed);
    }
  }
}

TEST(CentralHeaderTest, AppendsTheZip64FieldWhenASizeOrTheOffsetReachesTheLimit) {
  struct Case {
    uint64_t compressed;
    uint64_t uncompressed;
    uint64_t offset;
    bool zip64;
  } cases[] = {
      {kMax - 1, kMax - 1, kMax - 1, false},
      {kMax, 1, 0, true},
      {1, kMax, 0, true},
      {1, 2, kMax, true},
      {1, 2, kMax + 100, true},
  };
  for (const Case& c : cases) {
    const std::string record =
        CentralDirectoryHeader(FileHeader(c.compressed, c.uncompressed, c.offset));
    const size_t extraLength = U16At(record, 30);
    ASSERT_EQ(record.size(), 46 + 1 + extraLength);
    EXPECT_EQ(extraLength, c.zip64 ? 37u : 9u);
    if (c.zip64) {
      EXPECT_EQ(U32At(record, 20), kMax);
      EXPECT_EQ(U32At(record, 24), kMax);
      EXPECT_EQ(U32At(record, 42), std::min(c.offset, kMax));
      const size_t field = 46 + 1 + 9;
      EXPECT_EQ(U16At(record, field), 1);
      EXPECT_EQ(U16At(record, field + 2), 24);
      EXPECT_EQ(U64At(record, field + 4), c.uncompressed);
      EXPECT_EQ(U64At(record, field + 12), c.compressed);
      EXPECT_EQ(U64At(record, field + 20), c.offset);
    } else {
      EXPECT_EQ(U32At(record, 20), c.compressed);
      EXPECT_EQ(U32At(record, 24), c.uncompressed);
      EXPECT_EQ(U32At(record, 42), c.offset);
    }
  }
}

TEST(EndRecordsTest, WritesZip64RecordsWhenAnyBoundIsReached) {
  struct Case {
    uint64_t entries;
    uint64_t size;
    uint64_t offset;
    bool zip64;
  } cases[] = {
      {0, 0, 0, false},       {0xFFFE, kMax - 1, kMax - 1, false},
      {0xFFFF, 10, 20, true}, {70000, 10, 20, true},
      {3, kMax, 20, true},    {3, 10, kMax, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = EndRecords(c.entries, c.size, c.offset);
    ASSERT_EQ(bytes.size(), c.zip64 ? 56u + 20u + 22u : 22u);
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(U32At(bytes, end), 0x06054B50u);
    EXPECT_EQ(U16At(bytes, end + 20), 0);
    if (!c.zip64) {
      EXPECT_EQ(U16At(bytes, end + 8), c.entries);
      EXPECT_EQ(U16At(bytes, end + 10), c.entries);
      EXPECT_EQ(U32At(bytes, end + 12), c.size);
      EXPECT_EQ(U32At(bytes, end + 16), c.offset);
      continue;
    }
    EXPECT_EQ(U16At(bytes, end + 8), 0xFFFF);
    EXPECT_EQ(U16At(bytes, end + 10), 0xFFFF);
    EXPECT_EQ(U32At(bytes, end + 12), kMax);
    EXPECT_EQ(U32At(bytes, end + 16), kMax);
    EXPECT_EQ(U32At(bytes, 0), 0x06064B50u);
    EXPECT_EQ(U64At(bytes, 4), 44u);
    EXPECT_EQ(U16At(bytes, 12), 45);
    EXPECT_EQ(U16At(bytes, 14), 45);
    EXPECT_EQ(U32At(bytes, 16), 0u);
    EXPECT_EQ(U32At(bytes, 20), 0u);
    EXPECT_EQ(U64At(bytes, 24), c.entries);
    EXPECT_EQ(U64At(bytes, 32), c.entries);
    EXPECT_EQ(U64At(bytes, 40), c.size);
    EXPECT_EQ(U64At(bytes, 48), c.offset);
    EXPECT_EQ(U32At(bytes, 56), 0x07064B50u);
    EXPECT_EQ(U32At(bytes, 60), 0u);
    EXPECT_EQ(U64At(bytes, 64), c.offset + c.size);
    EXPECT_EQ(U32At(bytes, 72), 1u);
  }
}

}  // namespace
}  // namespace uploader::archive
