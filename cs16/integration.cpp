#include "cs16/integration.h"

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/payload.h"
#include "cs16/script_runner.h"
#include "setup/progress.h"

namespace norvane {

namespace {

struct ModulePaths {
  std::string module;
  std::string manifest;
};

ModulePaths modulePaths(const std::string& installDir) {
  return {joinPath({installDir, "Tools", "Norvane-Config.ps1"}),
          joinPath({installDir, "Tools", "payload-manifest.sha256"})};
}

std::string logLine(const char* label, const ScriptResult& r) {
  return std::string(label) + " code=" + std::to_string(r.exitCode) + " output=" + r.output;
}

}  // namespace

Status validateCS16Path(const std::string& gameFolder) {
  if (!pathExists(joinPath({gameFolder, "hl.exe"}))) {
    return fail("v detegovanom priečinku CS 1.6 chýba hl.exe");
  }
  if (!isDirectory(joinPath({gameFolder, "cstrike"}))) {
    return fail("v detegovanom priečinku CS 1.6 chýba cstrike");
  }
  return {};
}

Status removeUnpackedManifest(const std::string& manifestPath, ConfinedFolder& game) {
  auto ours = readFile(manifestPath);
  if (!ours) return {};
  const std::string copy = "Norvane\\Tools\\payload-manifest.sha256";
  Status removed = game.removeFileIf(copy, "Norvane/Tools/payload-manifest.sha256",
                                     [&](const std::string& theirs) { return theirs == *ours; });
  if (!removed && !pathExists(joinPath({game.path(), copy}))) return {};  // no copy: nothing to do
  return removed;
}

Status rollbackCS16(const std::string& installDir, const std::string& gameFolder, const SetupLog& log) {
  ModulePaths p = modulePaths(installDir);
  ScriptResult uninstall = runPS(p.module, {"-Action", "Uninstall", "-GamePath", gameFolder, "-Silent"});
  ScriptResult restore = runPS(
      p.module, {"-Action", "RestorePayload", "-GamePath", gameFolder, "-ManifestPath", p.manifest, "-Silent"});
  log.append(logLine("Rollback Uninstall", uninstall));
  log.append(logLine("Rollback RestorePayload", restore));
  if (restore.exitCode == 0) {
    if (Result<ConfinedFolder> game = ConfinedFolder::open(gameFolder)) (void)removeUnpackedManifest(p.manifest, *game);
  } else {
    // The window must not claim the game's files are back.
    reportGameNotRestored();
  }
  if (uninstall.exitCode != 0 || restore.exitCode != 0) return fail("rollback CS 1.6 nebol úplný");
  return {};
}

Status runIntegrationStage(const std::string& installDir, const std::string& gameFolder, const SetupLog& log,
                           const std::function<Status()>& beforeChanges) {
  ModulePaths p = modulePaths(installDir);

  setStatus("Kontrolujem Counter-Strike 1.6…", 26);
  NORVANE_RETURN_IF_ERROR(validateCS16Path(gameFolder));
  // Held from here to the end of the stage: resolved once to where it really
  // is, and not to be renamed or replaced by a link meanwhile.
  Result<ConfinedFolder> game = ConfinedFolder::open(gameFolder);
  if (!game) return std::unexpected(std::move(game.error()));

  ScriptResult running = runPS(p.module, {"-Action", "TestRunning", "-GamePath", gameFolder, "-Silent"});
  if (running.exitCode == 10) {
    return fail("Counter-Strike 1.6 je stále spustený. Úplne vypnite hru a skúste Setup znova");
  }
  if (running.exitCode != 0) {
    log.append(logLine("TestRunning", running));
    return fail("nepodarilo sa overiť stav CS 1.6: " + trimSpace(running.output));
  }

  setStatus("Vytváram bezpečnostnú zálohu CS 1.6…", 36);
  NORVANE_RETURN_IF_ERROR(beforeChanges());
  ScriptResult backup = runPS(
      p.module, {"-Action", "BackupPayload", "-GamePath", gameFolder, "-ManifestPath", p.manifest, "-Silent"});
  log.append(logLine("BackupPayload", backup));
  if (backup.exitCode != 0) {
    return fail("bezpečnostnú zálohu CS 1.6 sa nepodarilo vytvoriť: " + trimSpace(backup.output));
  }

  setStatus("Inštalujem slovenské texty a Norvane TAB…", 48);
  if (Status unpacked = extractPayload(*game); !unpacked) {
    (void)rollbackCS16(installDir, gameFolder, log);
    return failWrap("kopírovanie CS 1.6 payloadu", unpacked.error());
  }

  ScriptResult install = runPS(p.module, {"-Action", "Install", "-GamePath", gameFolder});
  log.append(logLine("Install TAB", install));
  if (install.exitCode != 0) {
    (void)rollbackCS16(installDir, gameFolder, log);
    return fail("aktivácia Norvane TAB zlyhala: " + trimSpace(install.output));
  }

  setStatus("Overujem CS 1.6 integráciu…", 60);
  ScriptResult check = runPS(p.module, {"-Action", "Check", "-GamePath", gameFolder});
  log.append(logLine("Check", check));
  if (check.exitCode != 0) {
    (void)rollbackCS16(installDir, gameFolder, log);
    return fail("záverečná kontrola CS 1.6 zlyhala: " + trimSpace(check.output));
  }
  return {};
}

}  // namespace norvane
