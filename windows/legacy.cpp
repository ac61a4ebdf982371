#include "windows/legacy.h"

#include "base/confined_folder.h"
#include "base/fs.h"
#include "base/path.h"
#include "cs16/script_runner.h"

namespace norvane {

namespace {

// The variable's value, or the fallback when it is unset or empty; a value
// of blanks is used as it is.
std::string envOr(const char* name, const char* fallback) {
  std::string value = getEnv(name).value_or("");
  return value.empty() ? fallback : value;
}

}  // namespace

void migrateLegacySetup(const std::string& gameFolder) {
  for (const char* key : {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_CS16_SK",
                          "HKLM\\Software\\Tamberlyn\\Norvane CS16 Slovak Client"}) {
    (void)startHidden(systemProgram("reg.exe"), {"DELETE", key, "/f"}, OutputMode::None, /*wait=*/true);
  }
  // In the game folder: by handle, never through a link.
  if (Result<ConfinedFolder> game = ConfinedFolder::open(gameFolder)) {
    (void)game->removeFile("Uninstall_Norvane_CS16.exe", "Uninstall_Norvane_CS16.exe");
  }
  (void)removeTree(joinPath({envOr("ProgramData", "C:\\ProgramData"),
                             "Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\CS 1.6 klient"}));
  (void)removeFile(joinPath({envOr("PUBLIC", "C:\\Users\\Public"), "Desktop", "Norvane Launcher.lnk"}));
}

}  // namespace norvane
