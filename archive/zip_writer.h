// The archive writer: the entries of one ZIP archive, created one after the other.
//
// Creating an entry finishes the file entry open before it, fills the header fields that
// follow from the name and time (flags, versions, MS-DOS time, extended timestamp) and
// writes the local header. A file entry then receives its bytes until the next entry is
// created or the archive is finished, read by the caller straight into the space the
// encoder offers. Compression and the record bytes are the entry
// encoder's job (entry_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/entry_encoder.h"
#include "archive/zip_header.h"
#include "base/error.h"

namespace uploader::archive {

class ZipWriter {
 public:
  // Opens the writer over the archive file `fd` (owned by the caller, who closes it after
  // Finish), named `path` in failures.
  ZipWriter(int fd, const std::string& path, const DeflateSettings& settings);

  // Creates an entry from `header` (name, modification time, Unix mode, method and
  // external attributes set by the caller); a name ending in "/" makes a directory
  // entry. A file entry expects about `expectedSize` bytes, a hint for where they are
  // put (the archive records the bytes actually written). Returns the failure of
  // finishing the previous entry or of writing the header; a name or extra field longer
  // than 65535 bytes is a failure and adds no entry.
  base::Error CreateEntry(EntryHeader header, uint64_t expectedSize = 0);
  // Room for the open file entry's next bytes, to read them straight into: at most the
  // rest of the block they belong to. Empty when no file entry is open.
  std::span<char> Space();
  // Adds the first `count` bytes of the last Space() to the open file entry. Fails when
  // no file entry is open, or with a compression or write failure met so far.
  base::Error Commit(size_t count);
  // Adds `bytes` to the open file entry (copied into Space() piece by piece). Fails when
  // no file entry is open.
  base::Error Write(std::string_view bytes);
  // Finishes the open entry and writes the central directory and end records. Returns the
  // first failure; finishing a second time is a failure.
  base::Error Finish();

  // Waits until every entry created so far has been written and returns the first write
  // failure among them: with compression on other threads, writing trails the walk.
  base::Error WrittenSoFar();

 private:
  std::unique_ptr<EntryEncoder> encoder_;
  bool fileEntryOpen_ = false;
  bool finished_ = false;
};

}  // namespace uploader::archive
