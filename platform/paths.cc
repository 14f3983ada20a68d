// The path questions that are the same on every system once it is known
// what separates the parts of a path.
#include "platform/paths.h"

#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string_view> PathParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t end = from;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(from, end - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = end + 1;
  }
  return parts;
}

bool PathClimbs(std::string_view path) {
  for (std::string_view part : PathParts(path))
    if (part == "..") return true;
  return false;
}

bool PathInside(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.size() <= folder.size() || path.substr(0, folder.size()) != folder)
    return false;
  // A root ("/", "C:\") ends with its separator; any other folder is
  // followed by one.
  return IsPathSeparator(folder.back()) || IsPathSeparator(path[folder.size()]);
}

}  // namespace platform
