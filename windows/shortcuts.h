// Start-menu and desktop shortcuts, written through PowerShell.
#pragma once

#include <string>

#include "base/error.h"

namespace norvane {

// The four Start-menu shortcuts and, when `desktop`, the public desktop one.
[[nodiscard]] Status createShortcuts(const std::string& installDir, bool desktop);
// Writes one shortcut file; the error text is PowerShell's trimmed output.
[[nodiscard]] Status createShortcut(const std::string& linkPath, const std::string& target, const std::string& arguments,
                                    const std::string& workingDir, const std::string& description,
                                    const std::string& iconFile);
// Removes the Start-menu folder, the brand folder when empty and, when
// `desktop`, the desktop shortcut. Reports nothing.
void removeShortcuts(bool desktop);

}  // namespace norvane
