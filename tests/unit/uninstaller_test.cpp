// The uninstall sequence run in-process: message boxes are captured through
// the shell's seam, tasklist.exe, powershell.exe and reg.exe are recording
// doubles in the system folder's place, and the delayed removal runs the real
// cmd.exe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "install/layout.h"
#include "install/state_record.h"
#include "process_test_support.h"
#include "setup/win32.h"
#include "uninstall/uninstaller.h"

namespace norvane {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

struct Box {
  std::string title, text;
  UINT flags;
};
std::vector<Box> g_boxes;

int WINAPI recordBox(HWND, LPCWSTR text, LPCWSTR title, UINT flags) {
  g_boxes.push_back({title ? narrow(title) : "", text ? narrow(text) : "", flags});
  return IDOK;
}

bool waitGone(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (!pathExists(path)) return true;
    Sleep(100);
  }
  return false;
}

class Uninstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    savedBox_ = shellApi().messageBoxW;
    shellApi().messageBoxW = &recordBox;
    ASSERT_TRUE(powershell.ready() && tasklist.ready() && reg.ready());
    root = installDir();
    ASSERT_TRUE(makeDirs(joinPath({root, "Tools"})));
    ASSERT_TRUE(writeFile(joinPath({root, "Norvane.GameLauncher.exe"}), "MZ"));
    ASSERT_TRUE(makeDirs(joinPath({game, ".Norvane", "state"})));
    ASSERT_TRUE(makeDirs(startMenu));
    ASSERT_TRUE(writeFile(joinPath({startMenu, "Norvane Game Launcher.lnk"}), "lnk"));
    ASSERT_TRUE(makeDirs(joinPath({scratch.path(), "Public", "Desktop"})));
    ASSERT_TRUE(writeFile(desktopLink, "lnk"));
  }
  void TearDown() override { shellApi().messageBoxW = savedBox_; }

  void answer(const std::string& rules) { ASSERT_TRUE(writeFile(scratch / "rules.txt", rules)); }
  void record(bool integrated, bool desktop) {
    ASSERT_TRUE(writeInstallState(root, game, integrated, desktop, "2026-01-02T03:04:05Z"));
  }
  std::vector<std::string> calls(const char* program) {
    std::vector<std::string> out;
    for (auto& line : testing::readLines(scratch / "calls.txt")) {
      if (line.rfind(program, 0) == 0) out.push_back(line);
    }
    return out;
  }

  ScratchDir scratch{"uninstall"};
  std::string game = scratch / "Steam Library\\Half-Life";
  std::string root;
  std::string startMenu = scratch / "ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\Game Launcher";
  std::string desktopLink = scratch / "Public\\Desktop\\Norvane Game Launcher.lnk";
  testing::ScopedSystemProgram powershell{testing::kPowerShell, "recorder"};
  testing::ScopedSystemProgram tasklist{"tasklist.exe", "recorder"};
  testing::ScopedSystemProgram reg{"reg.exe", "recorder"};
  ScopedEnv programFiles{"ProgramFiles", scratch / "Program Files"};
  ScopedEnv programData{"ProgramData", scratch / "ProgramData"};
  ScopedEnv pub{"PUBLIC", scratch / "Public"};
  ScopedEnv log{"NORVANE_REC_LOG", scratch / "calls.txt"};
  ScopedEnv rules{"NORVANE_REC_RULES", scratch / "rules.txt"};
  testing::ScopedCurrentDir cwd{tempDir()};  // the delayed removal moves the current folder

 private:
  int(WINAPI* savedBox_)(HWND, LPCWSTR, LPCWSTR, UINT) = nullptr;
};

TEST_F(Uninstaller, RestoresTheGameThenRemovesEverything) {
  record(/*integrated=*/true, /*desktop=*/true);
  runUninstaller();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].title, "Norvane Game Launcher");
  EXPECT_EQ(g_boxes[0].text,
            "Norvane Game Launcher bol odinštalovaný.\n\nAk bola aktívna CS 1.6 Slovenčina + TAB, pôvodné súbory boli "
            "obnovené.");
  EXPECT_EQ(g_boxes[0].flags, static_cast<UINT>(MB_ICONINFORMATION));

  auto ps = calls("powershell.exe");
  ASSERT_EQ(ps.size(), 3u);
  const std::string module = std::string("\"").append(joinPath({root, "Tools", "Norvane-Config.ps1"})).append("\"");
  const std::string quotedGame = std::string("\"").append(game).append("\"");
  EXPECT_NE(ps[0].find("-File " + module + " -Action TestRunning -GamePath " + quotedGame + " -Silent"), std::string::npos);
  EXPECT_NE(ps[1].find("-File " + module + " -Action Uninstall -GamePath " + quotedGame + " -Silent"), std::string::npos);
  EXPECT_NE(ps[2].find("-Action RestorePayload -GamePath " + quotedGame + " -ManifestPath \"" +
                       joinPath({root, "Tools", "payload-manifest.sha256"}) + "\" -Silent"),
            std::string::npos);
  EXPECT_FALSE(pathExists(joinPath({game, ".Norvane"})));
  EXPECT_TRUE(isDirectory(game));
  EXPECT_FALSE(pathExists(startMenu));
  EXPECT_FALSE(pathExists(desktopLink));
  auto reg = calls("reg.exe");
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0], "reg.exe DELETE HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_GameLauncher /f");
  EXPECT_EQ(reg[1], "reg.exe DELETE \"HKLM\\Software\\Tamberlyn\\Norvane Game Launcher\" /f");
  EXPECT_TRUE(waitGone(root, 15)) << "the install directory should go about two seconds later";
}

