// The archive writer: the entries of one ZIP archive, created one after the other.
//
// Creating an entry finishes the file entry open before it, fills the header fields that
// follow from the name and time (flags, versions, MS-DOS time, extended timestamp) and
// writes the local header. A file entry then receives its bytes until the next entry is
// created or the archive is finished. Compression and the record bytes are the entry
// encoder's job (entry_encoder.h).
#pragma once

#include <memory>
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
  // entry. Returns the failure of finishing the previous entry or of writing the header;
  // a name or extra field longer than 65535 bytes is a failure and adds no entry.
  base::Error CreateEntry(EntryHeader header);
  // Adds `bytes` to the open file entry. Fails when no file entry is open.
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
