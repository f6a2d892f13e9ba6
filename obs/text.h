// Small text helpers shared by the storage client's modules.
#pragma once

#include <string>
#include <string_view>

namespace uploader::obs {

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// True when `text` begins with `prefix`.
bool StartsWith(std::string_view text, std::string_view prefix);

// `text` with the ASCII letters in lower case.
std::string LowerCase(std::string_view text);

}  // namespace uploader::obs
