// Finding the Steam copy of Counter-Strike 1.6.
#pragma once

#include <string>

#include "base/error.h"

namespace norvane {

// Runs the detection script in a fresh temporary folder and returns the game
// folder ("" when none was found), or an error when the script could not be
// prepared or failed. The temporary folder is gone when this returns.
[[nodiscard]] Result<std::string> detectCS16();

}  // namespace norvane
