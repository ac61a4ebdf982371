// Drives the setup's deletions in a game folder for the Python suites:
//   game_folder_probe metadata GAME MANIFEST   the uninstaller's removal of the
//                                              unpacked manifest copy and of
//                                              .Norvane (removeGameMetadata)
//   game_folder_probe legacy GAME              the removal of the older setup's
//                                              traces (migrateLegacySetup)
// Exit code 0 on success; on failure "error: TEXT" and exit code 1.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/text.h"
#include "uninstall/uninstaller.h"
#include "windows/legacy.h"

using namespace norvane;

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) {
    std::printf("usage: game_folder_probe metadata GAME MANIFEST | legacy GAME\n");
    return 2;
  }
  const std::string command = narrow(argv[1]);
  const std::string game = narrow(argv[2]);
  if (command == "metadata" && argc >= 4) {
    if (Status s = removeGameMetadata(game, narrow(argv[3])); !s) {
      std::printf("error: %s\n", s.error().text().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "legacy") {
    migrateLegacySetup(game);
    return 0;
  }
  std::printf("unknown command\n");
  return 2;
}
