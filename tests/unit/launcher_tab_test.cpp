// The launcher's "Slovenčina + TAB" section behind its seams: where the game
// and the module are found, how the module is called, and what the window is
// told for each outcome. The fake process start answers like the module does:
// an exit code, and on failure a CHYBA line appended to the game's log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "launcher/tab_client.h"
#include "process_test_support.h"

namespace norvane::launcher {
namespace {

using testing::ScratchDir;

struct FakeModule {
  std::map<std::string, std::string> registry;
  std::map<std::string, long long> exitCodes;   // action -> exit code (default 0)
  std::map<std::string, std::string> errors;    // action -> CHYBA message logged on failure
  bool startFails = false;
  std::vector<std::vector<std::string>> calls;  // program and arguments of every start
  std::string logPath;

  LauncherSystem system() {
    LauncherSystem s;
    s.productValue = [this](const std::string& name) -> std::optional<std::string> {
      auto it = registry.find(name);
      if (it == registry.end()) return std::nullopt;
      return it->second;
    };
    s.runHidden = [this](const std::string& program, const std::vector<std::string>& args) -> Result<ProcessOutcome> {
      std::vector<std::string> call = {program};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      if (startFails) return std::unexpected(Error("start C:\\x\\powershell.exe: The system cannot find the file."));
      std::string action;
      for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-Action") action = args[i + 1];
      }
      ProcessOutcome out;
      out.hasExitCode = true;
      auto code = exitCodes.find(action);
      out.exitCode = static_cast<uint32_t>(code == exitCodes.end() ? 0 : code->second);
      auto error = errors.find(action);
      if (out.exitCode == 1 && error != errors.end()) {
        std::string line = "2026-05-01 10:00:00  CHYBA [System.Management.Automation.RuntimeException]: " +
                           error->second + "\r\n2026-05-01 10:00:00  MIESTO: x | y\r\n";
        auto old = readFile(logPath);
        (void)writeFile(logPath, (old ? *old : "") + line);
      }
      return out;
    };
    s.systemFolder = [] { return std::string("C:\\windows\\system32"); };
    return s;
  }

  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& call : calls) {
      for (size_t i = 0; i + 1 < call.size(); ++i) {
        if (call[i] == "-Action") out.push_back(call[i + 1]);
      }
    }
    return out;
  }
};

// A game folder and an install directory with the module in Tools.
struct Installed {
  ScratchDir dir{"launcher-tab"};
  std::string game = dir / "Half-Life";
  std::string install = dir / "Game Launcher";
  FakeModule fake;

  Installed() {
    (void)makeDirs(game);
    (void)makeDirs(install + "\\Tools");
    (void)writeFile(install + "\\Tools\\Norvane-Config.ps1", "# module\r\n");
    fake.registry = {{"CS16Path", game}, {"InstallLocation", install}};
    fake.logPath = game + "\\Norvane_INSTALL.log";
  }
};

TEST(TabTarget, FoundThroughTheProductKey) {
  Installed m;
  TabTarget t = locateTabTarget(m.fake.system());
  ASSERT_TRUE(t.available) << t.reason;
  EXPECT_EQ(t.gamePath, m.game);
  EXPECT_EQ(t.modulePath, m.install + "\\Tools\\Norvane-Config.ps1");
  EXPECT_EQ(t.powershellPath, "C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(TabTarget, SaysWhyItIsNotAvailable) {
  struct Case {
    const char* name;
    void (*change)(Installed&);
    const char* reason;
  };
  const Case cases[] = {
      {"no CS16Path", [](Installed& m) { m.fake.registry.erase("CS16Path"); },
       "Setup pri inštalácii nenašiel Counter-Strike 1.6 alebo integráciu nezvolil"},
      {"blank CS16Path", [](Installed& m) { m.fake.registry["CS16Path"] = "  "; },
       "Setup pri inštalácii nenašiel Counter-Strike 1.6"},
      {"game folder gone", [](Installed& m) { (void)removeTree(m.game); }, "už neexistuje"},
      {"no InstallLocation", [](Installed& m) { m.fake.registry.erase("InstallLocation"); },
       "V registri chýba priečinok programu (InstallLocation)"},
      {"module missing", [](Installed& m) { (void)removeFile(m.install + "\\Tools\\Norvane-Config.ps1"); },
       "Norvane-Config.ps1 chýba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed m;
    c.change(m);
    TabTarget t = locateTabTarget(m.fake.system());
    EXPECT_FALSE(t.available);
    EXPECT_NE(t.reason.find(c.reason), std::string::npos) << t.reason;
  }
}

TEST(TabModule, CalledWithThePrefixTheModuleTheGameAndSilent) {
  TabTarget t;
  t.modulePath = "C:\\Program Files\\Norvane\\Game Launcher\\Tools\\Norvane-Config.ps1";
  t.gamePath = "D:\\Hry\\Half-Life\\";
  EXPECT_EQ(moduleArguments(t, "Install"),
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File", t.modulePath, "-Action", "Install", "-GamePath", t.gamePath,
                                      "-Silent"}));
}

TEST(TabModule, LastErrorLineOfTheLog) {
  EXPECT_EQ(lastModuleError(""), std::nullopt);
  EXPECT_EQ(lastModuleError("2026-05-01 10:00:00  START: Action=Check\r\n"), std::nullopt);
  EXPECT_EQ(lastModuleError("x  CHYBA [A]: prvá\r\nx  MIESTO: a\r\nx  CHYBA [B]: druha chyba\r\nx  MIESTO: b\r\n"),
            "druha chyba");
  EXPECT_EQ(lastModuleError("x  CHYBA [System.Collections.Generic.List`1[[System.String]]]: vo vnutri\n"),
            "vo vnutri");
  EXPECT_EQ(lastModuleError("x  CHYBA: neplatna cesta hry\n"), std::nullopt);  // the fallback form, not ours
}

