// File names as text: the questions a program asks of a path before it
// touches any file, each answered by the rules of the system it runs on.
// "/" separates the folders of a path on POSIX; on Windows a backslash does
// too, and a drive ("C:") also roots a path.
#ifndef SEGSWEEP_PLATFORM_PATHS_H_
#define SEGSWEEP_PLATFORM_PATHS_H_

#include <string_view>
#include <vector>

namespace platform {

// True for a character that separates the folders of a path: "/", and on
// Windows also a backslash.
bool IsPathSeparator(char c);

// True when `path` does not name its file from the current folder: on POSIX
// when it begins with "/"; on Windows when it begins with a separator (the
// current drive's root, or "\\server\share") or with a drive letter and ":"
// ("C:\x", and "C:x", which goes from that drive's own current folder).
bool IsAbsolutePath(std::string_view path);

// The last part of `path`, its file name: what follows its last separator
// (on Windows also a drive's ":"), once separators at its end are left out.
// Empty for a path that ends in a root ("/"; "C:" or a backslash alone).
std::string_view FileNamePart(std::string_view path);

// The parts of `path` between its separators, in order, the empty ones and
// "." left out: "a//./b/" gives "a" and "b". The views point into `path`.
std::vector<std::string_view> PathParts(std::string_view path);

// True when a part of `path` is "..": read from a folder, it may lead out of
// it.
bool PathClimbs(std::string_view path);

// True when `path` lies inside the folder `folder`, below it; both are full
// paths as FullPathName gives them.
bool PathInside(std::string_view path, std::string_view folder);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_PATHS_H_
