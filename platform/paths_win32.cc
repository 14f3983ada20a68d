// Paths on Windows: a backslash or "/" separates them, and a separator or a
// drive ("C:") roots them.
#include <string_view>

#include "platform/paths.h"

namespace platform {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsolutePath(std::string_view path) {
  return (!path.empty() && IsPathSeparator(path[0])) ||
         (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':');
}

std::string_view FileNamePart(std::string_view path) {
  while (path.size() > 1 && IsPathSeparator(path.back())) path.remove_suffix(1);
  size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  path.remove_prefix(start);
  return path.size() == 1 && IsPathSeparator(path[0]) ? std::string_view() : path;
}

}  // namespace platform
