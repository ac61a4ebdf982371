// The launcher's one window: both games with their start buttons and live
// servers, the web link, and the "Slovenčina + TAB" section.
#pragma once

#include <windows.h>

#include "launcher/server_list.h"
#include "launcher/system.h"

namespace norvane::launcher {

inline constexpr wchar_t kWindowClass[] = L"NorvaneGameLauncher";
inline constexpr char kWindowTitle[] = "Norvane Game Launcher 1.8.1";

// Control ids, for the tests as much as for the code.
enum ControlId : int {
  kIdClose = IDCANCEL,  // Esc closes the window as well
  kIdWeb = 1001,
  kIdStartCs16 = 1002,
  kIdStartCs2 = 1003,
  kIdSettingsNote = 1020,
  kIdStatus = 1021,
  kIdIconCs16 = 1030,
  kIdIconCs2 = 1031,
  kIdTabCheck = 1101,
  kIdTabInstall = 1102,
  kIdTabRestore = 1103,
  kIdTabFolder = 1110,
  kIdTabState = 1111,
  kIdTabMessage = 1112,
  // The server line in place i (CS 1.6 lines in places 0 to 6, the CS 2
  // line in place 7; places without a server have no controls):
  // kIdRowBase + 10 * i + one of the column offsets below.
  kIdRowBase = 2000,
};
enum RowColumn : int { kColName = 0, kColAddress = 1, kColMap = 2, kColPlayers = 3, kColPing = 4, kColJoin = 5 };

// Shows the window and runs its message loop until it is closed; the
// servers are queried from the moment the window is shown. Returns the exit
// code for the process.
int runLauncherWindow(HINSTANCE instance, int showCommand, const ChosenServers& servers,
                      const LauncherSystem& system);

}  // namespace norvane::launcher
