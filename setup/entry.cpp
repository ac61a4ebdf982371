#include "setup/entry.h"

#include <windows.h>
#include <shellapi.h>

#include "base/fs.h"
#include "base/text.h"
#include "cs16/detection.h"
#include "setup/game_folder.h"
#include "setup/win32.h"
#include "setup/window.h"
#include "uninstall/uninstaller.h"

namespace norvane {

std::vector<std::string> commandLineArguments(const wchar_t* commandLine) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &count);
  if (!argv) return out;
  for (int i = 1; i < count; ++i) out.push_back(narrow(argv[i]));  // argument 0 is the program
  LocalFree(argv);
  return out;
}

bool uninstallSwitch(const std::vector<std::string>& arguments) {
  bool on = false;
  for (const std::string& arg : arguments) {
    if (equalFold(arg, "--uninstall") || equalFold(arg, "/uninstall")) on = true;
  }
  return on;
}

Status relaunchElevated(bool uninstall) {
  Result<std::string> self = executablePath();
  if (!self) return std::unexpected(std::move(self.error()));
  auto file = utf16Ptr(*self);
  const wchar_t* parameters = uninstall ? L"--uninstall" : L"";
  HINSTANCE result = shellApi().shellExecuteW(/*hwnd=*/nullptr, L"runas", file.get(), parameters,
                                              /*lpDirectory=*/nullptr, SW_SHOWNORMAL);
  const DWORD lastError = GetLastError();
  const auto code = reinterpret_cast<uintptr_t>(result);
  if (code > 32) return {};
  return fail("UAC spustenie zlyhalo (" + std::to_string(code) + "): " + systemMessage(lastError));
}

SetupModes setupModes() {
  return SetupModes{
      .runUninstaller = &runUninstaller,
      .detectCS16 = &detectCS16,
      .runInstallerUI = &runInstallerUI,
  };
}

void runSetup(const std::vector<std::string>& arguments, const SetupModes& modes) {
  const bool uninstall = uninstallSwitch(arguments);
  if (!shellApi().isUserAnAdmin()) {
    if (Status s = relaunchElevated(uninstall); !s) {
      messageBox(nullptr, "Norvane Setup", "Inštalátor potrebuje oprávnenie správcu.\n\n" + s.error().text(),
                 MB_ICONERROR);
    }
    return;
  }
  if (uninstall) {
    modes.runUninstaller();
    return;
  }
  if (modes.detectCS16) {
    Result<std::string> found = modes.detectCS16();
    if (found) setGameFolderPath(std::move(*found));  // an error leaves the game folder empty
  }
  modes.runInstallerUI();
}

}  // namespace norvane
