#include "launcher/tab_client.h"

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane::launcher {

namespace {

constexpr char kLogName[] = "Norvane_INSTALL.log";
constexpr char kGameRuns[] = "Counter-Strike 1.6 je spustený. Najprv hru úplne vypni a potom to skús znova.";

struct ModuleRun {
  bool started = false;
  long long exitCode = -1;
  std::string startError;              // when not started
  std::optional<std::string> chyba;    // the module's error message, from its log
  std::string output;                  // what PowerShell printed (normally nothing with -Silent)
};

// The module writes its error into the game's install log, not to the
// console (-Silent): remember where the log ends, run, read what was added.
ModuleRun runModule(const LauncherSystem& system, const TabTarget& target, std::string_view action) {
  const std::string log = joinPath({target.gamePath, kLogName});
  auto before = readFile(log);
  size_t offset = before ? before->size() : 0;

  ModuleRun run;
  auto outcome = system.runHidden(target.powershellPath, moduleArguments(target, action));
  if (!outcome) {
    run.startError = outcome.error().text();
    return run;
  }
  run.started = true;
  run.exitCode = outcome->hasExitCode ? static_cast<long long>(outcome->exitCode) : -1;
  run.output = std::move(outcome->output);
  if (run.exitCode != kModuleOk) {
    if (auto after = readFile(log)) {
      std::string_view added(*after);
      added.remove_prefix(offset <= added.size() ? offset : 0);  // a log that shrank is read whole
      run.chyba = lastModuleError(added);
    }
  }
  return run;
}

// The last non-empty line of a program's output.
std::string lastLine(std::string_view output) {
  std::string text = trimSpace(output);
  size_t nl = text.find_last_of("\r\n");
  return nl == std::string::npos ? text : trimSpace(std::string_view(text).substr(nl + 1));
}

// Why a run failed, for the window.
std::string failureReason(const ModuleRun& run) {
  if (!run.started) return "PowerShell sa nepodarilo spustiť (" + run.startError + ")";
  if (run.chyba) return *run.chyba;
  std::string reason = "modul skončil s kódom " + std::to_string(run.exitCode);
  std::string line = lastLine(run.output);
  if (!line.empty()) reason += " (" + line + ")";
  return reason;
}

}  // namespace

std::string_view actionName(TabAction action) {
  switch (action) {
    case TabAction::Check:
      return "Check";
    case TabAction::Install:
      return "Install";
    case TabAction::Restore:
      return "Restore";
  }
  return "Check";
}

TabTarget locateTabTarget(const LauncherSystem& system) {
  TabTarget target;
  std::string game = trimSpace(system.productValue("CS16Path").value_or(""));
  if (game.empty()) {
    target.reason =
        "Setup pri inštalácii nenašiel Counter-Strike 1.6 alebo integráciu nezvolil, preto launcher nepozná "
        "priečinok hry. Spusti setup znova so slovenskou lokalizáciou CS 1.6.";
    return target;
  }
  if (!isDirectory(game)) {
    target.reason = "Priečinok hry " + game + " už neexistuje. Spusti setup znova, aby hru našiel.";
    return target;
  }
  std::string install = trimSpace(system.productValue("InstallLocation").value_or(""));
  if (install.empty()) {
    target.reason = "V registri chýba priečinok programu (InstallLocation), launcher nenájde konfiguračný modul. "
                    "Preinštaluj Norvane Game Launcher.";
    return target;
  }
  std::string module = joinPath({install, "Tools", "Norvane-Config.ps1"});
  if (!isRegularFile(module)) {
    target.reason = "Konfiguračný modul " + module + " chýba. Preinštaluj Norvane Game Launcher.";
    return target;
  }
  target.available = true;
  target.gamePath = game;
  target.modulePath = module;
  target.powershellPath = joinPath({system.systemFolder(), "WindowsPowerShell", "v1.0", "powershell.exe"});
  return target;
}

std::vector<std::string> moduleArguments(const TabTarget& target, std::string_view action) {
  std::vector<std::string> args = powerShellPrefix();
  args.insert(args.end(), {"-File", target.modulePath, "-Action", std::string(action), "-GamePath", target.gamePath,
                           "-Silent"});
  return args;
}

std::optional<std::string> lastModuleError(std::string_view logText) {
  constexpr std::string_view kMark = "CHYBA [";
  std::optional<std::string> found;
  size_t start = 0;
  while (start < logText.size()) {
    size_t end = logText.find('\n', start);
    if (end == std::string_view::npos) end = logText.size();
    std::string_view line = logText.substr(start, end - start);
    start = end + 1;
    size_t mark = line.find(kMark);
    if (mark == std::string_view::npos) continue;
    size_t close = line.find("]: ", mark + kMark.size());
    if (close == std::string_view::npos) continue;
    std::string message = trimSpace(line.substr(close + 3));
    if (!message.empty()) found = std::move(message);
  }
  return found;
}

TabReport runTabAction(const LauncherSystem& system, const TabTarget& target, TabAction action) {
  TabReport report;
  ModuleRun guard = runModule(system, target, "TestRunning");
  if (guard.started && guard.exitCode == kModuleGameRuns) {
    report.refused = true;
    report.message = kGameRuns;
    return report;
  }
  if (!guard.started || guard.exitCode != kModuleOk) {
    report.message = "Nepodarilo sa zistiť, či hra beží: " + failureReason(guard);
    return report;
  }

  std::string done;
  if (action != TabAction::Check) {
    ModuleRun run = runModule(system, target, actionName(action));
    if (!run.started || run.exitCode != kModuleOk) {
      done = (action == TabAction::Install ? "Aktivácia TAB zlyhala: " : "Obnova pôvodného TAB zlyhala: ") +
             failureReason(run);
    } else {
      done = action == TabAction::Install ? "Norvane TAB bol aktivovaný. Prejaví sa pri ďalšom spustení hry."
                                          : "Klávese TAB bola vrátená jej pôvodná funkcia.";
    }
  }

  ModuleRun check = runModule(system, target, actionName(TabAction::Check));
  std::string checked;
  if (check.started && check.exitCode == kModuleOk) {
    report.state = TabState::Active;
    checked = "Kontrola: Norvane TAB je aktívny.";
  } else if (check.started && check.exitCode == kModuleFailed) {
    report.state = TabState::Inactive;
    checked = "Kontrola: " + failureReason(check);
  } else {
    report.state = TabState::Unknown;
    checked = "Kontrola zlyhala: " + failureReason(check);
  }
  report.message = done.empty() ? checked : done + " " + checked;
  return report;
}

std::string stateText(std::optional<TabState> state) {
  if (!state) return "Stav TAB: zisťujem…";
  switch (*state) {
    case TabState::Active:
      return "Stav TAB: aktívny";
    case TabState::Inactive:
      return "Stav TAB: neaktívny";
    case TabState::Unknown:
      break;
  }
  return "Stav TAB: nezistený";
}

}  // namespace norvane::launcher
