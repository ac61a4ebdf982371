// The uninstall sequence run by the installed copy with --uninstall.
#pragma once

#include <string>

namespace norvane {

void runUninstaller();
// Starts a hidden cmd.exe that removes `root` about two seconds later.
void scheduleRemoveDir(const std::string& root);

}  // namespace norvane
