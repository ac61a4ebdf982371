// The installation itself: one ordered run of stages.
#pragma once

#include "base/error.h"

namespace norvane {

[[nodiscard]] Status performInstall(bool integrateCS16, bool desktopShortcut);

}  // namespace norvane
