#include "launcher/window.h"

#include <shellapi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "launcher/server_poller.h"
#include "launcher/server_row.h"
#include "launcher/tab_client.h"
#include "launcher/udp_query.h"
#include "windows/product_url.h"

namespace norvane::launcher {

namespace {

constexpr UINT kMsgServer = WM_APP + 1;  // wParam: the server line with a new answer
constexpr UINT kMsgTab = WM_APP + 2;     // a TAB action has ended; its report waits in the channel

constexpr int kQueryTimeoutMs = 2000;
constexpr std::chrono::milliseconds kRefreshInterval{5000};

constexpr int kClientWidth = 800;
constexpr int kClientHeight = 648;
constexpr int kIconResourceCs16 = 2;  // see launcher.rc.in
constexpr int kIconResourceCs2 = 3;

// Columns of a server line: x and width.
constexpr int kColumnX[] = {20, 270, 430, 570, 640, 710};
constexpr int kColumnW[] = {245, 155, 135, 65, 60, 70};
constexpr int kRowHeight = 22;
constexpr int kRowPitch = 25;

struct Game {
  const char* name;
  const char* runUrl;
};
constexpr Game kCs16 = {"Counter-Strike 1.6", "steam://rungameid/10"};
constexpr Game kCs2 = {"Counter-Strike 2", "steam://rungameid/730"};

struct ServerLine {
  ServerEntry server;
  int slot = 0;        // its place in the window: CS 1.6 lines 0 to 6, the CS 2 line 7
  HWND cells[5] = {};  // name, address, map, players, ping
  bool offline = false;
};

// A TAB report handed from the worker thread to the window thread.
struct TabChannel {
  std::mutex lock;
  std::optional<TabReport> report;
};

struct Fonts {
  HFONT title = nullptr, heading = nullptr, body = nullptr, strong = nullptr, small = nullptr;
  ~Fonts() {
    for (HFONT f : {title, heading, body, strong, small}) {
      if (f) DeleteObject(f);
    }
  }
};

// Everything the window owns; touched on the window thread only, except the
// poller and the TAB channel, which do their own locking.
struct State {
  HINSTANCE instance = nullptr;
  HWND hwnd = nullptr;
  ChosenServers servers;
  LauncherSystem system;
  Fonts fonts;
  HICON gameIcons[2] = {};
  std::vector<ServerLine> lines;
  std::unique_ptr<ServerPoller> poller;

