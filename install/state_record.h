// The install state record, install-state.json in the install directory.
#pragma once

#include <string>

#include "base/error.h"

namespace norvane {

struct installState {
  std::string SetupVersion;
  std::string LauncherVersion;
  std::string CS16Path;
  bool CS16Integration = false;
  bool DesktopShortcut = false;
  std::string InstalledAt;
};

// The file's exact text (two-blank indent, LF, no final line feed).
std::string encodeInstallState(const installState& state);
// Tolerant decoding: unknown keys ignored, keys matched without regard to
// case, wrong types and nulls leave their field empty.
installState decodeInstallState(std::string_view json);

[[nodiscard]] Status writeInstallState(const std::string& installDir, const std::string& gameFolder, bool integrated,
                                       bool desktopShortcut, const std::string& installedAt);
installState readInstallState(const std::string& root);

}  // namespace norvane
