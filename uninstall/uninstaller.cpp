#include "uninstall/uninstaller.h"

#include <windows.h>

#include "base/confined_folder.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/integration.h"
#include "cs16/payload.h"
#include "cs16/script_runner.h"
#include "install/launcher_check.h"
#include "install/layout.h"
#include "install/state_record.h"
#include "setup/win32.h"
#include "windows/registration.h"
#include "windows/shortcuts.h"

namespace norvane {

namespace {

constexpr const char* kTitle = "Norvane Game Launcher";

void errorBox(const std::string& text) { messageBox(nullptr, kTitle, text, MB_ICONERROR); }

// The folder the uninstaller works on: its own folder when that is a
// "Game Launcher" folder, else the default install directory.
std::string uninstallRoot() {
  std::string fallback = installDir();
  auto exe = executablePath();
  if (!exe) return fallback;
  std::string folder = parentPath(*exe);
  if (equalFold(baseName(folder), "Game Launcher")) return folder;
  return fallback;
}

// Undoes the game integration through the module; false when the user was
// told why it stopped.
bool restoreGame(const std::string& root, const std::string& game) {
  std::string module = joinPath({root, "Tools", "Norvane-Config.ps1"});
  std::string manifest = joinPath({root, "Tools", "payload-manifest.sha256"});

  ScriptResult running = runPS(module, {"-Action", "TestRunning", "-GamePath", game, "-Silent"});
  if (running.exitCode == 10) {
    errorBox("Counter-Strike 1.6 je stále spustený.\n\nÚplne vypnite hru a potom spustite odinštalovanie znova.");
    return false;
  }
  if (running.exitCode != 0) {
    errorBox("Nepodarilo sa overiť stav CS 1.6:\n\n" + running.output);
    return false;
  }
  ScriptResult uninstall = runPS(module, {"-Action", "Uninstall", "-GamePath", game, "-Silent"});
  if (uninstall.exitCode != 0) {
    errorBox("Nepodarilo sa obnoviť Norvane TAB:\n\n" + uninstall.output);
    return false;
  }
  ScriptResult restore =
      runPS(module, {"-Action", "RestorePayload", "-GamePath", game, "-ManifestPath", manifest, "-Silent"});
  if (restore.exitCode != 0) {
    errorBox("Pôvodné CS 1.6 súbory sa nepodarilo bezpečne obnoviť:\n\n" + restore.output);
    return false;
  }
  (void)removeGameMetadata(game, manifest);
  return true;
}

}  // namespace

Status removeGameMetadata(const std::string& gameFolder, const std::string& manifestPath) {
  // The game folder may lie behind links above it, but a game folder that is
  // itself a link now was not one the install worked in: the tree it points
  // to is none of ours to delete.
  Result<ConfinedFolder> game = ConfinedFolder::open(gameFolder, ConfinedFolder::Top::MustNotBeLink);
  if (!game) return std::unexpected(std::move(game.error()));
  Status manifest = removeUnpackedManifest(manifestPath, *game);
  removeUnpackLeftovers(*game);
  Status tree = game->removeTree(".Norvane", ".Norvane");
  return manifest ? tree : manifest;
}

void runUninstaller() {
  std::string root = uninstallRoot();

  LauncherStatus launcher = launcherRunning();
  if (launcher.running) {
    errorBox(launcher.imageName + " je stále spustený.\n\nZatvorte Launcher a potom spustite odinštalovanie znova.");
    return;
  }

  installState state = readInstallState(root);
  bool restored = false;
  if (state.CS16Integration && !state.CS16Path.empty() && pathExists(state.CS16Path)) {
    if (!restoreGame(root, state.CS16Path)) return;
    restored = true;
  }

  removeShortcuts(state.DesktopShortcut);
  unregisterProduct();
  // The notice speaks of restored files only when the restore ran.
  messageBox(nullptr, kTitle,
             restored ? "Norvane Game Launcher bol odinštalovaný.\n\nAk bola aktívna CS 1.6 Slovenčina + TAB, pôvodné "
                        "súbory boli obnovené."
                      : "Norvane Game Launcher bol odinštalovaný.",
             MB_ICONINFORMATION);
  scheduleRemoveDir(root);
}

void scheduleRemoveDir(const std::string& root) {
  // cmd.exe expands %NAME% sequences in its command line even between
  // quotes, so a folder path written into the command could make rmdir
  // remove another folder. The command therefore names only the root's last
  // element and runs in the root's parent folder. That also keeps cmd.exe
  // itself from standing in the folder it is to remove (started from the
  // Start-menu shortcut, the uninstaller's current folder is the root).
  std::string name = baseName(root);
  std::string parent = parentPath(root);
  if (name.empty() || name.find_first_of("%\"!^&|<>") != std::string::npos) return;
  if (!SetCurrentDirectoryW(widen(parent).c_str())) return;
  std::string command = "ping 127.0.0.1 -n 3 >nul & rmdir /s /q \"" + name + "\"";
  (void)startHiddenRaw(systemProgram("cmd.exe"), "/C " + command, OutputMode::None, /*wait=*/false);
}

}  // namespace norvane
