#include "setup/progress.h"

#include <windows.h>
#include <commctrl.h>

#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "install/install_sequence.h"
#include "install/layout.h"
#include "install/setup_log.h"
#include "setup/game_folder.h"
#include "setup/install_worker.h"
#include "setup/user_shell.h"
#include "setup/win32.h"
#include "setup/window.h"

namespace norvane {

namespace {

// The fields handed between the worker and the window thread. The lock is
// held only while values are copied in or out.
struct ProgressChannel {
  std::mutex lock;
  std::string statusText;
  intptr_t statusPercent = 0;
  std::optional<Error> resultError;
  bool succeeded = false;
  bool gameNotRestored = false;
};

ProgressChannel& channel() {
  static ProgressChannel c;
  return c;
}

}  // namespace

void setStatus(const std::string& text, intptr_t percent) {
  {
    std::lock_guard<std::mutex> hold(channel().lock);
    channel().statusText = text;
    channel().statusPercent = percent;
  }
  if (HWND main = setupWindow().main) PostMessageW(main, kStatusMessage, 0, 0);
}

void reportGameNotRestored() {
  std::lock_guard<std::mutex> hold(channel().lock);
  channel().gameNotRestored = true;
}

void startInstallWorker(bool integrateCS16, bool desktopShortcut) {
  {
    std::lock_guard<std::mutex> hold(channel().lock);
    channel().gameNotRestored = false;
  }
  std::thread([integrateCS16, desktopShortcut] {
    Status result = performInstall(integrateCS16, desktopShortcut);
    {
      std::lock_guard<std::mutex> hold(channel().lock);
      channel().resultError = result ? std::nullopt : std::optional<Error>(result.error());
      channel().succeeded = result.has_value();
    }
    PostMessageW(setupWindow().main, kFinishedMessage, 0, 0);
  }).detach();
}

void handleStatusMessage() {
  std::string text;
  intptr_t percent = 0;
  {
    std::lock_guard<std::mutex> hold(channel().lock);
    text = channel().statusText;
    percent = channel().statusPercent;
  }
  SetupWindow& w = setupWindow();
  SetWindowTextW(w.status, utf16Ptr(text).get());
  SendMessageW(w.progress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void handleFinishedMessage() {
  std::optional<Error> error;
  bool succeeded = false;
  bool gameNotRestored = false;
  {
    std::lock_guard<std::mutex> hold(channel().lock);
    error = channel().resultError;
    succeeded = channel().succeeded;
    gameNotRestored = channel().gameNotRestored;
  }
  SetupWindow& w = setupWindow();
  w.busy = false;

  if (!succeeded) {
    EnableWindow(w.install, TRUE);
    EnableWindow(w.cancel, TRUE);
    if (!gameFolderPath().empty()) EnableWindow(w.cs16Check, TRUE);
    EnableWindow(w.desktopCheck, TRUE);
    SetWindowTextW(w.status, utf16Ptr("Inštalácia nebola dokončená.").get());
    const std::string reason = error ? error->text() : std::string();
    const std::string summary =
        gameNotRestored ? "Inštalácia zlyhala. Pôvodné súbory CS 1.6 sa nepodarilo úplne obnoviť; spustite Setup "
                          "znova alebo odinštalovanie, ktoré obnovu dokončí."
                        : "Inštalácia zlyhala. Funkčné časti boli ponechané alebo bezpečne obnovené.";
    messageBox(w.main, "Norvane Setup – chyba",
               summary + "\n\nDôvod: " + reason + "\n\nSkontrolujte Norvane_GameLauncher_Setup.log.", MB_ICONERROR);
    return;
  }

  SendMessageW(w.progress, PBM_SETPOS, 100, 0);
  SetWindowTextW(w.status, utf16Ptr("Inštalácia bola úspešne dokončená.").get());
  const int answer = messageBox(w.main, "Norvane Game Launcher",
                                "Setup 1.7.1 bol úspešne nainštalovaný.\n\nChcete teraz spustiť Norvane Game "
                                "Launcher 1.8.1?",
                                MB_YESNO | MB_ICONINFORMATION);
  if (answer == IDYES) launchInstalledLauncher();
  DestroyWindow(w.main);
}

void launchInstalledLauncher() {
  const std::string dir = installDir();
  const std::string path = joinPath({dir, "Norvane.GameLauncher.exe"});
  if (!isRegularFile(path)) return;  // nothing to start, nothing to report
  const SetupLog log = SetupLog::current();
  // The launcher must not inherit the setup's administrator rights: a click
  // in it must never run something planted in the Steam folder elevated. The
  // user's own shell starts it as the user.
  Status asUser = startAsDesktopUser(path, dir);
  if (asUser) {
    log.append("Launcher start=shell");
    return;
  }
  // Where no shell runs on the desktop, the setup starts it itself.
  log.append("Launcher start=direct reason=" + asUser.error().text());
  std::wstring commandLine = L"\"" + widen(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(widen(path).c_str(), commandLine.data(), nullptr, nullptr, /*bInheritHandles=*/FALSE, 0,
                     /*lpEnvironment=*/nullptr, /*lpCurrentDirectory=*/nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace norvane
