// The pieces of the progress shown on the status line: sizes, rates and durations as a
// person reads them.
#pragma once

#include <cstdint>
#include <string>

namespace uploader::base {

// `bytes` in mebibytes with one decimal: "0.0", "12.3", "1024.0".
std::string MebibyteText(std::uint64_t bytes);

// `seconds` rounded up to whole seconds, as "m:ss" or "h:mm:ss": "0:07", "1:05",
// "1:02:03"; "--:--" for a negative or unknown (not finite) duration.
std::string DurationText(double seconds);

}  // namespace uploader::base
