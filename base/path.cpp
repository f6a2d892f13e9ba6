#include "base/path.h"

#include <vector>

namespace uploader::base {

bool ClimbsOut(std::string_view path) {
  while (true) {
    const size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a leading ".." of a relative path stays
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) clean += '/';
    clean.append(elements[i]);
  }
  return clean.empty() ? "." : clean;
}

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  const std::string cleanBase = CleanPath(base);
  const std::string cleanTarget = CleanPath(target);
  if (cleanBase == cleanTarget) return std::string(".");
  const bool baseRooted = cleanBase.front() == '/';
  const bool targetRooted = cleanTarget.front() == '/';
  if (baseRooted == targetRooted) {
    if (cleanBase == ".") {
      // A cleaned relative path keeps its ".." elements only at its start.
      if (!ClimbsOut(cleanTarget)) return cleanTarget;
    } else {
      const std::string prefix = cleanBase == "/" ? "/" : cleanBase + "/";
      if (cleanTarget.starts_with(prefix)) return cleanTarget.substr(prefix.size());
    }
  }
  return Error("cannot name " + std::string(target) + " relative to " + std::string(base));
}

}  // namespace uploader::base
