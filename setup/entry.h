// Mode selection and elevation: what the setup does before any window.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace norvane {

// The arguments after the program name, split by the usual Windows rules.
std::vector<std::string> commandLineArguments(const wchar_t* commandLine);
// True when any argument is "--uninstall" or "/uninstall" in any letter case;
// the whole argument must match.
bool uninstallSwitch(const std::vector<std::string>& arguments);

// Starts this executable again through the elevation prompt ("runas"),
// passing "--uninstall" or nothing. Error: "UAC spustenie zlyhalo (%d): %v",
// or the executable path's own error.
[[nodiscard]] Status relaunchElevated(bool uninstall);

// What each mode runs once administrator rights are there.
struct SetupModes {
  void (*runUninstaller)();
  Result<std::string> (*detectCS16)();  // null: no detection, no game folder
  void (*runInstallerUI)();
};
// The real modes of the setup executable.
SetupModes setupModes();

// The entry steps after the DLL search has been restricted: scan, test for
// administrator rights, relaunch or run the chosen mode. Returns when the run
// is over; the process then ends with exit code 0.
void runSetup(const std::vector<std::string>& arguments, const SetupModes& modes);

}  // namespace norvane
