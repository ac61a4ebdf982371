// The setup window: one top-level window of eleven controls, built once at
// creation, and its message loop on the main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace norvane {

inline constexpr wchar_t kSetupWindowClass[] = L"NorvaneSetupWindow160";

inline constexpr int kIdInstall = 1001;
inline constexpr int kIdCancel = 1002;
inline constexpr int kIdCs16Check = 1003;
inline constexpr int kIdDesktopCheck = 1004;
inline constexpr int kIdStatus = 1005;
inline constexpr int kIdProgress = 1006;

// The window thread's state. The main window handle is also read by the
// install worker; everything else is touched on the window thread only.
struct SetupWindow {
  HWND main = nullptr;
  HWND cs16Check = nullptr;
  HWND desktopCheck = nullptr;
  HWND status = nullptr;
  HWND progress = nullptr;
  HWND install = nullptr;
  HWND cancel = nullptr;
  HFONT titleFont = nullptr;
  HFONT subtitleFont = nullptr;
  HFONT bodyFont = nullptr;
  bool busy = false;
};
SetupWindow& setupWindow();

// Registers the class, creates and shows the window and runs the message
// loop; returns once the loop has ended and the fonts are deleted.
void runInstallerUI();
// A "Segoe UI" font of the given height and weight; null on failure.
HFONT createFont(int32_t height, int32_t weight);
// A child control; null on failure.
HWND createControl(HWND parent, const std::string& className, const std::string& text, uint32_t style, int32_t x,
                   int32_t y, int32_t width, int32_t height, int id);
LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace norvane
