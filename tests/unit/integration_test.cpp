// The integration stage and its rollback, with a recording powershell.exe in
// the system folder's place that answers each module action as a scenario
// asks; unpacking is real.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/path.h"
#include "cs16/integration.h"
#include "cs16/payload.h"
#include "install/setup_log.h"
#include "process_test_support.h"
#include "setup/install_worker.h"
#include "setup/window.h"

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace norvane {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

class IntegrationStage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(powershell.ready());
    ASSERT_TRUE(makeDirs(joinPath({game, "cstrike"})));
    ASSERT_TRUE(writeFile(joinPath({game, "hl.exe"}), "MZ"));
    ASSERT_TRUE(writeFile(logPath, "HEADER\r\n"));
    auto fromPayload = helperAndManifestFromPayload();
    ASSERT_TRUE(fromPayload);
    ASSERT_TRUE(makeDirs(joinPath({installDir, "Tools"})));
    ASSERT_TRUE(writeFile(joinPath({installDir, "Tools", "payload-manifest.sha256"}), fromPayload->manifest));
  }
  std::string unpackedManifest() { return joinPath({game, "Norvane", "Tools", "payload-manifest.sha256"}); }

  // Rules: "substring|exit|o|output" lines, first match wins.
  void answer(const std::string& rules) { ASSERT_TRUE(writeFile(scratch / "rules.txt", rules)); }

  std::string logText() { return readFile(logPath).value_or(""); }
  std::vector<std::string> calls() { return testing::readLines(scratch / "calls.txt"); }

  // Stands for the caller's state record: notes how many module runs came
  // before it, and fails when asked to.
  std::optional<size_t> markedAfter;
  bool markerFails = false;
  std::function<Status()> marker = [this]() -> Status {
    markedAfter = calls().size();
    if (markerFails) return fail("zápis install-state.json zlyhal");
    return {};
  };

  ScratchDir scratch{"integration"};
  std::string game = scratch / "Steam Library\\Half-Life";
  std::string installDir = scratch / "Game Launcher";
  std::string logPath = scratch / "setup.log";
  SetupLog log{logPath};
  testing::ScopedSystemProgram powershell{testing::kPowerShell, "recorder"};
  ScopedEnv record{"NORVANE_REC_LOG", scratch / "calls.txt"};
  ScopedEnv rules{"NORVANE_REC_RULES", scratch / "rules.txt"};
};

TEST_F(IntegrationStage, ValidatesTheGameFolder) {
  EXPECT_TRUE(validateCS16Path(game));
  ASSERT_TRUE(removeFile(joinPath({game, "hl.exe"})));
  ASSERT_TRUE(makeDirs(joinPath({game, "hl.exe"})));  // any kind of entry will do
  EXPECT_TRUE(validateCS16Path(game));
  ASSERT_TRUE(removeTree(joinPath({game, "cstrike"})));
  ASSERT_TRUE(writeFile(joinPath({game, "cstrike"}), "not a folder"));
  EXPECT_EQ(validateCS16Path(game).error().text(), "v detegovanom priečinku CS 1.6 chýba cstrike");
  ASSERT_TRUE(removeTree(joinPath({game, "hl.exe"})));
  EXPECT_EQ(validateCS16Path(game).error().text(), "v detegovanom priečinku CS 1.6 chýba hl.exe");
  // A failed validation runs no module at all.
  EXPECT_FALSE(runIntegrationStage(installDir, game, log, marker));
  EXPECT_TRUE(calls().empty());
}

