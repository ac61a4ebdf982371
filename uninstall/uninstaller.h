// The uninstall sequence run by the installed copy with --uninstall.
#pragma once

#include <string>

#include "base/error.h"

namespace norvane {

void runUninstaller();
// The uninstaller's own deletions in the game folder after a successful
// restore: the unpacked manifest copy, then the metadata folder ".Norvane"
// with everything in it. Done by handle below the game folder and never
// through a link; a game folder that is itself a link is left alone, and a
// link anywhere in ".Norvane" leaves all of it in place. Returns the first
// failure or refusal; the uninstaller goes on regardless.
Status removeGameMetadata(const std::string& gameFolder, const std::string& manifestPath);
// Starts a hidden cmd.exe that removes `root` about two seconds later.
void scheduleRemoveDir(const std::string& root);

}  // namespace norvane
