// Small text helpers that the standard library lacks, in the byte-wise, locale-free sense
// that protocols and settings need.
#pragma once

#include <string>
#include <string_view>

namespace uploader::base {

// `text` without leading and trailing white space (blank, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view text);

// `text` with the ASCII letters in lower case; every other byte as it is.
std::string LowerCase(std::string_view text);

}  // namespace uploader::base
