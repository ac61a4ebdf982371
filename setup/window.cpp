#include "setup/window.h"

#include <commctrl.h>

#include "base/fs.h"
#include "setup/game_folder.h"
#include "setup/install_worker.h"
#include "setup/win32.h"

namespace norvane {

namespace {

// comctl32.dll is not among the DLLs that Windows always holds loaded, so it
// is bound by name here, from the system folder only: a comctl32.dll planted
// beside the setup is never loaded.
void initCommonControls() {
  HMODULE comctl = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!comctl) return;
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
  if (!init) return;
  INITCOMMONCONTROLSEX initCommonControlsEx{};
  initCommonControlsEx.dwSize = sizeof initCommonControlsEx;
  initCommonControlsEx.dwICC = ICC_PROGRESS_CLASS;
  init(&initCommonControlsEx);  // the result does not matter
}

void giveFont(HWND control, HFONT font) {
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
}

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

void buildContent(HWND window) {
  SetupWindow& w = setupWindow();
  w.main = window;
  w.titleFont = createFont(-30, FW_BOLD);
  w.subtitleFont = createFont(-18, FW_BOLD);
  w.bodyFont = createFont(-16, FW_NORMAL);

  giveFont(createControl(window, "STATIC", "NORVANE GAME LAUNCHER", kChild | SS_LEFT, 34, 28, 650, 42, 0),
           w.titleFont);
  giveFont(createControl(window, "STATIC",
                         "Setup 1.7.1  •  Game Launcher 1.8.1  •  Counter-Strike 1.6 + Counter-Strike 2", kChild,
                         36, 72, 670, 28, 0),
           w.subtitleFont);
  giveFont(createControl(window, "STATIC",
                         "Nainštaluje aktuálny Norvane Game Launcher pre obe hry. Launcher používa oficiálny Steam "
                         "klient, nie je crack ani NonSteam a neupravuje CS2 súbory.",
                         kChild, 36, 118, 680, 54, 0),
           w.bodyFont);
  giveFont(createControl(window, "STATIC",
                         "✓ Counter-Strike 1.6: 7 LIVE serverov, Slovenčina + TAB, Steam App ID 10\r\n"
                         "✓ Counter-Strike 2: vlastná vetva, CS2 Casual :27022, Steam App ID 730\r\n"
                         "✓ LIVE A2S mapa / hráči / ping, NORVANE WEB, presné herné ikony",
                         kChild, 52, 188, 655, 76, 0),
           w.bodyFont);

  w.cs16Check = createControl(window, "BUTTON", "Nainštalovať slovenskú lokalizáciu CS 1.6 + Norvane TAB",
                              kChild | BS_AUTOCHECKBOX, 36, 288, 660, 30, kIdCs16Check);
  giveFont(w.cs16Check, w.bodyFont);

  HWND folderLabel = nullptr;
  if (!gameFolderPath().empty()) {
    SendMessageW(w.cs16Check, BM_SETCHECK, BST_CHECKED, 0);
    folderLabel = createControl(window, "STATIC", "Nájdené CS 1.6: " + gameFolderPath(), kChild, 60, 321, 636, 24, 0);
  } else {
    EnableWindow(w.cs16Check, FALSE);
    folderLabel = createControl(window, "STATIC",
                                "CS 1.6 nebolo nájdené. Launcher sa aj tak nainštaluje a bude pripravený pre CS2.",
                                kChild, 60, 321, 636, 24, 0);
  }
  giveFont(folderLabel, w.bodyFont);

  w.desktopCheck = createControl(window, "BUTTON", "Vytvoriť ikonu Norvane Game Launcher na pracovnej ploche",
                                 kChild | BS_AUTOCHECKBOX, 36, 356, 660, 30, kIdDesktopCheck);
  giveFont(w.desktopCheck, w.bodyFont);
  SendMessageW(w.desktopCheck, BM_SETCHECK, BST_CHECKED, 0);

  w.status = createControl(window, "STATIC", "Pripravené na inštaláciu.", kChild, 36, 404, 660, 28, kIdStatus);
  giveFont(w.status, w.bodyFont);

  w.progress = createControl(window, "msctls_progress32", "", kChild, 36, 438, 660, 20, kIdProgress);
  SendMessageW(w.progress, PBM_SETRANGE32, 0, 100);
  SendMessageW(w.progress, PBM_SETPOS, 0, 0);

  w.install = createControl(window, "BUTTON", "INŠTALOVAŤ", kChild | BS_DEFPUSHBUTTON, 414, 482, 135, 38, kIdInstall);
  w.cancel = createControl(window, "BUTTON", "ZRUŠIŤ", kChild | BS_PUSHBUTTON, 561, 482, 135, 38, kIdCancel);
  giveFont(w.install, w.subtitleFont);
  giveFont(w.cancel, w.bodyFont);
}

void onInstallClick() {
  SetupWindow& w = setupWindow();
  if (w.busy) return;
  bool integrate = false;
  if (!gameFolderPath().empty()) integrate = SendMessageW(w.cs16Check, BM_GETCHECK, 0, 0) == BST_CHECKED;
  const bool desktop = SendMessageW(w.desktopCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
  w.busy = true;
  EnableWindow(w.install, FALSE);
  EnableWindow(w.cancel, FALSE);
  EnableWindow(w.cs16Check, FALSE);
  EnableWindow(w.desktopCheck, FALSE);
  startInstallWorker(integrate, desktop);
}

}  // namespace

SetupWindow& setupWindow() {
  static SetupWindow w;
  return w;
}

HFONT createFont(int32_t height, int32_t weight) {
  return CreateFontW(height, /*cWidth=*/0, /*cEscapement=*/0, /*cOrientation=*/0, weight, /*bItalic=*/FALSE,
                     /*bUnderline=*/FALSE, /*bStrikeOut=*/FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

HWND createControl(HWND parent, const std::string& className, const std::string& text, uint32_t style, int32_t x,
                   int32_t y, int32_t width, int32_t height, int id) {
  auto wideClass = utf16Ptr(className);
  auto wideText = utf16Ptr(text);
  return CreateWindowExW(/*dwExStyle=*/0, wideClass.get(), wideText.get(), style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         /*lpParam=*/nullptr);
}

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      buildContent(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      if (setupWindow().busy) {
        messageBox(window, "Norvane Setup", "Počas inštalácie nie je možné okno zavrieť.", MB_ICONINFORMATION);
      } else {
        DestroyWindow(window);
      }
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdInstall:
          onInstallClick();
          return 0;
        case kIdCancel:
          if (!setupWindow().busy) DestroyWindow(window);
          return 0;
        default:
          return DefWindowProcW(window, message, wParam, lParam);
      }
    case kStatusMessage:
      handleStatusMessage();
      return 0;
    case kFinishedMessage:
      handleFinishedMessage();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void runInstallerUI() {
  initCommonControls();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);

  WNDCLASSEXW wndClassEx{};
  wndClassEx.cbSize = sizeof wndClassEx;
  wndClassEx.style = 0;
  wndClassEx.lpfnWndProc = &wndProc;
  wndClassEx.hInstance = instance;
  wndClassEx.hCursor = cursor;
  wndClassEx.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wndClassEx.lpszClassName = kSetupWindowClass;
  if (!RegisterClassExW(&wndClassEx)) {
    const std::string reason = systemMessage(GetLastError());
    messageBox(nullptr, "Norvane Setup", "Nepodarilo sa inicializovať okno: " + reason, MB_ICONERROR);
    return;
  }

  constexpr int32_t kWidth = 760;
  constexpr int32_t kHeight = 560;
  const int32_t x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int32_t y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  HWND window = CreateWindowExW(/*dwExStyle=*/0, kSetupWindowClass, L"Norvane Game Launcher Setup 1.7.1",
                                WS_OVERLAPPEDWINDOW, x, y, kWidth, kHeight, /*hWndParent=*/nullptr,
                                /*hMenu=*/nullptr, instance, /*lpParam=*/nullptr);
  if (!window) {
    const std::string reason = systemMessage(GetLastError());
    messageBox(nullptr, "Norvane Setup", "Nepodarilo sa vytvoriť okno: " + reason, MB_ICONERROR);
    return;
  }
  SetupWindow& w = setupWindow();
  w.main = window;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);

  MSG msg{};
  while (static_cast<int32_t>(GetMessageW(&msg, /*hWnd=*/nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  if (w.titleFont) DeleteObject(w.titleFont);
  if (w.subtitleFont) DeleteObject(w.subtitleFont);
  if (w.bodyFont) DeleteObject(w.bodyFont);
}

}  // namespace norvane
