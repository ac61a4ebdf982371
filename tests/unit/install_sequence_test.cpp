#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <set>

#include "assets/embedded_assets.h"
#include "base/fs.h"
#include "cs16/payload.h"
#include "install/install_sequence.h"
#include "install/layout.h"
#include "install/state_record.h"
#include "setup/game_folder.h"
#include "process_test_support.h"

namespace norvane {
namespace {

using ScopedEnv = testing::ScopedEnvironment;
using testing::ScratchDir;

// Every file under `root`, as paths relative to it.
std::set<std::string> filesUnder(const std::string& root, const std::string& prefix = "") {
  std::set<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(widen(joinPath({root, prefix, "*"})).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name = narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix + "\\" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.merge(filesUnder(root, rel));
    } else {
      out.insert(rel);
    }
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return out;
}

// Runs the sequence with Program Files, ProgramData, the public folder and
// the temporary folder all inside one scratch folder.
class InstallSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeDirs(root_ / "pf"));
    ASSERT_TRUE(makeDirs(root_ / "tmp"));
    env_.set("ProgramFiles", root_ / "pf");
    env_.set("ProgramData", root_ / "pd");
    env_.set("PUBLIC", root_ / "public");
    env_.set("TMP", root_ / "tmp");
    env_.set("TEMP", root_ / "tmp");
    dir_ = installDir();
  }
  std::string tempLog() const { return root_ / "tmp\\Norvane_GameLauncher_Setup.log"; }

  ScratchDir root_;
  ScopedEnv env_;
  std::string dir_;
};

TEST_F(InstallSequenceTest, WritesTheInstallTreeAndTheLog) {
  Status s = performInstall(/*integrateCS16=*/false, /*desktopShortcut=*/false);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(dir_, root_ / "pf\\Norvane\\Game Launcher");

  const std::set<std::string> want = {
      "Norvane.GameLauncher.exe",        "Assets\\Norvane_Launcher.ico", "Assets\\CS16_exact.ico",
      "Assets\\CS2_exact.ico",           "README_INSTALLER_SK.txt",      "CHANGELOG.txt",
      "Uninstall_Norvane_GameLauncher.exe", "Tools\\Norvane-Config.ps1",  "Tools\\payload-manifest.sha256",
      "install-state.json",              "Norvane_GameLauncher_Setup.log",
  };
  EXPECT_EQ(filesUnder(dir_), want);

  auto bytes = [&](const char* rel) { return readFile(joinPath({dir_, rel})).value_or("<unreadable>"); };
  EXPECT_EQ(bytes("Norvane.GameLauncher.exe"), assets::launcherExecutable());
  EXPECT_EQ(bytes("Assets\\Norvane_Launcher.ico"), assets::productIcon());
  EXPECT_EQ(bytes("Assets\\CS16_exact.ico"), assets::cs16Icon());
  EXPECT_EQ(bytes("Assets\\CS2_exact.ico"), assets::cs2Icon());
  EXPECT_EQ(bytes("README_INSTALLER_SK.txt"), assets::installerReadme());
  EXPECT_EQ(bytes("CHANGELOG.txt"), assets::changelog());
  EXPECT_EQ(bytes("Uninstall_Norvane_GameLauncher.exe"), readFile(executablePath().value()).value());
  Result<ModuleAndManifest> payload = helperAndManifestFromPayload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(bytes("Tools\\Norvane-Config.ps1"), payload->module);
  EXPECT_EQ(bytes("Tools\\payload-manifest.sha256"), payload->manifest);

  // The temporary log ends with SUCCESS; the copy stops just before it.
  const std::string log = readFile(tempLog()).value_or("");
  static const std::regex header(
      "Norvane Game Launcher Setup 1\\.7\\.1\r\nSTART "
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, header, std::regex_constants::match_continuous)) << log;
  EXPECT_EQ(log, m.str(0) + "SUCCESS\r\n");
  EXPECT_EQ(bytes("Norvane_GameLauncher_Setup.log"), m.str(0));

  // A second run goes over the first one's results.
  s = performInstall(false, false);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(filesUnder(dir_), want);
}

TEST_F(InstallSequenceTest, FailingIconStopsTheRun) {
  ASSERT_TRUE(makeDirs(joinPath({dir_, "Assets", "CS16_exact.ico"})));
  Status s = performInstall(false, false);
  ASSERT_FALSE(s);
  const std::string icon = joinPath({dir_, "Assets", "CS16_exact.ico"});
  EXPECT_EQ(s.error().text(),
            "zápis ikony CS16_exact.ico: rename " + icon + ".new " + icon + ": " + systemMessage(ERROR_ACCESS_DENIED));
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().message(), "zápis ikony CS16_exact.ico");

  EXPECT_TRUE(isRegularFile(joinPath({dir_, "Assets", "Norvane_Launcher.ico"})));
  EXPECT_FALSE(pathExists(joinPath({dir_, "Assets", "CS2_exact.ico"})));
  EXPECT_FALSE(pathExists(joinPath({dir_, "README_INSTALLER_SK.txt"})));
  EXPECT_FALSE(pathExists(joinPath({dir_, "Norvane_GameLauncher_Setup.log"})));
  EXPECT_EQ(readFile(tempLog()).value_or("").find("SUCCESS"), std::string::npos);
}

TEST_F(InstallSequenceTest, ToolsInTheWayStopsTheRunWithTheErrorAsReported) {
  ASSERT_TRUE(makeDirs(dir_));
  ASSERT_TRUE(writeFile(joinPath({dir_, "Tools"}), "not a folder"));
  Status s = performInstall(false, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "mkdir " + joinPath({dir_, "Tools"}) + ": " + systemMessage(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(s.error().cause(), nullptr);
}

TEST_F(InstallSequenceTest, UnwritableDocumentsDoNotStopTheRun) {
  ASSERT_TRUE(makeDirs(joinPath({dir_, "README_INSTALLER_SK.txt"})));
  ASSERT_TRUE(makeDirs(joinPath({dir_, "CHANGELOG.txt"})));
  Status s = performInstall(false, false);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_TRUE(isRegularFile(joinPath({dir_, "Norvane_GameLauncher_Setup.log"})));
  EXPECT_TRUE(isRegularFile(joinPath({dir_, "install-state.json"})));
}

TEST_F(InstallSequenceTest, IntegrationWithoutGameFolderIsSkipped) {
  setGameFolderPath("");
  Status s = performInstall(/*integrateCS16=*/true, /*desktopShortcut=*/true);
  ASSERT_TRUE(s) << s.error().text();
  installState state = readInstallState(dir_);
  EXPECT_FALSE(state.CS16Integration);
  EXPECT_TRUE(state.DesktopShortcut);
  EXPECT_EQ(state.SetupVersion, "1.7.1");
}

}  // namespace
}  // namespace norvane
