// Media types for object uploads, chosen by file extension.
//
// An upload without a content type of its own is labelled by the extension of its key,
// else by that of the local file; when neither is known, no "Content-Type" is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uploader::obs {

// The media type of the extension `extension` (without dot, any letter case), or none
// when the table does not know it.
std::optional<std::string> MimeTypeOfExtension(std::string_view extension);

// The media type for an object `key` uploaded from `localPath`: by the text after the last
// "." of the key (all of it when it has no "."), else by that of the path; none when
// neither is known.
std::optional<std::string> ContentTypeFor(std::string_view key, std::string_view localPath);

}  // namespace uploader::obs
