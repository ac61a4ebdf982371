// The progress channel between the install worker and the setup window.
#pragma once

#include <cstdint>
#include <string>

namespace norvane {

// Stores the status text and percent under the channel's lock and posts the
// status message to the main window when one exists.
void setStatus(const std::string& text, intptr_t percent);
// Marks this run's failure as one whose rollback did not put the game's files
// back, so the window does not claim they were restored.
void reportGameNotRestored();

}  // namespace norvane