TEST(TabAction, CheckTellsActiveOrInactiveWithTheModulesReason) {
  Installed m;
  TabTarget t = locateTabTarget(m.fake.system());
  TabReport active = runTabAction(m.fake.system(), t, TabAction::Check);
  EXPECT_EQ(active.state, TabState::Active);
  EXPECT_EQ(active.message, "Kontrola: Norvane TAB je aktívny.");
  EXPECT_EQ(m.fake.actions(), (std::vector<std::string>{"TestRunning", "Check"}));
  EXPECT_EQ(m.fake.calls[0][0], t.powershellPath);

  m.fake.exitCodes["Check"] = 1;
  m.fake.errors["Check"] = "Norvane_TAB.cfg nie je aktivovany v konfiguracii.";
  TabReport inactive = runTabAction(m.fake.system(), t, TabAction::Check);
  EXPECT_EQ(inactive.state, TabState::Inactive);
  EXPECT_EQ(inactive.message, "Kontrola: Norvane_TAB.cfg nie je aktivovany v konfiguracii.");
}

TEST(TabAction, InstallAndRestoreRunBetweenTheGuardAndACheck) {
  Installed m;
  TabTarget t = locateTabTarget(m.fake.system());
  TabReport installed = runTabAction(m.fake.system(), t, TabAction::Install);
  EXPECT_EQ(m.fake.actions(), (std::vector<std::string>{"TestRunning", "Install", "Check"}));
  EXPECT_EQ(installed.state, TabState::Active);
  EXPECT_EQ(installed.message,
            "Norvane TAB bol aktivovaný. Prejaví sa pri ďalšom spustení hry. Kontrola: Norvane TAB je aktívny.");

  m.fake.calls.clear();
  m.fake.exitCodes["Check"] = 1;
  m.fake.errors["Check"] = "Norvane_TAB.cfg nie je aktivovany v konfiguracii.";
  TabReport restored = runTabAction(m.fake.system(), t, TabAction::Restore);
  EXPECT_EQ(m.fake.actions(), (std::vector<std::string>{"TestRunning", "Restore", "Check"}));
  EXPECT_EQ(restored.state, TabState::Inactive);
  EXPECT_EQ(restored.message,
            "Klávese TAB bola vrátená jej pôvodná funkcia. Kontrola: Norvane_TAB.cfg nie je aktivovany v "
            "konfiguracii.");
}

TEST(TabAction, RefusedWhileTheGameRunsAndNothingElseRuns) {
  for (TabAction action : {TabAction::Check, TabAction::Install, TabAction::Restore}) {
    Installed m;
    m.fake.exitCodes["TestRunning"] = 10;
    TabReport r = runTabAction(m.fake.system(), locateTabTarget(m.fake.system()), action);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.state, std::nullopt);
    EXPECT_EQ(r.message, "Counter-Strike 1.6 je spustený. Najprv hru úplne vypni a potom to skús znova.");
    EXPECT_EQ(m.fake.actions(), std::vector<std::string>{"TestRunning"});
  }
}

TEST(TabAction, FailuresShowTheModulesErrorLineOrTheExitCode) {
  Installed m;
  TabTarget t = locateTabTarget(m.fake.system());
  // An earlier run's error in the log must not be taken for this run's.
  (void)writeFile(m.fake.logPath, "2026-04-01 09:00:00  CHYBA [X]: stara chyba\r\n");

  m.fake.exitCodes["Install"] = 1;
  m.fake.errors["Install"] = "Subor Norvane_TAB.cfg nebol najdeny.";
  m.fake.exitCodes["Check"] = 1;
  TabReport install = runTabAction(m.fake.system(), t, TabAction::Install);
  EXPECT_EQ(install.state, TabState::Inactive);
  EXPECT_EQ(install.message,
            "Aktivácia TAB zlyhala: Subor Norvane_TAB.cfg nebol najdeny. Kontrola: modul skončil s kódom 1");

  m.fake.calls.clear();
  m.fake.exitCodes = {{"TestRunning", 7}};
  TabReport guard = runTabAction(m.fake.system(), t, TabAction::Check);
  EXPECT_EQ(guard.state, std::nullopt);
  EXPECT_EQ(guard.message, "Nepodarilo sa zistiť, či hra beží: modul skončil s kódom 7");
  EXPECT_EQ(m.fake.actions(), std::vector<std::string>{"TestRunning"});

  m.fake.startFails = true;
  TabReport start = runTabAction(m.fake.system(), t, TabAction::Restore);
  EXPECT_EQ(start.message,
            "Nepodarilo sa zistiť, či hra beží: PowerShell sa nepodarilo spustiť (start C:\\x\\powershell.exe: The "
            "system cannot find the file.)");
}

TEST(TabStateLine, TextsForEachState) {
  EXPECT_EQ(stateText(std::nullopt), "Stav TAB: zisťujem…");
  EXPECT_EQ(stateText(TabState::Active), "Stav TAB: aktívny");
  EXPECT_EQ(stateText(TabState::Inactive), "Stav TAB: neaktívny");
  EXPECT_EQ(stateText(TabState::Unknown), "Stav TAB: nezistený");
}

}  // namespace
}  // namespace norvane::launcher
