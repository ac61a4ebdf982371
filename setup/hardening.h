// Protections the setup turns on for its own process at start.
#pragma once

namespace norvane {

// Turns on RedirectionGuard (redirection trust) for this process: Windows
// then refuses to follow junctions that a non-administrator created. Returns
// whether Windows accepted it; older Windows refuses, and the setup goes on
// without it.
bool enableRedirectionGuard();

}  // namespace norvane
