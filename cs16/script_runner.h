// The one way the setup starts external programs: hidden, with standard
// Windows argument quoting, standard input from the null device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvane {

enum class OutputMode {
  Combined,    // stdout and stderr through one pipe, in the order written
  StdoutOnly,  // stdout through a pipe; stderr kept apart and not used
  None,        // both to the null device
};

struct ProcessOutcome {
  bool hasExitCode = false;  // false when the process ended without an exit status
  uint32_t exitCode = 0;     // the process's exit code as an unsigned 32-bit value
  std::string output;        // what the selected mode captured, byte for byte
};

// "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass".
const std::vector<std::string>& powerShellPrefix();

// A program to start: the absolute path it is started from, and the name its
// command line begins with.
struct Program {
  std::string path;
  std::string name;
};
// A Windows program in the system folder, by absolute path, never looked up
// through PATH: "reg.exe" is <system folder>\reg.exe, named "reg.exe".
Program systemProgram(std::string_view relative);
// Windows PowerShell: <system folder>\WindowsPowerShell\v1.0\powershell.exe,
// named "powershell.exe".
Program windowsPowerShell();

// Quotes one argument so that CommandLineToArgvW and the C run-time split it
// back to the same text.
std::string quoteArgument(std::string_view arg);
// The program name as written (quoted like an argument when it holds a
// blank), then each argument quoted, joined by blanks.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

// Starts a program hidden, from its absolute path only: nothing is looked up
// in PATH or the current folder. When `wait` is true, drains the output while
// the child runs and waits for it to end; otherwise returns once it started.
// A start failure (or a failure collecting the output) is the error.
[[nodiscard]] Result<ProcessOutcome> startHidden(const Program& program, const std::vector<std::string>& args,
                                                 OutputMode mode, bool wait);
// Same for a program given by its absolute path, which also begins the
// command line; anything else fails to start.
[[nodiscard]] Result<ProcessOutcome> startHidden(const std::string& program, const std::vector<std::string>& args,
                                                 OutputMode mode, bool wait);
// Same, with the command line after the program name given verbatim (used
// for cmd.exe, which does not split its command line by the usual rules).
[[nodiscard]] Result<ProcessOutcome> startHiddenRaw(const Program& program, const std::string& rawArguments,
                                                    OutputMode mode, bool wait);

struct ScriptResult {
  long long exitCode = 0;  // 0 success; the process's code read as unsigned 32-bit; -1 without status; 1 on start failure
  std::string output;      // combined output; after a start failure: the failure's text, "\n", the output so far
};

// Runs a PowerShell script file: Windows PowerShell from the system folder,
// the prefix, "-File", the script path, then `args`. Never fails as such.
ScriptResult runPS(const std::string& scriptPath, const std::vector<std::string>& args);

}  // namespace norvane
