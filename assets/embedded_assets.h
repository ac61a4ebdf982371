// The build inputs carried inside the setup executable, read in place.
#pragma once

#include <string_view>

namespace norvane::assets {

std::string_view launcherExecutable();  // written as Norvane.GameLauncher.exe
std::string_view productIcon();         // Norvane_Launcher.ico
std::string_view cs16Icon();            // CS16_exact.ico
std::string_view cs2Icon();             // CS2_exact.ico
std::string_view installerReadme();     // README_INSTALLER_SK.txt
std::string_view changelog();           // CHANGELOG.txt
std::string_view payloadArchive();      // the payload ZIP
std::string_view detectionScript();     // Detect-CS16.ps1

}  // namespace norvane::assets
