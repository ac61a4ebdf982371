// The setup executable's entry point.
#include <windows.h>

#include "setup/entry.h"
#include "setup/hardening.h"

int main() {
  // DLLs are loaded from the system folder only, never from the folder the
  // setup was started from (often Downloads, where anything can be dropped).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Elevated, the setup works in a game folder that every user may change;
  // where Windows offers it, it also refuses junctions planted by them.
  (void)norvane::enableRedirectionGuard();
  norvane::runSetup(norvane::commandLineArguments(GetCommandLineW()), norvane::setupModes());
  return 0;
}