  TabTarget tab;
  std::optional<TabState> tabState;  // nullopt while the first check runs
  bool tabBusy = false;
  std::shared_ptr<TabChannel> tabChannel = std::make_shared<TabChannel>();
  HWND tabButtons[3] = {};
  HWND tabStateLabel = nullptr;
  HWND tabMessageLabel = nullptr;
  HWND status = nullptr;
};

State* gState = nullptr;

HFONT makeFont(int height, int weight) {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

HWND addControl(const wchar_t* cls, const std::string& text, DWORD style, int x, int y, int w, int h, int id,
                HFONT font) {
  HWND hwnd = CreateWindowExW(0, cls, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, gState->hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), gState->instance, nullptr);
  if (hwnd && font) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return hwnd;
}

HWND addLabel(const std::string& text, int x, int y, int w, int h, HFONT font, int id = -1, DWORD style = 0) {
  return addControl(L"STATIC", text, SS_LEFT | SS_NOPREFIX | style, x, y, w, h, id, font);
}

HWND addButton(const std::string& text, int x, int y, int w, int h, int id, HFONT font) {
  return addControl(L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, x, y, w, h, id, font);
}

void setText(HWND control, const std::string& text) {
  if (!control) return;
  std::wstring wanted = widen(text);
  int n = GetWindowTextLengthW(control);
  std::wstring current(static_cast<size_t>(n) + 1, L'\0');
  current.resize(static_cast<size_t>(GetWindowTextW(control, current.data(), n + 1)));
  if (current != wanted) SetWindowTextW(control, wanted.c_str());  // no flicker when nothing changed
}

// "1 server", "3 servery", "7 serverov".
std::string serverCount(size_t n) {
  const char* word = n == 1 ? "server" : (n >= 2 && n <= 4) ? "servery" : "serverov";
  return std::to_string(n) + " LIVE " + word;
}

// Hands an address to the program Windows has for it (Steam for steam://,
// the browser for the web). Shows an error box when nothing takes it.
bool openAddress(const std::string& address, const std::string& what) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(gState->hwnd, L"open", widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return true;
  std::string code = " (kód " + std::to_string(static_cast<long long>(result)) + ")";
  std::string text;
  if (address.starts_with("steam://")) {
    text = what + " sa nepodarilo odovzdať klientovi Steam.\n\n" +
           (result == SE_ERR_NOASSOC
                ? "Klient Steam zrejme nie je nainštalovaný: adresy steam:// nemajú v systéme priradený program."
                : "Skontroluj, či je nainštalovaný klient Steam a či máš hru vo svojej knižnici Steam.") +
           code;
  } else {
    text = "Adresu " + address + " sa nepodarilo otvoriť v prehliadači." + code;
  }
  MessageBoxW(gState->hwnd, widen(text).c_str(), widen(kWindowTitle).c_str(), MB_OK | MB_ICONERROR);
  return false;
}

void startGame(const Game& game) {
  setText(gState->status, std::string("Spúšťam ") + game.name + " cez Steam…");
  if (openAddress(game.runUrl, std::string("Hru ") + game.name)) {
    setText(gState->status, std::string(game.name) + " sa spúšťa cez Steam.");
  } else {
    setText(gState->status, "Hru sa nepodarilo spustiť.");
  }
}

void joinServer(size_t line) {
  if (line >= gState->lines.size()) return;
  const ServerEntry& server = gState->lines[line].server;
  std::string address = server.address();
  setText(gState->status, "Pripájam sa na " + server.label + " (" + address + ") cez Steam…");
  if (openAddress("steam://connect/" + address, "Pripojenie na server " + address)) {
    setText(gState->status, "Steam sa pripája na " + address + ".");
  } else {
    setText(gState->status, "Pripojenie sa nepodarilo.");
  }
}

void openWeb() {
  std::string url = kProductUrl;
  setText(gState->status, "Otváram " + url + "…");
  if (openAddress(url, "NORVANE WEB")) setText(gState->status, "Web " + url + " sa otvára v prehliadači.");
}

// ------------------------------------------------------------------ servers

void addGameHeader(const Game& game, int iconResource, int iconId, const std::string& info, int y, int startId,
                   const std::string& startText, HICON& icon) {
  HWND iconControl = addControl(L"STATIC", "", SS_ICON, 20, y, 48, 48, iconId, nullptr);
  icon = static_cast<HICON>(LoadImageW(gState->instance, MAKEINTRESOURCEW(iconResource), IMAGE_ICON, 48, 48, 0));
  if (iconControl && icon) SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  addLabel(game.name, 80, y + 2, 500, 26, gState->fonts.heading);
  addLabel(info, 80, y + 28, 520, 20, gState->fonts.body);
  addButton(startText, 620, y + 4, 160, 36, startId, gState->fonts.strong);
}

void addColumnHeaders(int y) {
  const char* names[] = {"Server", "Adresa", "Mapa", "Hráči", "Ping"};
  for (int c = 0; c < 5; ++c) addLabel(names[c], kColumnX[c], y, kColumnW[c], 18, gState->fonts.small);
}

void addServerLine(const ServerEntry& server, int slot, int y) {
  int base = kIdRowBase + 10 * slot;
  ServerLine line;
  line.server = server;
  line.slot = slot;
  RowTexts texts = pendingRow(server);
  const std::string* values[] = {&texts.name, &texts.address, &texts.map, &texts.players, &texts.ping};
  for (int c = 0; c < 5; ++c) {
    // SS_NOTIFY: a double click on the line joins the server.
    line.cells[c] = addLabel(*values[c], kColumnX[c], y + 3, kColumnW[c], kRowHeight - 3,
                             c == kColName ? gState->fonts.strong : gState->fonts.body, base + c,
                             SS_NOTIFY | SS_ENDELLIPSIS);
  }
  addButton("Pripojiť", kColumnX[kColJoin], y, kColumnW[kColJoin], kRowHeight + 2, base + kColJoin,
            gState->fonts.body);
  gState->lines.push_back(std::move(line));
}

void showServerAnswer(size_t index) {
  if (!gState->poller || index >= gState->lines.size()) return;
  auto result = gState->poller->latest(index);
  if (!result) return;
  ServerLine& line = gState->lines[index];
  RowTexts texts = resultRow(line.server, *result);
  const std::string* values[] = {&texts.name, &texts.address, &texts.map, &texts.players, &texts.ping};
  bool offline = !result->online;
  if (offline != line.offline) {
    line.offline = offline;
    InvalidateRect(line.cells[kColMap], nullptr, TRUE);
  }
  for (int c = 0; c < 5; ++c) setText(line.cells[c], *values[c]);
}

// ------------------------------------------------------------------ TAB section

void setTabBusy(bool busy) {
  gState->tabBusy = busy;
  for (HWND b : gState->tabButtons) {
    if (b) EnableWindow(b, busy ? FALSE : TRUE);
  }
}

void startTabAction(TabAction action) {
  if (gState->tabBusy || !gState->tab.available) return;
  setTabBusy(true);
  const char* running = action == TabAction::Check     ? "Kontrolujem Norvane TAB…"
                        : action == TabAction::Install ? "Aktivujem Norvane TAB…"
                                                       : "Vraciam klávese TAB pôvodnú funkciu…";
  setText(gState->tabMessageLabel, running);
  // The worker owns copies of what it needs; it meets the window only
  // through the channel and one posted message.
  std::thread([system = gState->system, target = gState->tab, channel = gState->tabChannel, hwnd = gState->hwnd,
               action] {
    TabReport report = runTabAction(system, target, action);
    {
      std::lock_guard<std::mutex> g(channel->lock);
      channel->report = std::move(report);
    }
    PostMessageW(hwnd, kMsgTab, 0, 0);
  }).detach();
}

void showTabReport() {
  std::optional<TabReport> report;
  {
    std::lock_guard<std::mutex> g(gState->tabChannel->lock);
    report.swap(gState->tabChannel->report);
  }
  if (!report) return;
  if (report->state) {
    gState->tabState = report->state;
  } else if (!gState->tabState) {
    gState->tabState = TabState::Unknown;  // the first check could not say
  }
  setText(gState->tabStateLabel, stateText(gState->tabState));
  setText(gState->tabMessageLabel, report->message);
  setTabBusy(false);
}

void addTabSection(int y) {
  addLabel("Slovenčina + TAB pre Counter-Strike 1.6", 20, y, 600, 24, gState->fonts.heading);
  const TabTarget& tab = gState->tab;
  if (!tab.available) {
    // Nothing to click: the reason stands where the buttons would be.
    addLabel(tab.reason, 20, y + 28, 760, 60, gState->fonts.body, kIdTabFolder);
    return;
  }
  addLabel("Priečinok hry: " + tab.gamePath, 20, y + 28, 760, 20, gState->fonts.body, kIdTabFolder,
           SS_PATHELLIPSIS);
  gState->tabStateLabel = addLabel(stateText(std::nullopt), 20, y + 52, 400, 20, gState->fonts.strong, kIdTabState);
  gState->tabMessageLabel = addLabel("", 20, y + 74, 760, 36, gState->fonts.body, kIdTabMessage);
  gState->tabButtons[0] = addButton("Skontrolovať", 20, y + 114, 150, 32, kIdTabCheck, gState->fonts.body);
  gState->tabButtons[1] = addButton("Aktivovať TAB", 180, y + 114, 150, 32, kIdTabInstall, gState->fonts.body);
  gState->tabButtons[2] = addButton("Obnoviť pôvodný TAB", 340, y + 114, 190, 32, kIdTabRestore, gState->fonts.body);
}

// ------------------------------------------------------------------ building

void createControls() {
  Fonts& f = gState->fonts;
  f.title = makeFont(-26, FW_BOLD);
  f.heading = makeFont(-19, FW_BOLD);
  f.body = makeFont(-15, FW_NORMAL);
  f.strong = makeFont(-15, FW_BOLD);
  f.small = makeFont(-13, FW_NORMAL);

  addLabel("NORVANE GAME LAUNCHER", 20, 12, 560, 34, f.title);
  addLabel("Verzia 1.8.1  •  Counter-Strike 1.6 a Counter-Strike 2 cez oficiálny klient Steam", 20, 46, 615, 20,
           f.body);
  addButton("NORVANE WEB", 640, 16, 140, 34, kIdWeb, f.strong);

  const ServerList& list = gState->servers.list;
  addGameHeader(kCs16, kIconResourceCs16, kIdIconCs16,
                "Steam App ID 10  •  " + serverCount(list.cs16.size()) + "  •  Slovenčina + TAB", 78, kIdStartCs16,
                "SPUSTIŤ CS 1.6", gState->gameIcons[0]);
  addColumnHeaders(132);
  for (size_t i = 0; i < kMaxCs16Servers && i < list.cs16.size(); ++i) {
    addServerLine(list.cs16[i], static_cast<int>(i), 152 + static_cast<int>(i) * kRowPitch);
  }

  std::string cs2Info = "Steam App ID 730  •  vlastná vetva";
  if (!list.cs2.empty()) cs2Info += "  •  " + list.cs2.front().label + " :" + std::to_string(list.cs2.front().port);
  addGameHeader(kCs2, kIconResourceCs2, kIdIconCs2, cs2Info, 336, kIdStartCs2, "SPUSTIŤ CS 2",
                gState->gameIcons[1]);
  addColumnHeaders(390);
  for (size_t i = 0; i < kMaxCs2Servers && i < list.cs2.size(); ++i) {
    addServerLine(list.cs2[i], static_cast<int>(kMaxCs16Servers + i), 410 + static_cast<int>(i) * kRowPitch);
  }

  addTabSection(446);

  addLabel(gState->servers.note, 20, 604, 640, 18, f.small, kIdSettingsNote);
  gState->status = addLabel("Pripravený.", 20, 624, 640, 20, f.small, kIdStatus, SS_ENDELLIPSIS);
  addButton("Zavrieť", 680, 608, 100, 30, kIdClose, f.body);
  SetFocus(GetDlgItem(gState->hwnd, kIdStartCs16));
}

// The server line (index into the lines) a control belongs to, or -1.
int lineOf(int id) {
  if (id < kIdRowBase) return -1;
  int slot = (id - kIdRowBase) / 10;
  for (size_t i = 0; i < gState->lines.size(); ++i) {
    if (gState->lines[i].slot == slot) return static_cast<int>(i);
  }
  return -1;
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      gState->hwnd = hwnd;
      createControls();
      return 0;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      int code = HIWORD(wParam);
      int line = lineOf(id);
      if (line >= 0) {
        int column = (id - kIdRowBase) % 10;
        if ((column == kColJoin && code == BN_CLICKED) || (column != kColJoin && code == STN_DBLCLK)) {
          joinServer(static_cast<size_t>(line));
        }
        return 0;
      }
      switch (id) {
        case kIdClose:
          DestroyWindow(hwnd);
          return 0;
        case kIdWeb:
          openWeb();
          return 0;
        case kIdStartCs16:
          startGame(kCs16);
          return 0;
        case kIdStartCs2:
          startGame(kCs2);
          return 0;
        case kIdTabCheck:
          startTabAction(TabAction::Check);
          return 0;
        case kIdTabInstall:
          startTabAction(TabAction::Install);
          return 0;
        case kIdTabRestore:
          startTabAction(TabAction::Restore);
          return 0;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      // An offline server's map column reads in dark red.
      HDC dc = reinterpret_cast<HDC>(wParam);
      HWND control = reinterpret_cast<HWND>(lParam);
      int line = lineOf(GetDlgCtrlID(control));
      LRESULT brush = DefWindowProcW(hwnd, msg, wParam, lParam);
      if (line >= 0 && gState->lines[static_cast<size_t>(line)].offline &&
          control == gState->lines[static_cast<size_t>(line)].cells[kColMap]) {
        SetTextColor(dc, RGB(170, 20, 20));
      }
      return brush;
    }
    case WM_SIZE:
      if (gState->poller) gState->poller->setActive(wParam != SIZE_MINIMIZED);
      return 0;
    case kMsgServer:
      showServerAnswer(static_cast<size_t>(wParam));
      return 0;
    case kMsgTab:
      showTabReport();
      return 0;
    case WM_DESTROY:
      if (gState->poller) gState->poller->stop();
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The servers in the order of the lines, so a poller index is a line index.
std::vector<ServerEntry> lineServers() {
  std::vector<ServerEntry> all;
  for (const ServerLine& line : gState->lines) all.push_back(line.server);
  return all;
}

}  // namespace

int runLauncherWindow(HINSTANCE instance, int showCommand, const ChosenServers& servers,
                      const LauncherSystem& system) {
  State state;
  state.instance = instance;
  state.servers = servers;
  state.system = system;
  state.tab = locateTabTarget(system);
  gState = &state;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  std::wstring title = widen(kWindowTitle);
  if (!RegisterClassExW(&wc)) {
    MessageBoxW(nullptr, L"Okno launchera sa nepodarilo vytvoriť.", title.c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, /*bMenu=*/FALSE, 0);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), style, x, y, width, height, nullptr, nullptr, instance,
                              nullptr);
  if (!hwnd) {
    MessageBoxW(nullptr, L"Okno launchera sa nepodarilo vytvoriť.", title.c_str(), MB_OK | MB_ICONERROR);
    gState = nullptr;
    return 1;
  }
  ShowWindow(hwnd, showCommand);
  UpdateWindow(hwnd);

  // The window is open: now the servers and the TAB state are asked, in the
  // background.
  state.poller = std::make_unique<ServerPoller>(
      lineServers(), [](const ServerEntry& s) { return queryServer(s, kQueryTimeoutMs); },
      [hwnd](size_t index) { PostMessageW(hwnd, kMsgServer, index, 0); }, kRefreshInterval);
  state.poller->setActive(!IsIconic(hwnd));
  state.poller->start();
  if (state.tab.available) startTabAction(TabAction::Check);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(hwnd, &msg)) continue;  // Tab, Enter and Esc between the buttons
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  state.poller->stop();
  for (HICON icon : state.gameIcons) {
    if (icon) DestroyIcon(icon);
  }
  gState = nullptr;
  return 0;
}

}  // namespace norvane::launcher
