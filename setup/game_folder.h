// The Counter-Strike 1.6 folder found at start-up: written once by the entry
// point before the setup window exists, read-only afterwards.
#pragma once

#include <string>

namespace norvane {

const std::string& gameFolderPath();
void setGameFolderPath(std::string path);

}  // namespace norvane
