// The "Date" of a request: the HTTP date of RFC 1123 in UTC,
// for example "Tue, 05 Mar 2024 08:09:10 GMT".
#pragma once

#include <ctime>
#include <string>

namespace uploader::obs {

// `when` as an RFC 1123 date in GMT, with English day and month names whatever the
// locale; never fails.
std::string HttpDate(std::time_t when);

// The current time as HttpDate gives it.
std::string HttpDateNow();

}  // namespace uploader::obs