TEST_F(IntegrationStage, SucceedsAndLogsEachModuleRun) {
  answer("-Action Install|0|o|done\\n\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(logText(),
            "HEADER\r\nBackupPayload code=0 output=\r\nInstall TAB code=0 output=done\n\r\nCheck code=0 output=\r\n");
  auto c = calls();
  ASSERT_EQ(c.size(), 4u);
  std::string module = joinPath({installDir, "Tools", "Norvane-Config.ps1"});
  std::string manifest = joinPath({installDir, "Tools", "payload-manifest.sha256"});
  std::string prefix = "powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File \"" + module + "\" ";
  std::string quotedGame = "\"" + game + "\"";
  EXPECT_EQ(c[0], prefix + "-Action TestRunning -GamePath " + quotedGame + " -Silent");
  EXPECT_EQ(c[1], prefix + "-Action BackupPayload -GamePath " + quotedGame + " -ManifestPath \"" + manifest + "\" -Silent");
  EXPECT_EQ(c[2], prefix + "-Action Install -GamePath " + quotedGame);
  EXPECT_EQ(c[3], prefix + "-Action Check -GamePath " + quotedGame);
  // The record that the game may need restoring comes after the running
  // test and before the backup, the first change to the game folder.
  EXPECT_EQ(markedAfter, std::optional<size_t>(1));
  // The payload was unpacked into the game folder.
  EXPECT_TRUE(isRegularFile(joinPath({game, "cstrike\\Norvane_TAB.cfg"})));
  EXPECT_TRUE(isRegularFile(joinPath({game, "Norvane\\Tools\\payload-manifest.sha256"})));
}

// What the window thread shows: every status text and percent applied.
std::vector<std::pair<std::string, intptr_t>> g_shown;

