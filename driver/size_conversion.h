// The conversion of the manifest's size text ("512MB") into whole megabytes for the
// release record.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace uploader::driver {

struct SizeConversion {
  // The value to record, also after a failure: 0 for a text that is not a number, the
  // nearest end of the signed 64-bit range for one beyond it.
  std::int64_t megabytes = 0;
  // None, or `ParseInt: parsing "<text>": invalid syntax` / `...: value out of range`.
  base::Error err;
};

// Removes every "MB" (left to right, one pass) from `size` and reads the rest as an
// optional sign followed by decimal digits in the signed 64-bit range.
SizeConversion ConvertSizeText(std::string_view size);

}  // namespace uploader::driver
