#include "archive/entry_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/zip_writer.h"
#include "base/fd.h"
#include "tests/support/deflate_data.h"
#include "tests/support/expect.h"
#include "tests/support/scratch_dir.h"

namespace uploader::archive {
namespace {

using testing::MixedData;

// How a test tells the writer what size to expect of each file.
enum class Hint { kNone, kExact, kHalf, kDouble };

uint64_t Expected(Hint hint, size_t size) {
  switch (hint) {
    case Hint::kNone:
      return 0;
    case Hint::kExact:
      return size;
    case Hint::kHalf:
      return size / 2;
    case Hint::kDouble:
      return 2 * size;
  }
  return 0;
}

// The archive of `files` made with `settings`, each file handed over in writes of `chunk`
// bytes, its size announced as `hint` says.
std::string ArchiveOf(const std::vector<std::string>& files, const DeflateSettings& settings,
                      size_t chunk, Hint hint = Hint::kNone) {
  testing::ScratchDir dir;
  const std::string path = dir.path("a.zip");
  base::Result<base::FileDescriptor> file =
      base::FileDescriptor::Open(path, O_RDWR | O_CREAT, 0644);
  EXPECT_OK(file.error());
  if (!file.ok()) return "";
  {
    ZipWriter writer(file.value().get(), path, settings);
    for (size_t i = 0; i < files.size(); ++i) {
      EntryHeader header;
      // Appended, not "f" + text: GCC 12 at -O3 warns falsely (-Wrestrict, its bug 105651).
      header.name = std::string("f").append(std::to_string(i));
      header.unixMode = kModeRegular | 0644;
      header.method = kMethodDeflate;
      EXPECT_OK(writer.CreateEntry(std::move(header), Expected(hint, files[i].size())));
      const std::string_view bytes = files[i];
      for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        EXPECT_OK(writer.Write(bytes.substr(pos, chunk)));
      }
    }
    EXPECT_OK(writer.Finish());
  }
  std::string archive;
  EXPECT_EQ(lseek(file.value().get(), 0, SEEK_SET), 0);
  EXPECT_EQ(base::ReadAll(file.value().get(), archive), 0);
  return archive;
}

TEST(EntryEncoderTest, OneThreadGivesTheBytesOfManyWhateverTheWritesAndHints) {
  // Small blocks and the default; files around each cut, which share input buffers or
  // outgrow the room left in one when their announced size was too small.
  for (const size_t block : {size_t{1000}, size_t{40000}, kDefaultBlockSize}) {
    std::vector<std::string> files;
    unsigned seed = 1;
    for (const size_t size : {size_t{0}, size_t{1}, block - 1, block, block + 1, 2 * block,
                              2 * block + 1, 3 * block + 40000}) {
      files.push_back(MixedData(size, seed++));
    }
    const std::string parallel = ArchiveOf(files, DeflateSettings{4, block}, 32768);
    ASSERT_FALSE(parallel.empty());
    for (const size_t chunk : {size_t{7}, size_t{999}, size_t{32768}, size_t{1} << 30}) {
      EXPECT_EQ(ArchiveOf(files, DeflateSettings{1, block}, chunk), parallel)
          << "block " << block << ", writes of " << chunk;
    }
    for (const Hint hint : {Hint::kExact, Hint::kHalf, Hint::kDouble}) {
      for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(ArchiveOf(files, DeflateSettings{threads, block}, 999, hint), parallel)
            << "block " << block << ", hint " << static_cast<int>(hint) << ", threads " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace uploader::archive
