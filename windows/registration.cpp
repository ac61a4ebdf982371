#include "windows/registration.h"

#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "cs16/script_runner.h"
#include "install/layout.h"
#include "setup/game_folder.h"

namespace norvane {

namespace {

constexpr const char* kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_GameLauncher";
constexpr const char* kProductKey = "HKLM\\Software\\Tamberlyn\\Norvane Game Launcher";

struct RegistryRow {
  const char* key;
  const char* name;
  const char* type;
  std::string data;
};

}  // namespace

Status registerProduct(const std::string& installDir, bool integrated) {
  std::string uninstallCommand = "\"";
  uninstallCommand += joinPath({installDir, "Uninstall_Norvane_GameLauncher.exe"});
  uninstallCommand += "\" --uninstall";
  std::vector<RegistryRow> rows = {
      {kUninstallKey, "DisplayName", "REG_SZ", "Norvane Game Launcher"},
      {kUninstallKey, "DisplayVersion", "REG_SZ", kSetupVersion},
      {kUninstallKey, "Publisher", "REG_SZ", "Tamberlyn Dev Team"},
      {kUninstallKey, "URLInfoAbout", "REG_SZ", kProductUrl},
      {kUninstallKey, "InstallLocation", "REG_SZ", installDir},
      {kUninstallKey, "DisplayIcon", "REG_SZ", joinPath({installDir, "Assets", "Norvane_Launcher.ico"})},
      {kUninstallKey, "UninstallString", "REG_SZ", uninstallCommand},
      {kUninstallKey, "NoModify", "REG_DWORD", "1"},
      {kUninstallKey, "NoRepair", "REG_DWORD", "1"},
      {kProductKey, "InstallLocation", "REG_SZ", installDir},
      {kProductKey, "SetupVersion", "REG_SZ", kSetupVersion},
      {kProductKey, "LauncherVersion", "REG_SZ", kLauncherVersion},
  };
  if (integrated && !gameFolderPath().empty()) rows.push_back({kProductKey, "CS16Path", "REG_SZ", gameFolderPath()});

  for (const RegistryRow& row : rows) {
    auto run = startHidden(systemProgram("reg.exe"),
                           {"ADD", row.key, "/v", row.name, "/t", row.type, "/d", row.data, "/f"},
                           OutputMode::Combined, /*wait=*/true);
    if (run && run->hasExitCode && run->exitCode == 0) continue;
    // reg.exe failing to start leaves no output: the text ends after the colon.
    return fail("register Windows: " + (run ? trimSpace(run->output) : std::string()));
  }
  return {};
}

void unregisterProduct() {
  for (const char* key : {kUninstallKey, kProductKey}) {
    (void)startHidden(systemProgram("reg.exe"), {"DELETE", key, "/f"}, OutputMode::None, /*wait=*/true);
  }
}

}  // namespace norvane