TEST_F(Uninstaller, RemovesTemporaryFilesOfAnInterruptedUnpacking) {
  // What a setup killed while unpacking leaves: an entry's temporary file
  // (read-only, as a replaced file may be) beside its target.
  std::string leftover = joinPath({game, "cstrike", "Norvane_TAB.cfg.norvane-new"});
  std::string foreign = joinPath({game, "cstrike", "moje.cfg.norvane-new"});
  ASSERT_TRUE(makeDirs(joinPath({game, "cstrike"})));
  ASSERT_TRUE(writeFile(leftover, "half", 0444));
  ASSERT_TRUE(writeFile(foreign, "not ours"));
  record(/*integrated=*/true, /*desktop=*/false);
  runUninstaller();
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_FALSE(pathExists(leftover));
  EXPECT_TRUE(isRegularFile(foreign)) << "only the payload's own temporary names are removed";
}

TEST_F(Uninstaller, StopsAtEachRefusalWithItsBox) {
  struct Case {
    const char* rules;
    const char* text;
    size_t moduleRuns;
  } cases[] = {
      {"IMAGENAME eq Norvane.Launcher.exe|0|o|Norvane.Launcher.exe  1234 Console\n", "Norvane.Launcher.exe je stále spustený.\n\nZatvorte Launcher a potom spustite odinštalovanie znova.", 0},
      {"-Action TestRunning|10|o|\n", "Counter-Strike 1.6 je stále spustený.\n\nÚplne vypnite hru a potom spustite odinštalovanie znova.", 1},
      {"-Action TestRunning|1|o|  boom \\n\n", "Nepodarilo sa overiť stav CS 1.6:\n\n  boom \n", 1},
      {"-Action Uninstall|1|o|x\\n\n", "Nepodarilo sa obnoviť Norvane TAB:\n\nx\n", 2},
      {"-Action RestorePayload|1|o|y\n", "Pôvodné CS 1.6 súbory sa nepodarilo bezpečne obnoviť:\n\ny", 3},
  };
  record(/*integrated=*/true, /*desktop=*/true);
  for (const auto& c : cases) {
    g_boxes.clear();
    (void)removeFile(scratch / "calls.txt");
    answer(c.rules);
    runUninstaller();
    ASSERT_EQ(g_boxes.size(), 1u) << c.rules;
    EXPECT_EQ(g_boxes[0].text, c.text);
    EXPECT_EQ(g_boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(calls("powershell.exe").size(), c.moduleRuns) << c.rules;
    // Everything else is left for a second try.
    EXPECT_TRUE(pathExists(joinPath({game, ".Norvane"})));
    EXPECT_TRUE(pathExists(startMenu));
    EXPECT_TRUE(calls("reg.exe").empty());
    EXPECT_TRUE(isDirectory(root));
  }
}

TEST_F(Uninstaller, LeavesTheGameAloneWithoutAUsableRecord) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"no record", [] {}},
      {"not integrated", [&] { record(false, false); }},
      {"integrated, empty path", [&] { ASSERT_TRUE(writeFile(joinPath({root, "install-state.json"}), R"({"cs16_integration":true})")); }},
      {"game folder gone", [&] { ASSERT_TRUE(writeInstallState(root, scratch / "nowhere", true, false, "")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_boxes.clear();
    (void)removeFile(scratch / "calls.txt");
    ASSERT_TRUE(makeDirs(joinPath({root, "Tools"})));
    ASSERT_TRUE(makeDirs(startMenu));
    c.prepare();
    runUninstaller();
    EXPECT_TRUE(calls("powershell.exe").empty());
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].flags, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(g_boxes[0].text, "Norvane Game Launcher bol odinštalovaný.") << "nothing was restored, so it says nothing of it";
    EXPECT_TRUE(pathExists(joinPath({game, ".Norvane"})));
    EXPECT_FALSE(pathExists(startMenu));
    EXPECT_TRUE(pathExists(desktopLink)) << "the record did not ask for the desktop shortcut";
    EXPECT_TRUE(waitGone(root, 15));
  }
}

TEST(ScheduleRemoveDir, RemovesExactlyThatFolderWhateverItsName) {
  ScratchDir scratch("remove");
  testing::ScopedCurrentDir cwd(tempDir());
  ScopedEnv other("NORVANE_DECOY", "decoy");
  // cmd.exe would expand %NORVANE_DECOY% inside a command line; the folder
  // must be taken literally.
  std::string target = scratch / "A & B %NORVANE_DECOY% (x)\\Game Launcher";
  std::string decoy = scratch / "A & B decoy (x)\\Game Launcher";
  ASSERT_TRUE(makeDirs(joinPath({target, "Tools"})));
  ASSERT_TRUE(writeFile(joinPath({target, "Tools", "f.txt"}), "x", 0444));
  ASSERT_TRUE(makeDirs(decoy));
  scheduleRemoveDir(target);
  EXPECT_TRUE(pathExists(target)) << "removal waits about two seconds";
  EXPECT_TRUE(waitGone(target, 15));
  EXPECT_TRUE(isDirectory(decoy));
}

}  // namespace
}  // namespace norvane
