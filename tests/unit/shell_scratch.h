// Test helpers: a scratch folder under the temporary folder, and environment
// variables set for one test and put back afterwards.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane::shelltest {

// A fresh, empty folder; removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = joinPath({tempDir(), "norvane-scratch-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(++counter)});
    (void)removeTree(path_);
    (void)makeDirs(path_);
  }
  ~ScratchDir() { (void)removeTree(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return joinPath({path_, rel}); }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) environment variables until destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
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

}  // namespace norvane::shelltest
