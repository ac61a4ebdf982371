// Whether a launcher process runs, asked of the Windows task list.
#pragma once

#include <string>

namespace norvane {

struct LauncherStatus {
  bool running = false;
  std::string imageName;  // "Norvane.GameLauncher.exe" or "Norvane.Launcher.exe" when running
};

// Asks tasklist.exe for each image name in turn; reports the first found.
LauncherStatus launcherRunning();

}  // namespace norvane
