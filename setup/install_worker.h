// The install worker and the window thread's side of the progress channel.
#pragma once

#include <windows.h>

namespace norvane {

inline constexpr UINT kStatusMessage = WM_APP + 1;    // status text and percent changed
inline constexpr UINT kFinishedMessage = WM_APP + 2;  // the install sequence has returned

// Starts one detached worker that runs the install sequence and posts the
// finished message at its end.
void startInstallWorker(bool integrateCS16, bool desktopShortcut);
// Window thread: shows the latest status text and percent.
void handleStatusMessage();
// Window thread: clears the busy flag, then the error box or the success
// question (and the launcher start on Yes) and the window's destruction.
void handleFinishedMessage();
// Starts the installed launcher without arguments; failures are ignored.
void launchInstalledLauncher();

}  // namespace norvane
