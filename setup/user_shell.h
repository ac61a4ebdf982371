// Starting a program as the signed-in user from an elevated process.
#pragma once

#include <string>

#include "base/error.h"

namespace norvane {

// Has the shell that runs on the user's desktop (Explorer) open `program`,
// without arguments, in the folder `directory`. The program is then the
// shell's child and runs with the user's normal rights, whatever rights the
// caller holds. The documented way for an elevated program: the desktop's
// folder view hands out the shell's own dispatch object, whose ShellExecute
// runs in the shell's process. An error when no shell runs on this desktop
// or it cannot be reached.
[[nodiscard]] Status startAsDesktopUser(const std::string& program, const std::string& directory);

}  // namespace norvane
