// Norvane Game Launcher: one small window that starts Counter-Strike 1.6 and
// Counter-Strike 2 through the official Steam client. The launcher never
// touches the games' files itself; Steam does the starting.
//
// Texts are UTF-8 in this file and become UTF-16 only at the Win32 calls.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr char kVersion[] = "1.8.1";
constexpr char kTitle[] = "Norvane Game Launcher 1.8.1";
constexpr wchar_t kClassName[] = L"NorvaneGameLauncher";

constexpr int kWidth = 540;
constexpr int kHeight = 380;

enum ControlId : int {
  kIdStartCs16 = 101,
  kIdStartCs2 = 102,
  kIdStatus = 103,
  kIdClose = IDCANCEL,  // Esc closes the window as well
};

struct Game {
  int controlId;
  const char* name;
  const char* steamUrl;
};

constexpr Game kGames[] = {
    {kIdStartCs16, "Counter-Strike 1.6", "steam://rungameid/10"},
    {kIdStartCs2, "Counter-Strike 2", "steam://rungameid/730"},
};

// UTF-8 -> UTF-16 for a Win32 call; invalid bytes become U+FFFD.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

HFONT gTextFont = nullptr;
HFONT gHeadingFont = nullptr;
HWND gStatus = nullptr;

HFONT makeFont(int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

HWND addControl(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, int x, int y, int w,
                int h, int id, HFONT font) {
  HWND hwnd = CreateWindowExW(0, cls, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (hwnd && font) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return hwnd;
}

void setStatusText(const std::string& text) {
  if (gStatus) SetWindowTextW(gStatus, wide(text).c_str());
}

void showError(HWND owner, const std::string& text) {
  MessageBoxW(owner, wide(text).c_str(), wide(kTitle).c_str(), MB_OK | MB_ICONERROR);
}

// Hands the game's run address to the Steam client's protocol handler.
void startGame(HWND owner, const Game& game) {
  setStatusText(std::string("Spúšťam ") + game.name + " cez Steam…");
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(owner, L"open", wide(game.steamUrl).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) {
    setStatusText(std::string(game.name) + " sa spúšťa cez Steam. Ak sa hra neotvorí, skontroluj klienta Steam.");
    return;
  }
  setStatusText("Hru sa nepodarilo spustiť.");
  std::string reason = result == SE_ERR_NOASSOC
                           ? "Klient Steam zrejme nie je nainštalovaný: adresy steam:// nemajú v systéme priradený "
                             "program."
                           : "Skontroluj, či je nainštalovaný klient Steam a či máš hru vo svojej knižnici Steam.";
  showError(owner, std::string("Hru ") + game.name + " sa nepodarilo spustiť.\n\n" + reason + " (kód " +
                       std::to_string(static_cast<long long>(result)) + ")");
}

void createControls(HWND hwnd) {
  gTextFont = makeFont(-15, FW_NORMAL);
  gHeadingFont = makeFont(-24, FW_BOLD);

  addControl(hwnd, L"STATIC", "Norvane Game Launcher", SS_LEFT, 24, 18, 480, 34, -1, gHeadingFont);
  addControl(hwnd, L"STATIC", std::string("Verzia ") + kVersion + " · Tamberlyn Dev Team", SS_LEFT, 24, 54, 480,
             22, -1, gTextFont);
  addControl(hwnd, L"STATIC",
             "Vyber hru, ktorú chceš hrať. Hry sa spúšťajú cez oficiálny klient Steam; musíš ich mať "
             "vo svojej knižnici Steam. Súbory Counter-Strike 2 launcher nemení.",
             SS_LEFT, 24, 86, 480, 62, -1, gTextFont);

  addControl(hwnd, L"BUTTON", "Spustiť Counter-Strike 1.6", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 24, 160,
             236, 44, kIdStartCs16, gTextFont);
  addControl(hwnd, L"BUTTON", "Spustiť Counter-Strike 2", BS_PUSHBUTTON | WS_TABSTOP, 268, 160, 236, 44,
             kIdStartCs2, gTextFont);
  addControl(hwnd, L"STATIC",
             "Slovenská lokalizácia a TAB klient platia len pre Counter-Strike 1.6. Kontrolu a obnovu TAB "
             "nájdeš v priečinku hry (CHECK_NORVANE_TAB.bat, RESTORE_DEFAULT_TAB.cmd).",
             SS_LEFT, 24, 218, 480, 62, -1, gTextFont);

  gStatus = addControl(hwnd, L"STATIC", "Pripravený.", SS_LEFT | SS_ENDELLIPSIS, 24, 292, 360, 22, kIdStatus,
                       gTextFont);
  addControl(hwnd, L"BUTTON", "Zavrieť", BS_PUSHBUTTON | WS_TABSTOP, 404, 286, 100, 32, kIdClose, gTextFont);

  SetFocus(GetDlgItem(hwnd, kIdStartCs16));
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      createControls(hwnd);
      return 0;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (id == kIdClose) {
        DestroyWindow(hwnd);
        return 0;
      }
      for (const Game& game : kGames) {
        if (id == game.controlId) {
          startGame(hwnd, game);
          return 0;
        }
      }
      break;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // Load DLLs only from System32, never from the folder the launcher lies in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // Protocol handlers behind ShellExecuteW may use COM.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) {
    showError(nullptr, "Okno launchera sa nepodarilo vytvoriť.");
    return 1;
  }

  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  HWND hwnd = CreateWindowExW(0, kClassName, wide(kTitle).c_str(), style, x, y, kWidth, kHeight, nullptr, nullptr,
                              instance, nullptr);
  if (!hwnd) {
    showError(nullptr, "Okno launchera sa nepodarilo vytvoriť.");
    return 1;
  }
  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(hwnd, &msg)) continue;  // Tab, Enter and Esc between the buttons
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  if (gTextFont) DeleteObject(gTextFont);
  if (gHeadingFont) DeleteObject(gHeadingFont);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
