// Removal of the older separate setup's traces.
#pragma once

#include <string>

namespace norvane {

// Deletes the older setup's registry keys, its uninstaller in the game
// folder, its Start-menu folder and its desktop shortcut. Reports nothing.
void migrateLegacySetup(const std::string& gameFolder);

}  // namespace norvane
