#include "windows/shortcuts.h"

#include <windows.h>
#include <shlobj.h>

#include <string_view>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/script_runner.h"
#include "install/layout.h"

namespace norvane {

namespace {

constexpr const char* kStartMenuBrand = "Microsoft\\Windows\\Start Menu\\Programs\\Norvane";
constexpr const char* kDesktopLinkName = "Norvane Game Launcher.lnk";

// The variable's value, or the fallback when it is unset or empty (a value
// of blanks is used as it is).
std::string envOr(const char* name, const char* fallback) {
  std::string value = getEnv(name).value_or("");
  return value.empty() ? fallback : value;
}

std::string startMenuBrandFolder() { return joinPath({envOr("ProgramData", "C:\\ProgramData"), kStartMenuBrand}); }
std::string startMenuFolder() { return joinPath({startMenuBrandFolder(), "Game Launcher"}); }
std::string desktopLink() {
  return joinPath({envOr("PUBLIC", "C:\\Users\\Public"), "Desktop", kDesktopLinkName});
}

// A PowerShell single-quoted text. PowerShell takes the typographic single
// quotes (U+2018 to U+201B) as quote characters too, so they are doubled
// like the ASCII one; inside the text nothing else is expanded.
std::string singleQuoted(std::string_view value) {
  static const std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (size_t i = 0; i < value.size();) {
    bool matched = false;
    for (std::string_view q : kQuotes) {
      if (value.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += value[i++];
  }
  out += '\'';
  return out;
}

struct ShortcutRow {
  std::string fileName;
  std::string target;
  std::string arguments;
  std::string description;
  std::string iconFile;
};

}  // namespace

Status createShortcut(const std::string& linkPath, const std::string& target, const std::string& arguments,
                      const std::string& workingDir, const std::string& description, const std::string& iconFile) {
  const std::string command = "$ErrorActionPreference='Stop'; $ws=New-Object -ComObject WScript.Shell; $s=$ws.CreateShortcut(" +
                              singleQuoted(linkPath) + "); $s.TargetPath=" + singleQuoted(target) +
                              "; $s.Arguments=" + singleQuoted(arguments) + "; $s.WorkingDirectory=" +
                              singleQuoted(workingDir) + "; $s.Description=" + singleQuoted(description) +
                              "; $s.IconLocation=" + singleQuoted(iconFile + ",0") + "; $s.Save()";
  std::vector<std::string> args = powerShellPrefix();
  args.push_back("-Command");
  args.push_back(command);
  auto run = startHidden(windowsPowerShell(), args, OutputMode::Combined, /*wait=*/true);
  if (run && run->hasExitCode && run->exitCode == 0) return {};
  // A start failure leaves no output, and so an empty error text.
  return fail(run ? trimSpace(run->output) : std::string());
}

Status createShortcuts(const std::string& installDir, bool desktop) {
  const std::string folder = startMenuFolder();
  NORVANE_RETURN_IF_ERROR(makeDirs(folder));

  const std::string launcher = joinPath({installDir, "Norvane.GameLauncher.exe"});
  const std::string explorer = joinPath({getEnv("WINDIR").value_or(""), "explorer.exe"});
  const std::string productIcon = joinPath({installDir, "Assets", "Norvane_Launcher.ico"});
  const std::string launcherDescription = std::string("Norvane Game Launcher ") + kLauncherVersion;
  const ShortcutRow rows[] = {
      {"Norvane Game Launcher.lnk", launcher, "", launcherDescription, productIcon},
      {"Spustiť Counter-Strike 1.6.lnk", explorer, "steam://rungameid/10", "Counter-Strike 1.6 cez Steam",
       joinPath({installDir, "Assets", "CS16_exact.ico"})},
      {"Spustiť Counter-Strike 2.lnk", explorer, "steam://rungameid/730", "Counter-Strike 2 cez Steam",
       joinPath({installDir, "Assets", "CS2_exact.ico"})},
      {"Odinštalovať Norvane Game Launcher.lnk", joinPath({installDir, "Uninstall_Norvane_GameLauncher.exe"}),
       "--uninstall", "Odinštalovať Norvane Game Launcher", productIcon},
  };
  for (const ShortcutRow& row : rows) {
    const std::string link = joinPath({folder, row.fileName});
    (void)removeFile(link);
    NORVANE_RETURN_IF_ERROR(
        createShortcut(link, row.target, row.arguments, parentPath(row.target), row.description, row.iconFile));
  }

  if (desktop) {
    const std::string link = desktopLink();
    (void)removeFile(link);
    NORVANE_RETURN_IF_ERROR(createShortcut(link, launcher, "", installDir, launcherDescription, productIcon));
  }

  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return {};
}

void removeShortcuts(bool desktop) {
  (void)removeTree(startMenuFolder());
  (void)removeEmptyDir(startMenuBrandFolder());
  if (desktop) (void)removeFile(desktopLink());
}

}  // namespace norvane
