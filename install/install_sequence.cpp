#include "install/install_sequence.h"

#include <string>
#include <string_view>

#include "assets/embedded_assets.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/path.h"
#include "install/launcher_check.h"
#include "install/layout.h"
#include "install/setup_log.h"
#include "install/state_record.h"
#include "cs16/integration.h"
#include "cs16/payload.h"
#include "setup/game_folder.h"
#include "setup/progress.h"
#include "windows/legacy.h"
#include "windows/registration.h"
#include "windows/shortcuts.h"

namespace norvane {

namespace {

struct Icon {
  const char* name;
  std::string_view (*bytes)();
};

constexpr Icon kIcons[] = {
    {"Norvane_Launcher.ico", &assets::productIcon},
    {"CS16_exact.ico", &assets::cs16Icon},
    {"CS2_exact.ico", &assets::cs2Icon},
};

// Stage 2: the install directory with the launcher, its icons, documents,
// the uninstaller copy and the game configuration module.
Status prepareInstallDir(const std::string& dir) {
  NORVANE_RETURN_IF_ERROR(makeDirs(joinPath({dir, "Tools"})));
  NORVANE_RETURN_IF_ERROR(makeDirs(joinPath({dir, "Assets"})));

  if (Status s = atomicWriteFile(joinPath({dir, "Norvane.GameLauncher.exe"}), assets::launcherExecutable(), 0755);
      !s) {
    return failWrap("zápis Launchera", std::move(s.error()));
  }
  for (const Icon& icon : kIcons) {
    if (Status s = atomicWriteFile(joinPath({dir, "Assets", icon.name}), icon.bytes(), 0644); !s) {
      return failWrap(std::string("zápis ikony ") + icon.name, std::move(s.error()));
    }
  }
  // The documents are a courtesy; the installation goes on without them.
  (void)writeFile(joinPath({dir, "README_INSTALLER_SK.txt"}), assets::installerReadme(), 0644);
  (void)writeFile(joinPath({dir, "CHANGELOG.txt"}), assets::changelog(), 0644);

  Result<std::string> self = executablePath();
  if (!self) return std::unexpected(std::move(self.error()));
  if (Status s = copyFile(*self, joinPath({dir, "Uninstall_Norvane_GameLauncher.exe"})); !s) {
    return failWrap("vytvorenie odinštalátora", std::move(s.error()));
  }

  Result<ModuleAndManifest> fromPayload = helperAndManifestFromPayload();
  if (!fromPayload) return std::unexpected(std::move(fromPayload.error()));
  NORVANE_RETURN_IF_ERROR(writeFile(joinPath({dir, "Tools", "Norvane-Config.ps1"}), fromPayload->module, 0644));
  NORVANE_RETURN_IF_ERROR(writeFile(joinPath({dir, "Tools", "payload-manifest.sha256"}), fromPayload->manifest, 0644));
  return {};
}

}  // namespace

Status performInstall(bool integrateCS16, bool desktopShortcut) {
  const SetupLog log = SetupLog::start(kSetupVersion, formatRfc3339(nowLocal()));
  const std::string& gameFolder = gameFolderPath();

  setStatus("Kontrolujem spustený Launcher…", 5);
  if (LauncherStatus running = launcherRunning(); running.running) {
    return fail(running.imageName + " je stále spustený. Zatvorte Launcher a skúste inštaláciu znova");
  }

  setStatus("Pripravujem Norvane Game Launcher…", 12);
  const std::string dir = installDir();
  NORVANE_RETURN_IF_ERROR(prepareInstallDir(dir));

  // The integration stage reports its own statuses (26 % to 60 %) and rolls
  // itself back; its error ends the run unchanged.
  // Before the stage changes the game folder, the state record already names
  // it as integrated: an uninstaller run after an interrupted or rolled-back
  // install then still restores the game. The registration stage rewrites the
  // record with this run's outcome.
  bool integrated = false;
  if (integrateCS16 && !gameFolder.empty()) {
    auto recordStarted = [&]() -> Status {
      return writeInstallState(dir, gameFolder, /*integrated=*/true, desktopShortcut, formatRfc3339(nowLocal()));
    };
    NORVANE_RETURN_IF_ERROR(runIntegrationStage(dir, gameFolder, log, recordStarted));
    integrated = true;
  }

  setStatus("Vytváram skratky pre CS 1.6 a CS2…", 72);
  if (Status s = createShortcuts(dir, desktopShortcut); !s) return failWrap("skratky", std::move(s.error()));

  setStatus("Registrujem aplikáciu vo Windows…", 84);
  NORVANE_RETURN_IF_ERROR(writeInstallState(dir, gameFolder, integrated, desktopShortcut, formatRfc3339(nowLocal())));
  NORVANE_RETURN_IF_ERROR(registerProduct(dir, integrated));
  if (integrated) migrateLegacySetup(gameFolder);

  setStatus("Dokončujem inštaláciu…", 94);
  // The copy is taken before "SUCCESS", so only the temporary log holds it.
  (void)copyFile(log.path(), joinPath({dir, "Norvane_GameLauncher_Setup.log"}));
  log.append("SUCCESS");

  setStatus("Hotovo. Game Launcher 1.8.1 je pripravený.", 100);
  return {};
}

}  // namespace norvane
