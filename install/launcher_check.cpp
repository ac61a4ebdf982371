#include "install/launcher_check.h"

#include "base/text.h"
#include "cs16/script_runner.h"

namespace norvane {

LauncherStatus launcherRunning() {
  static const char* const kImageNames[] = {"Norvane.GameLauncher.exe", "Norvane.Launcher.exe"};
  for (const char* name : kImageNames) {
    auto run = startHidden(systemProgram("tasklist.exe"), {"/FI", std::string("IMAGENAME eq ") + name, "/NH"},
                           OutputMode::StdoutOnly, /*wait=*/true);
    // A task list that cannot start or fails counts as "not running".
    if (!run || !run->hasExitCode || run->exitCode != 0) continue;
    if (asciiLower(run->output).find(asciiLower(name)) != std::string::npos) return {true, name};
  }
  return {};
}

}  // namespace norvane
