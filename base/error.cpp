#include "base/error.h"

#include <cstring>
#include <string>

namespace uploader::base {
namespace {

// The system's description of `errnum` with its first letter in lower case.
std::string ErrnoDescription(int errnum) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  std::string description(text);
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  return description;
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoDescription(errnum));
  return Error(std::move(text));
}

}  // namespace uploader::base
