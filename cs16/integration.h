// The Counter-Strike 1.6 integration stage and its rollback.
#pragma once

#include <functional>
#include <string>

#include "base/confined_folder.h"
#include "base/error.h"
#include "install/setup_log.h"

namespace norvane {

// "hl.exe" must exist and "cstrike" must be a folder in the game folder.
[[nodiscard]] Status validateCS16Path(const std::string& gameFolder);
// Backs up, unpacks, activates and checks; rolls back when unpacking,
// activation or the check fails. Success means the game is integrated.
// `beforeChanges` runs once the game folder has passed its checks and before
// anything in it changes (the caller records there that the game may need
// restoring); its error ends the stage with nothing changed. A rollback that
// whose RestorePayload failed is reported through reportGameNotRestored().
[[nodiscard]] Status runIntegrationStage(const std::string& installDir, const std::string& gameFolder,
                                         const SetupLog& log, const std::function<Status()>& beforeChanges);
// Deletes the payload manifest that unpacking placed in the game folder
// (Norvane\Tools\payload-manifest.sha256) when it is byte-identical to the
// manifest at `manifestPath`. The manifest does not list itself, so restoring
// the payload leaves it; this removes it once the restore succeeded. Read and
// deleted by handle below the held game folder, never through a link.
// Success also when there is no copy or it is not ours; otherwise the
// failure or the refusal, which callers may ignore.
Status removeUnpackedManifest(const std::string& manifestPath, ConfinedFolder& game);
// The module's Uninstall and RestorePayload actions; both logged. A failed
// RestorePayload is also reported through reportGameNotRestored().
[[nodiscard]] Status rollbackCS16(const std::string& installDir, const std::string& gameFolder, const SetupLog& log);

}  // namespace norvane
