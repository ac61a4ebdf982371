// The setup executable's entry point.
#include <windows.h>

#include "setup/entry.h"

int main() {
  // DLLs are loaded from the system folder only, never from the folder the
  // setup was started from (often Downloads, where anything can be dropped).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  norvane::runSetup(norvane::commandLineArguments(GetCommandLineW()), norvane::setupModes());
  return 0;
}
