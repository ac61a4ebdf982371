#include "install/setup_log.h"

#include "base/fs.h"
#include "base/path.h"

namespace norvane {

SetupLog SetupLog::current() { return SetupLog(joinPath({tempDir(), "Norvane_GameLauncher_Setup.log"})); }

SetupLog SetupLog::start(std::string_view version, std::string_view startTime) {
  SetupLog log = current();
  std::string header = "Norvane Game Launcher Setup ";
  header.append(version).append("\r\nSTART ").append(startTime).append("\r\n");
  // Replaces the log of the run before; without a header no line follows.
  (void)writeFile(log.path(), header, 0644);
  return log;
}

void SetupLog::append(std::string_view line) const {
  std::string text(line);
  text += "\r\n";
  (void)appendToFile(path_, text);
}

}  // namespace norvane
