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

// The same operations on any archive held in memory.
[[nodiscard]] Result<ModuleAndManifest> helperAndManifestFromArchive(std::string_view zip);
[[nodiscard]] Status extractArchive(std::string_view zip, const std::string& gameFolder);

}  // namespace norvane
