// The "Slovenčina + TAB" section: the Counter-Strike 1.6 folder and the game
// configuration module that the setup installed, found through the product
// key, and the module's Check, Install and Restore actions run with -Silent,
// each after the module's TestRunning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/system.h"

namespace norvane::launcher {

enum class TabAction { Check, Install, Restore };
enum class TabState { Unknown, Active, Inactive };

// Module exit codes.
inline constexpr long long kModuleOk = 0;
inline constexpr long long kModuleFailed = 1;
inline constexpr long long kModuleGameRuns = 10;  // TestRunning only

// Where the section works, or why it cannot.
struct TabTarget {
  bool available = false;
  std::string reason;          // Slovak, when not available
  std::string gamePath;        // product key CS16Path
  std::string modulePath;      // InstallLocation\Tools\Norvane-Config.ps1
  std::string powershellPath;  // <system folder>\WindowsPowerShell\v1.0\powershell.exe
};

// Reads CS16Path and InstallLocation through `system` and checks that the
// game folder and the module exist.
TabTarget locateTabTarget(const LauncherSystem& system);

// The module's name for an action.
std::string_view actionName(TabAction action);

// The arguments after powershell.exe: the PowerShell prefix, -File and the
// module, -Action, -GamePath and the game folder, -Silent.
std::vector<std::string> moduleArguments(const TabTarget& target, std::string_view action);

// The message of the last "CHYBA [type]: message" line in a piece of the
// module's install log; nullopt when there is none.
std::optional<std::string> lastModuleError(std::string_view logText);

struct TabReport {
  std::optional<TabState> state;  // nullopt: unchanged (the game runs, or the state could not be asked)
  std::string message;            // Slovak, for the window
  bool refused = false;           // the game runs; nothing was done
};

// Runs TestRunning, then the action (for Install and Restore also a Check
// afterwards, for the state they left). Waits for every run; call it off the
// window thread.
TabReport runTabAction(const LauncherSystem& system, const TabTarget& target, TabAction action);

// Slovak text for the state line.
std::string stateText(std::optional<TabState> state);

}  // namespace norvane::launcher
