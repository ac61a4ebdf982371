// Lexical Windows path rules; nothing here asks the file system.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace norvane {

// Cleans a path: forward slashes become backslashes, runs of separators
// collapse, "." elements go, ".." removes the element before it (kept at the
// front of a relative path, dropped after a root), no trailing separator
// except after a drive root; an empty result is ".". A volume (C: or
// \\server\share) is kept as it is.
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with one backslash and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> parts);

// True for C:\x (drive, colon, separator) and for paths starting with two
// separators (\\server\share, \\?\...). \x and C:x are not absolute.
bool isAbsolutePath(std::string_view path);

// The folder part of a path ("." when there is none), cleaned.
std::string parentPath(std::string_view path);
// The last element of a cleaned path.
std::string baseName(std::string_view path);

}  // namespace norvane
