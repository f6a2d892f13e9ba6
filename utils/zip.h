// The archive builder: packs directory trees into one ZIP archive.
//
// Every directory and regular file of each root (the root included) becomes one entry,
// named by its path relative to that root, in the order of the tree walk (tree_walk.h).
// The archive is written in one forward pass through the archive writer (zip_writer.h),
// and each entry is announced by progress lines on the console. Symbolic links, other
// special files and the archive file itself get no entry and no line.
#pragma once

#include <string>
#include <vector>

#include "utils/entry_encoder.h"
#include "utils/error.h"
#include "utils/tree_walk.h"
#include "utils/zip_writer.h"

namespace uploader::utils {

// Packs every directory and regular file below each root of `paths` (the root included)
// into a new ZIP archive at `zipPath`, creating its missing parent directories, and
// prints progress lines for each entry. Returns the first failure met: the walk's, else
// that of finishing or closing the archive.
Error Zip(const std::string& zipPath, const std::vector<std::string>& paths);

// Zip with the Deflate work spread as `settings` says (the test tool forces values).
Error Zip(const std::string& zipPath, const std::vector<std::string>& paths,
          const DeflateSettings& settings);

// The per-entry callback for the walk of one root: `rootPath` is the root with at most
// one trailing "/" removed. It prints the entry's lines, creates its entry in
// `zipWriter` and copies a file's content into it; it returns a walk failure unchanged
// and otherwise the failure of forming the name, creating the entry, opening or reading
// the file or writing the archive.
WalkFunc walkFunc(const std::string& rootPath, ZipWriter& zipWriter);

}  // namespace uploader::utils
