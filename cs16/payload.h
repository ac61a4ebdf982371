// The payload archive carried inside the setup: taking the module and the
// manifest out of it, and unpacking it safely into the game folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvane {

struct ModuleAndManifest {
  std::string module;    // Norvane/Tools/Norvane-Config.ps1
  std::string manifest;  // Norvane/Tools/payload-manifest.sha256
};

// From the embedded archive.
[[nodiscard]] Result<ModuleAndManifest> helperAndManifestFromPayload();
// Unpacks the embedded archive into `gameFolder`.
[[nodiscard]] Status extractPayload(const std::string& gameFolder);

// Deletes the temporary files ("<entry>.norvane-new") that an unpacking cut
// off by a crash or a killed setup left beside the embedded archive's
// entries in `gameFolder`. A temporary file is deleted only when it is not a
// link and its real path lies inside the game folder's real path; everything
// else is left alone. Reports nothing.
void removeUnpackLeftovers(const std::string& gameFolder);

// The same operations on any archive held in memory.
[[nodiscard]] Result<ModuleAndManifest> helperAndManifestFromArchive(std::string_view zip);
[[nodiscard]] Status extractArchive(std::string_view zip, const std::string& gameFolder);
void removeUnpackLeftoversOf(std::string_view zip, const std::string& gameFolder);

}  // namespace norvane
