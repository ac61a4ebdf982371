#include "setup/game_folder.h"

namespace norvane {

namespace {
std::string& storage() {
  static std::string path;
  return path;
}
}  // namespace

const std::string& gameFolderPath() { return storage(); }
void setGameFolderPath(std::string path) { storage() = std::move(path); }

}  // namespace norvane
