// Helpers for tests that start real programs: scratch folders, environment
// and current-folder changes undone at the end of a test, and the test
// doubles built beside the test binary.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane::testing {

// Sets (or, with nullopt, removes) an environment variable and puts the old
// value back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(getEnv(name_)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    std::wstring n = widen(name_);
    if (value) {
      std::wstring v = widen(*value);
      SetEnvironmentVariableW(n.c_str(), v.c_str());
    } else {
      SetEnvironmentVariableW(n.c_str(), nullptr);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Sets (or, with nullopt, removes) any number of environment variables and
// puts them all back on destruction, in reverse order.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    saved_.emplace_back(name, getEnv(name));
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Changes the current folder and changes it back on destruction.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dir) {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, buf);
    old_.assign(buf, n);
    SetCurrentDirectoryW(widen(dir).c_str());
  }
  ~ScopedCurrentDir() { SetCurrentDirectoryW(old_.c_str()); }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::wstring old_;
};

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "scratch") {
    static std::atomic<int> counter{0};
    path_ = joinPath({tempDir(), "norvane-" + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(counter++)});
    (void)removeTree(path_);
    (void)makeDirs(path_);
  }
  ~ScratchDir() { (void)removeTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view part) const { return joinPath({path_, part}); }

 private:
  std::string path_;
};

// The Windows path of a test double program ("argv_echo" -> ...\argv_echo.exe).
inline std::string doublePath(const std::string& name) {
  std::string dir = NORVANE_DOUBLES_DIR;
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;  // a Linux path seen through Wine's Z: drive
  return joinPath({dir, name + ".exe"});
}

// Copies a double under another name, for example recorder as ...\reg.exe.
inline bool installDouble(const std::string& name, const std::string& destination) {
  (void)makeDirs(parentPath(destination));
  return CopyFileW(widen(doublePath(name)).c_str(), widen(destination).c_str(), /*bFailIfExists=*/FALSE) != FALSE;
}

// The lines of a text file (LF separated, a CR before it dropped); empty when
// the file is missing.
inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  auto data = readFile(path);
  if (!data) return lines;
  size_t start = 0;
  while (start < data->size()) {
    size_t end = data->find('\n', start);
    if (end == std::string::npos) end = data->size();
    std::string line = data->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The setup starts system programs from the Windows system folder only, so a
// double must stand where the real program is: `relative` to the system
// folder ("reg.exe", "WindowsPowerShell\\v1.0\\powershell.exe"). With an empty
// double name the program is taken away instead. The original comes back on
// destruction. Wine would run its own built-in program for a file in the
// system folder whatever the file holds; tools/wine-env.sh tells the prefix
// to prefer the file for these programs, so that, as on Windows, the file
// that lies there is what runs.
class ScopedSystemProgram {
  static int nextId() {
    static std::atomic<int> counter{0};
    return counter++;
  }

 public:
  ScopedSystemProgram(const std::string& relative, const std::string& doubleName)
      : path_(joinPath({systemDir(), relative})),
        saved_(path_ + ".norvane-saved-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(nextId())) {
    std::wstring path = widen(path_), saved = widen(saved_);
    // Nested objects for one program (a test that takes away the double its
    // fixture put there) each keep their own saved file.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      moved_ = MoveFileExW(path.c_str(), saved.c_str(), 0) != FALSE;
      blocked_ = !moved_;
    }
    if (!doubleName.empty() && !blocked_) {
      wanted_ = true;
      placed_ = installDouble(doubleName, path_);
    }
  }
  ~ScopedSystemProgram() {
    if (blocked_) return;
    std::wstring path = widen(path_);
    DeleteFileW(path.c_str());
    if (moved_) MoveFileExW(widen(saved_).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  ScopedSystemProgram(const ScopedSystemProgram&) = delete;
  ScopedSystemProgram& operator=(const ScopedSystemProgram&) = delete;

  // False when the double could not be put in place (or the program there
  // could not be moved aside, which would lose it).
  bool ready() const { return !blocked_ && (!wanted_ || placed_); }
  const std::string& path() const { return path_; }
  // Where the displaced program waits meanwhile; empty when there was none.
  std::string saved() const { return moved_ ? saved_ : std::string(); }

 private:
  std::string path_, saved_;
  bool moved_ = false;
  bool blocked_ = false;
  bool wanted_ = false;
  bool placed_ = false;
};

// The system folder's Windows PowerShell, relative to the system folder.
constexpr const char* kPowerShell = "WindowsPowerShell\\v1.0\\powershell.exe";

}  // namespace norvane::testing