LRESULT CALLBACK recordingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStatusMessage) {
    handleStatusMessage();
    return 0;
  }
  if (message == WM_SETTEXT && window == setupWindow().status) {
    g_shown.emplace_back(narrow(reinterpret_cast<const wchar_t*>(lParam)), -1);
  }
  if (message == PBM_SETPOS && window == setupWindow().progress && !g_shown.empty()) {
    g_shown.back().second = static_cast<intptr_t>(wParam);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(IntegrationStage, ReportsItsFourStatusesThroughTheWindow) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = &recordingWindow;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"NorvaneStatusRecorder";
  RegisterClassW(&cls);
  SetupWindow& w = setupWindow();
  w.main = CreateWindowW(L"NorvaneStatusRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  w.status = CreateWindowW(L"NorvaneStatusRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  w.progress = CreateWindowW(L"NorvaneStatusRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  ASSERT_TRUE(w.main && w.status && w.progress);
  g_shown.clear();

  // The stage runs on a worker as in the setup; this thread is the window
  // thread and handles the posted status messages meanwhile.
  std::atomic<bool> done{false};
  Status result;
  std::thread worker([&] {
    result = runIntegrationStage(installDir, game, log, marker);
    done = true;
  });
  MSG msg;
  while (!done) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
  worker.join();
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  DestroyWindow(w.main);
  DestroyWindow(w.status);
  DestroyWindow(w.progress);
  w = SetupWindow{};

  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::pair<std::string, intptr_t>> distinct;
  for (auto& shown : g_shown) {
    if (distinct.empty() || distinct.back() != shown) distinct.push_back(shown);
  }
  std::vector<std::pair<std::string, intptr_t>> expected = {{"Kontrolujem Counter-Strike 1.6…", 26},
                                                            {"Vytváram bezpečnostnú zálohu CS 1.6…", 36},
                                                            {"Inštalujem slovenské texty a Norvane TAB…", 48},
                                                            {"Overujem CS 1.6 integráciu…", 60}};
  EXPECT_EQ(distinct, expected);
}

TEST_F(IntegrationStage, StopsWhenTheGameRuns) {
  answer("-Action TestRunning|10|o|\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Counter-Strike 1.6 je stále spustený. Úplne vypnite hru a skúste Setup znova");
  EXPECT_EQ(logText(), "HEADER\r\n");
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_FALSE(markedAfter) << "nothing changed, so nothing to record";
  EXPECT_FALSE(pathExists(joinPath({game, "cstrike\\Norvane_TAB.cfg"})));
}

TEST_F(IntegrationStage, FailsWhenTheRunningTestFails) {
  answer("-Action TestRunning|3|o|  broken\\n\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "nepodarilo sa overiť stav CS 1.6: broken");
  EXPECT_EQ(logText(), "HEADER\r\nTestRunning code=3 output=  broken\n\r\n");
}

TEST_F(IntegrationStage, ARecordThatCannotBeWrittenStopsBeforeAnyChange) {
  markerFails = true;
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "zápis install-state.json zlyhal");
  EXPECT_EQ(calls().size(), 1u) << "only the running test ran";
  EXPECT_FALSE(pathExists(joinPath({game, "cstrike\\Norvane_TAB.cfg"})));
}

TEST_F(IntegrationStage, FailedBackupStopsWithoutRollback) {
  answer("-Action BackupPayload|1|o|\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "bezpečnostnú zálohu CS 1.6 sa nepodarilo vytvoriť: ");
  EXPECT_EQ(logText(), "HEADER\r\nBackupPayload code=1 output=\r\n");
  EXPECT_EQ(calls().size(), 2u);
  EXPECT_FALSE(pathExists(joinPath({game, "cstrike\\Norvane_TAB.cfg"})));
}

TEST_F(IntegrationStage, FailedActivationRollsBack) {
  answer("-Action Install|1|o|[CHYBA] Subor Norvane_TAB.cfg nebol najdeny.\\n\n-Action Uninstall|1|o|x\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "aktivácia Norvane TAB zlyhala: [CHYBA] Subor Norvane_TAB.cfg nebol najdeny.");
  EXPECT_EQ(logText(),
            "HEADER\r\nBackupPayload code=0 output=\r\n"
            "Install TAB code=1 output=[CHYBA] Subor Norvane_TAB.cfg nebol najdeny.\n\r\n"
            "Rollback Uninstall code=1 output=x\r\nRollback RestorePayload code=0 output=\r\n");
  auto c = calls();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_NE(c[3].find("-Action Uninstall -GamePath"), std::string::npos);
  EXPECT_NE(c[3].find(" -Silent"), std::string::npos);
  EXPECT_NE(c[4].find("-Action RestorePayload -GamePath"), std::string::npos);
  EXPECT_NE(c[4].find("-ManifestPath"), std::string::npos);
}

TEST_F(IntegrationStage, FailedCheckRollsBackAndLogsInOrder) {
  answer("-Action Check|1|o|[CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii.\\n\n");
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "záverečná kontrola CS 1.6 zlyhala: [CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii.");
  std::string text = logText();
  size_t check = text.find("Check code=1");
  size_t undo = text.find("Rollback Uninstall code=0");
  size_t restore = text.find("Rollback RestorePayload code=0");
  ASSERT_NE(check, std::string::npos);
  EXPECT_LT(check, undo);
  EXPECT_LT(undo, restore);
  // The payload's own manifest copy goes once the restore succeeded.
  EXPECT_FALSE(pathExists(unpackedManifest()));
}

TEST_F(IntegrationStage, UnpackingErrorRollsBackAndWrapsTheCause) {
  // A folder where the payload wants a file: its delete and rename fail.
  ASSERT_TRUE(makeDirs(joinPath({game, "cstrike\\Norvane_TAB.cfg\\inside"})));
  Status s = runIntegrationStage(installDir, game, log, marker);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "kopírovanie CS 1.6 payloadu");
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(logText(),
            "HEADER\r\nBackupPayload code=0 output=\r\n"
            "Rollback Uninstall code=0 output=\r\nRollback RestorePayload code=0 output=\r\n");
}

TEST_F(IntegrationStage, RollbackReportsAnIncompleteRestore) {
  ASSERT_TRUE(extractPayload(game));
  answer("-Action RestorePayload|1|o|\n");
  Status s = rollbackCS16(installDir, game, log);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "rollback CS 1.6 nebol úplný");
  EXPECT_TRUE(isRegularFile(unpackedManifest())) << "kept while the restore is not complete";
  answer("");
  EXPECT_TRUE(rollbackCS16(installDir, game, log));
  EXPECT_FALSE(pathExists(unpackedManifest()));
}

TEST_F(IntegrationStage, KeepsAManifestCopyThatIsNotOurs) {
  ASSERT_TRUE(makeDirs(joinPath({game, "Norvane", "Tools"})));
  ASSERT_TRUE(writeFile(unpackedManifest(), "the player's own file"));
  Result<ConfinedFolder> held = ConfinedFolder::open(game);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_TRUE(removeUnpackedManifest(joinPath({installDir, "Tools", "payload-manifest.sha256"}), *held));
  EXPECT_EQ(readFile(unpackedManifest()).value_or(""), "the player's own file");
}

}  // namespace
}  // namespace norvane
