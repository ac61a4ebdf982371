// Text helpers: UTF-8 <-> UTF-16, trimming, case folding, quoting.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

// UTF-8 to UTF-16; byte sequences that are not valid UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view s);
// The code points of UTF-8 text; byte sequences that are not valid UTF-8
// become U+FFFD.
std::u32string codePoints(std::string_view utf8);
// Code points to UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string utf8Of(std::u32string_view codePoints);

// Removes white space (space, tab, CR, LF, VT, FF) at both ends.
std::string trimSpace(std::string_view s);
// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view s);
// Case-insensitive equality under Unicode simple case folding (as far as the
// platform's invariant lower-casing goes).
bool equalFold(std::string_view a, std::string_view b);
// The text in double quotes, with backslash escapes for double quotes,
// backslashes and control characters.
std::string quoted(std::string_view s);
// Replaces every occurrence of `from` by `to`.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

}  // namespace norvane
