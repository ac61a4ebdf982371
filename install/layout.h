// Where the setup puts things, and how it writes its important files.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvane {

inline constexpr const char* kSetupVersion = "1.7.1";
inline constexpr const char* kLauncherVersion = "1.8.1";

// ProgramFiles (or C:\Program Files when blank) \ Norvane \ Game Launcher.
std::string installDir();
// Writes beside the target (".new") and renames over it.
[[nodiscard]] Status atomicWriteFile(const std::string& path, std::string_view data, int mode);
// Copies one file byte for byte (destination mode 0666).
[[nodiscard]] Status copyFile(const std::string& source, const std::string& destination);

}  // namespace norvane
