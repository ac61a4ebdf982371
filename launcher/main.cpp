// Norvane Game Launcher: one window for Counter-Strike 1.6 and Counter-Strike 2
// with the Norvane servers live, both games started through the official
// Steam client, and the Slovak TAB client of CS 1.6 checked, activated and
// restored through the game configuration module the setup installed.
//
// Runs with the rights of whoever starts it and asks for no others.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <optional>

#include "base/fs.h"
#include "base/path.h"
#include "launcher/server_list.h"
#include "launcher/system.h"
#include "launcher/window.h"

namespace {

// The settings file beside the running executable, when there is one.
std::optional<norvane::Result<std::string>> readSettingsFile() {
  auto exe = norvane::executablePath();
  if (!exe) return std::nullopt;
  std::string path = norvane::joinPath({norvane::parentPath(*exe), norvane::launcher::kSettingsFileName});
  if (!norvane::pathExists(path)) return std::nullopt;
  return norvane::readFile(path);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // Load DLLs only from System32, never from the folder the launcher lies in.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  // Protocol handlers behind ShellExecuteW may use COM.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The server queries need Winsock; without it every server shows offline.
  // It stays up to the end: a query still running on a poller thread ends on
  // its own, and the process ends with it.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  norvane::launcher::ChosenServers servers =
      norvane::launcher::chooseServers(readSettingsFile(), norvane::launcher::defaultServers());
  int code = norvane::launcher::runLauncherWindow(instance, showCommand, servers, norvane::launcher::windowsSystem());

  if (SUCCEEDED(com)) CoUninitialize();
  // A server query or a module run may still be going on in the background.
  // ExitProcess ends those threads first, before anything they might touch
  // is destroyed, which returning from WinMain would not guarantee.
  ExitProcess(static_cast<UINT>(code));
}
