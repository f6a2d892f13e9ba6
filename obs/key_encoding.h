// Object keys in request paths and signed resources.
//
// Every byte other than the ASCII letters, the digits and "-_.~/" is written as "%XX"
// with upper-case hexadecimal digits, so a blank becomes "%20" and a character outside
// ASCII becomes its percent-encoded UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace uploader::obs {

// `key` percent-encoded for a URL path; never fails.
std::string EncodeKey(std::string_view key);

}  // namespace uploader::obs
