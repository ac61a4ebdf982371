// detectCS16 against a powershell.exe double found first on PATH, with the
// temporary folder pointed at a scratch folder so leftovers can be seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/detection.h"
#include "cs16/script_runner.h"

namespace norvane {
namespace {

// A Linux path from the build (/work/...) as Wine sees it (Z:\work\...).
std::string hostPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  return replaceAll(p, "/", "\\");
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

const char* const kDoubleVars[] = {"NORVANE_DETECT_PS_LOG", "NORVANE_DETECT_PS_COPY", "NORVANE_DETECT_PS_WRITE",
                                   "NORVANE_DETECT_PS_OUTPUT", "NORVANE_DETECT_PS_EXIT"};

class DetectCS16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "TMP", "TEMP"}) saved_.push_back({name, getEnv(name)});
    scratch_ = joinPath({tempDir(), "norvane-detection-test-" + std::to_string(GetCurrentProcessId())});
    (void)removeTree(scratch_);
    temp_ = joinPath({scratch_, "tmp"});
    bin_ = joinPath({scratch_, "bin"});
    ASSERT_TRUE(makeDirs(temp_));
    ASSERT_TRUE(makeDirs(bin_));
    ASSERT_TRUE(makeDirs(joinPath({scratch_, "empty"})));
    std::string double_ = joinPath({hostPath(NORVANE_DOUBLES_DIR), "detect_ps.exe"});
    ASSERT_TRUE(CopyFileW(widen(double_).c_str(), widen(joinPath({bin_, "powershell.exe"})).c_str(), FALSE))
        << double_;
    setEnv("PATH", bin_ + ";" + saved_[0].second.value_or(""));
    setEnv("TMP", temp_);
    setEnv("TEMP", temp_);
    clearDouble();
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) setEnv(name, value);
    clearDouble();
    (void)removeTree(scratch_);
  }

  static void clearDouble() {
    for (const char* name : kDoubleVars) setEnv(name, std::nullopt);
  }

  // Entries of the scratch temporary folder whose names begin with "Norvane-detect-".
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(temp_ + "\\Norvane-detect-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return found;
    do found.push_back(narrow(fd.cFileName));
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string scratch_, temp_, bin_;
};

TEST_F(DetectCS16Test, RunsTheEmbeddedScriptFromAFreshDetectionFolder) {
  const std::string log = joinPath({scratch_, "args.txt"});
  const std::string copy = joinPath({scratch_, "script-copy.ps1"});
  setEnv("NORVANE_DETECT_PS_LOG", log);
  setEnv("NORVANE_DETECT_PS_COPY", copy);
  setEnv("NORVANE_DETECT_PS_EXIT", "2");

  Result<std::string> r = detectCS16();
  ASSERT_TRUE(r) << r.error().text();

  Result<std::string> args = readFile(log);
  ASSERT_TRUE(args) << args.error().text();
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = args->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(args->substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 10u) << *args;
  std::vector<std::string> prefix(lines.begin(), lines.begin() + 5);
  EXPECT_EQ(prefix, powerShellPrefix());
  EXPECT_EQ(lines[5], "-File");
  EXPECT_EQ(lines[7], "-OutputFile");
  EXPECT_EQ(lines[9], "--");
  const std::string folder = parentPath(lines[6]);
  EXPECT_TRUE(equalFold(parentPath(folder), temp_)) << folder;
  EXPECT_EQ(baseName(folder).rfind("Norvane-detect-", 0), 0u) << folder;
  EXPECT_EQ(lines[6], joinPath({folder, "Detect-CS16.ps1"}));
  EXPECT_EQ(lines[8], joinPath({folder, "cs16-path.txt"}));

  Result<std::string> script = readFile(copy);
  ASSERT_TRUE(script) << script.error().text();
  EXPECT_EQ(*script, assets::detectionScript());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DetectCS16Test, InterpretsTheScriptOutcome) {
  struct Case {
    const char* name;
    const char* exitCode;
    std::optional<std::string> answer;  // written to the output file; nullopt: no file
    const char* output;
    std::string path;                   // expected path when there is no error
    std::optional<std::string> error;   // expected error text
  } cases[] = {
      {"found, trimmed", "0", " \tD:\\Steam Library\\steamapps\\common\\Half-Life\r\n", "",
       "D:\\Steam Library\\steamapps\\common\\Half-Life", std::nullopt},
      {"found, Slovak letters", "0", "C:\\Hry\\Štúdio\\Half-Life", "", "C:\\Hry\\Štúdio\\Half-Life", std::nullopt},
      {"nothing found", "2", std::nullopt, "", "", std::nullopt},
      {"exit 2 wins over a written file", "2", "C:\\x", "", "", std::nullopt},
      {"exit 0, empty file", "0", " \r\n", "", "", std::nullopt},
      {"exit 0, no file", "0", std::nullopt, "", "", std::nullopt},
      {"script error", "1", std::nullopt, "\r\n  Cannot bind argument to parameter 'Path'.\r\n", "",
       "detekcia CS 1.6: Cannot bind argument to parameter 'Path'."},
      {"crash code", "3221225477", std::nullopt, "boom", "", "detekcia CS 1.6: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearDouble();
    setEnv("NORVANE_DETECT_PS_EXIT", c.exitCode);
    if (c.answer) setEnv("NORVANE_DETECT_PS_WRITE", *c.answer);
    setEnv("NORVANE_DETECT_PS_OUTPUT", c.output);

    Result<std::string> r = detectCS16();
    if (c.error) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.path);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DetectCS16Test, PowerShellMissingFromPathIsAnError) {
  setEnv("PATH", joinPath({scratch_, "empty"}));
  Result<std::string> r = detectCS16();
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().text().rfind("detekcia CS 1.6: ", 0), 0u) << r.error().text();
  EXPECT_GT(r.error().text().size(), std::string("detekcia CS 1.6: ").size());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DetectCS16Test, MissingTemporaryFolderIsTheFolderError) {
  const std::string log = joinPath({scratch_, "args.txt"});
  setEnv("NORVANE_DETECT_PS_LOG", log);
  const std::string missing = joinPath({scratch_, "no-such-folder"});
  setEnv("TMP", missing);
  setEnv("TEMP", missing);
  Result<std::string> r = detectCS16();
  ASSERT_FALSE(r) << *r;
  EXPECT_NE(r.error().text().find("no-such-folder"), std::string::npos) << r.error().text();
  EXPECT_EQ(r.error().text().find("detekcia CS 1.6"), std::string::npos) << r.error().text();
  EXPECT_FALSE(pathExists(log));
}

}  // namespace
}  // namespace norvane
