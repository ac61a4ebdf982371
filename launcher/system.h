// The launcher's ways out to Windows besides its window and the network:
// reading the product key and starting a program. The TAB section goes
// through these functions only, so a test can put its own in their place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cs16/script_runner.h"

namespace norvane::launcher {

// The product key the setup writes, under HKEY_LOCAL_MACHINE (64-bit view).
inline constexpr char kProductKey[] = "Software\\Tamberlyn\\Norvane Game Launcher";

struct LauncherSystem {
  // A text value of the product key; nullopt when the key or value is
  // missing or not text.
  std::function<std::optional<std::string>(const std::string& valueName)> productValue;
  // Starts a program by full path, hidden, waits for it and returns its exit
  // code with standard output and error together.
  std::function<Result<ProcessOutcome>(const std::string& program, const std::vector<std::string>& args)> runHidden;
  // The Windows system folder, for example C:\Windows\System32.
  std::function<std::string()> systemFolder;
};

// The real registry, process start and system folder.
LauncherSystem windowsSystem();

}  // namespace norvane::launcher
