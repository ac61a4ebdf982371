// The shell's small bridge to Win32: text conversion at the call, the
// message box, and the few procedures that tests replace (Wine always reports
// administrator rights, so the elevation path is reached through them).
#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

namespace norvane {

// The procedures behind the administrator test, the elevated start and the
// message box. shellApi() starts with the real ones; a test may swap entries
// and must put them back.
struct ShellApi {
  BOOL(WINAPI* isUserAnAdmin)();
  HINSTANCE(WINAPI* shellExecuteW)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  int(WINAPI* messageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT);
};
ShellApi& shellApi();

// A NUL-terminated UTF-16 copy of a UTF-8 text (invalid bytes become
// U+FFFD), alive as long as the returned owner. A text that holds a NUL
// character is refused: the result is then a null pointer.
std::unique_ptr<wchar_t[]> utf16Ptr(std::string_view text);

// MessageBoxW with the title before the text; returns the pressed button's
// id, 0 when the box could not be shown.
int messageBox(HWND owner, std::string_view title, std::string_view text, unsigned flags);

}  // namespace norvane
