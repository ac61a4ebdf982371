// The payload archive carried inside the setup: taking the module and the
// manifest out of it, and unpacking it safely into the game folder.
#pragma once

#include <string>
#include <string_view>

#include "base/confined_folder.h"
#include "base/error.h"

namespace norvane {

struct ModuleAndManifest {
  std::string module;    // Norvane/Tools/Norvane-Config.ps1
  std::string manifest;  // Norvane/Tools/payload-manifest.sha256
};

// From the embedded archive.
[[nodiscard]] Result<ModuleAndManifest> helperAndManifestFromPayload();
// Unpacks the embedded archive into `gameFolder`: the entry names are checked
// as text, then every entry is written step by step below the folder, never
// through a link (see ConfinedFolder).
[[nodiscard]] Status extractPayload(const std::string& gameFolder);
// The same into a game folder already held.
[[nodiscard]] Status extractPayload(ConfinedFolder& game);

// Deletes the temporary files ("<entry>.norvane-new") that an unpacking cut
// off by a crash or a killed setup left beside the embedded archive's
// entries in the game folder, never through a link. Reports nothing.
void removeUnpackLeftovers(ConfinedFolder& game);

// The same operations on any archive held in memory.
[[nodiscard]] Result<ModuleAndManifest> helperAndManifestFromArchive(std::string_view zip);
[[nodiscard]] Status extractArchive(std::string_view zip, const std::string& gameFolder);
[[nodiscard]] Status extractArchive(std::string_view zip, ConfinedFolder& game);
void removeUnpackLeftoversOf(std::string_view zip, ConfinedFolder& game);

}  // namespace norvane
