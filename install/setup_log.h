// The setup log in the user's temporary folder. Never reports a failure.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

class SetupLog {
 public:
  // Writes the header "Norvane Game Launcher Setup <version>\r\nSTART <time>\r\n"
  // to Norvane_GameLauncher_Setup.log in the temporary folder.
  static SetupLog start(std::string_view version, std::string_view startTime);
  // The log of the current run in the temporary folder (no header written).
  static SetupLog current();
  // A log bound to an existing path (no header written).
  explicit SetupLog(std::string path) : path_(std::move(path)) {}

  // Appends the line and CR LF to an existing log; a missing log is not created.
  void append(std::string_view line) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace norvane
