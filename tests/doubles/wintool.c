/* Drives and inspects the setup window from inside Wine, as a user would:
 *
 *   wintool [--class CLASS] COMMAND...
 *       works on the top-level window of that class instead of the setup's
 *       (for example the launcher's, NorvaneGameLauncher)
 *   wintool run NAME=VALUE... -- PROGRAM [ARG...]
 *       sets the variables, starts PROGRAM, waits for it, exits with its code
 *   wintool wait-window TIMEOUT_MS     waits for the setup window
 *   wintool dump                       the window and every child as JSON lines
 *   wintool click ID                   BM_CLICK on the control with that id
 *   wintool click-close ID             BM_CLICK, then WM_CLOSE right after it
 *   wintool command ID                 posts WM_COMMAND with that id
 *   wintool close                      posts WM_CLOSE to the setup window
 *   wintool boxes TIMEOUT_MS           waits for message boxes, prints each as JSON
 *   wintool answer ID TIMEOUT_MS [TEXT]
 *       presses button ID in the first box whose text contains TEXT
 *   wintool wait-gone TIMEOUT_MS       waits until the setup window is gone
 *   wintool find-title TITLE TIMEOUT_MS  waits for a top-level window titled TITLE
 *   wintool kill-title TITLE           ends the process that owns that window
 *   wintool count-title TITLE          prints how many top-level windows have that title
 *   wintool parent PID                 prints the image name of the process that
 *                                      started process PID ("-" when it is gone)
 *   wintool time-fill TIMEOUT_MS TEXT ID...
 *       waits for the window to be shown, then until none of the controls
 *       with these ids shows TEXT any more; prints {"shownMs":..,"filledMs":..}:
 *       when the window was seen shown, and how long after that the last
 *       control changed (polled every millisecond or so)
 *
 * Exit code 0 on success, 1 on a timeout or a missing window, 2 on bad usage. */
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const wchar_t* kClass = L"NorvaneSetupWindow160";

static void putJsonString(const wchar_t* text) {
  char utf8[16384];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  if (n <= 0) utf8[0] = 0;
  putchar('"');
  for (const unsigned char* p = (const unsigned char*)utf8; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      printf("\\%c", *p);
    } else if (*p < 0x20) {
      printf("\\u%04x", *p);
    } else {
      putchar(*p);
    }
  }
  putchar('"');
}

static HWND setupWindow(void) { return FindWindowW(kClass, NULL); }

static HWND waitSetupWindow(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND w = setupWindow();
    if (w && IsWindowVisible(w)) return w;
    if (GetTickCount() - start > timeoutMs) return NULL;
    Sleep(50);
  }
}

static void dumpWindow(HWND w, HWND parent) {
  wchar_t cls[256] = L"", text[4096] = L"";
  GetClassNameW(w, cls, 256);
  SendMessageTimeoutW(w, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, NULL);
  RECT r;
  GetWindowRect(w, &r);
  if (parent) MapWindowPoints(NULL, parent, (POINT*)&r, 2);
  printf("{\"class\":");
  putJsonString(cls);
  printf(",\"text\":");
  putJsonString(text);
  printf(",\"style\":%lu,\"exstyle\":%lu,\"x\":%ld,\"y\":%ld,\"width\":%ld,\"height\":%ld,\"id\":%d,\"enabled\":%s",
         (unsigned long)GetWindowLongW(w, GWL_STYLE), (unsigned long)GetWindowLongW(w, GWL_EXSTYLE), r.left, r.top,
         r.right - r.left, r.bottom - r.top, parent ? GetDlgCtrlID(w) : 0, IsWindowEnabled(w) ? "true" : "false");
  if (_wcsicmp(cls, L"Button") == 0) {
    printf(",\"checked\":%d", (int)SendMessageW(w, BM_GETCHECK, 0, 0));
  }
  if (_wcsicmp(cls, L"msctls_progress32") == 0) {
    printf(",\"range\":[%d,%d],\"pos\":%d", (int)SendMessageW(w, PBM_GETRANGE, TRUE, 0),
           (int)SendMessageW(w, PBM_GETRANGE, FALSE, 0), (int)SendMessageW(w, PBM_GETPOS, 0, 0));
  }
  HFONT font = (HFONT)SendMessageW(w, WM_GETFONT, 0, 0);
  if (!font && parent) {
    /* Wine answers WM_GETFONT from another process with 0. Its built-in
     * STATIC keeps the font handle at extra offset 0, its BUTTON at offset 4
     * (after the check state); GDI handles fit in 32 bits. */
    if (_wcsicmp(cls, L"Static") == 0) font = (HFONT)(ULONG_PTR)(DWORD)GetWindowLongW(w, 0);
    if (_wcsicmp(cls, L"Button") == 0) font = (HFONT)(ULONG_PTR)(DWORD)GetWindowLongW(w, 4);
  }
  printf(",\"fontHandle\":%lu", (unsigned long)(ULONG_PTR)font); /* GDI handles fit 32 bits */
  LOGFONTW lf;
  if (font && GetObjectW(font, sizeof lf, &lf) == sizeof lf) {
    printf(",\"font\":{\"height\":%ld,\"weight\":%ld,\"face\":", lf.lfHeight, lf.lfWeight);
    putJsonString(lf.lfFaceName);
    printf(",\"quality\":%d,\"charset\":%d}", lf.lfQuality, lf.lfCharSet);
  } else {
    printf(",\"font\":null");
  }
  if (!parent) {
    printf(",\"screen\":[%d,%d]", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  }
  printf("}\n");
}

typedef struct {
  DWORD pid;
  HWND found[16];
  int count;
} BoxSearch;

static BOOL CALLBACK collectBox(HWND w, LPARAM lp) {
  BoxSearch* s = (BoxSearch*)lp;
  wchar_t cls[64];
  DWORD pid = 0;
  GetClassNameW(w, cls, 64);
  GetWindowThreadProcessId(w, &pid);
  if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w) && (s->pid == 0 || pid == s->pid) && s->count < 16) {
    s->found[s->count++] = w;
  }
  return TRUE;
}

static int findBoxes(HWND* out) {
  BoxSearch s;
  memset(&s, 0, sizeof s);
  HWND main = setupWindow();
  if (main) GetWindowThreadProcessId(main, &s.pid);
  EnumWindows(collectBox, (LPARAM)&s);
  memcpy(out, s.found, sizeof(HWND) * s.count);
  return s.count;
}

/* The box's message: the longest STATIC text in it. */
static void boxText(HWND box, wchar_t* text, int size) {
  text[0] = 0;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[64], t[4096] = L"";
    GetClassNameW(c, cls, 64);
    if (_wcsicmp(cls, L"Static") != 0) continue;
    SendMessageTimeoutW(c, WM_GETTEXT, 4096, (LPARAM)t, SMTO_ABORTIFHUNG, 5000, NULL);
    if (wcslen(t) > wcslen(text)) wcsncpy(text, t, size - 1);
  }
  text[size - 1] = 0;
}

static void printBox(HWND box) {
  wchar_t title[512] = L"", text[4096];
  GetWindowTextW(box, title, 512);
  boxText(box, text, 4096);
  printf("{\"title\":");
  putJsonString(title);
  printf(",\"text\":");
  putJsonString(text);
  printf(",\"buttons\":[");
  int first = 1;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[64];
    GetClassNameW(c, cls, 64);
    if (_wcsicmp(cls, L"Button") == 0 && IsWindowVisible(c)) {
      printf("%s%d", first ? "" : ",", GetDlgCtrlID(c));
      first = 0;
    }
  }
  printf("]}\n");
}

static int runProgram(int argc, wchar_t** argv) {
  int i = 2;
  for (; i < argc && wcscmp(argv[i], L"--") != 0; ++i) {
    wchar_t* eq = wcschr(argv[i], L'=');
    if (!eq) return 2;
    *eq = 0;
    SetEnvironmentVariableW(argv[i], eq[1] ? eq + 1 : NULL);
  }
  if (++i >= argc) return 2;
  static wchar_t cmd[32768];
  cmd[0] = 0;
  for (int j = i; j < argc; ++j) {
    if (j > i) wcscat(cmd, L" ");
    wcscat(cmd, L"\"");
    wcscat(cmd, argv[j]);
    wcscat(cmd, L"\"");
  }
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(argv[i], cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "start failed: %lu\n", GetLastError());
    return 3;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  return (int)code;
}

/* Top-level windows with a given title: the first one found and how many. */
typedef struct {
  const wchar_t* title;
  HWND found;
  int count;
} TitleSearch;

static BOOL CALLBACK matchTitle(HWND w, LPARAM lp) {
  TitleSearch* s = (TitleSearch*)lp;
  wchar_t t[512] = L"";
  GetWindowTextW(w, t, 512);
  if (wcscmp(t, s->title) == 0) {
    if (!s->found) s->found = w;
    ++s->count;
  }
  return TRUE;
}

static HWND findTitle(const wchar_t* title, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    TitleSearch s = {title, NULL, 0};
    EnumWindows(matchTitle, (LPARAM)&s);
    if (s.found) return s.found;
    if (GetTickCount() - start >= timeoutMs) return NULL;
    Sleep(100);
  }
}

static double millisecondsSince(LARGE_INTEGER start) {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)freq.QuadPart;
}

/* time-fill: see the usage at the top. */
static int timeFill(int argc, wchar_t** argv) {
  DWORD limit = wcstoul(argv[2], NULL, 10);
  const wchar_t* pending = argv[3];
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  HWND main = NULL;
  while (!(main = setupWindow()) || !IsWindowVisible(main)) {
    if (millisecondsSince(start) > limit) return 1;
    Sleep(1);
  }
  double shown = millisecondsSince(start);
  for (;;) {
    int waiting = 0;
    for (int i = 4; i < argc; ++i) {
      wchar_t text[1024] = L"";
      HWND control = GetDlgItem(main, _wtoi(argv[i]));
      if (!control) return 1;
      SendMessageTimeoutW(control, WM_GETTEXT, 1024, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, NULL);
      if (wcscmp(text, pending) == 0) ++waiting;
    }
    if (!waiting) break;
    if (millisecondsSince(start) > limit) return 1;
    Sleep(1);
  }
  printf("{\"shownMs\":%.1f,\"filledMs\":%.1f}\n", shown, millisecondsSince(start) - shown);
  return 0;
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc >= 3 && wcscmp(argv[1], L"--class") == 0) {
    kClass = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (!argv || argc < 2) return 2;
  const wchar_t* cmd = argv[1];
  if (wcscmp(cmd, L"run") == 0) return runProgram(argc, argv);

  if (wcscmp(cmd, L"time-fill") == 0 && argc >= 5) return timeFill(argc, argv);

  if (wcscmp(cmd, L"wait-window") == 0 && argc == 3) return waitSetupWindow(wcstoul(argv[2], NULL, 10)) ? 0 : 1;

  if (wcscmp(cmd, L"wait-gone") == 0 && argc == 3) {
    DWORD start = GetTickCount(), limit = wcstoul(argv[2], NULL, 10);
    while (setupWindow()) {
      if (GetTickCount() - start > limit) return 1;
      Sleep(50);
    }
    return 0;
  }

  if (wcscmp(cmd, L"boxes") == 0 && argc == 3) {
    DWORD start = GetTickCount(), limit = wcstoul(argv[2], NULL, 10);
    HWND boxes[16];
    int n;
    while ((n = findBoxes(boxes)) == 0) {
      if (GetTickCount() - start > limit) return 1;
      Sleep(50);
    }
    Sleep(100);  /* let the box finish building its controls */
    n = findBoxes(boxes);
    for (int i = 0; i < n; ++i) printBox(boxes[i]);
    return 0;
  }

  if (wcscmp(cmd, L"answer") == 0 && (argc == 4 || argc == 5)) {
    int id = _wtoi(argv[2]);
    DWORD start = GetTickCount(), limit = wcstoul(argv[3], NULL, 10);
    for (;;) {
      HWND boxes[16];
      int n = findBoxes(boxes);
      for (int i = 0; i < n; ++i) {
        wchar_t text[4096];
        boxText(boxes[i], text, 4096);
        if (argc == 5 && !wcsstr(text, argv[4])) continue;
        HWND button = GetDlgItem(boxes[i], id);
        if (!button) continue;
        PostMessageW(boxes[i], WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        return 0;
      }
      if (GetTickCount() - start > limit) return 1;
      Sleep(50);
    }
  }

  if (wcscmp(cmd, L"find-title") == 0 && argc == 4) {
    HWND w = findTitle(argv[2], wcstoul(argv[3], NULL, 10));
    if (!w) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    printf("%lu\n", (unsigned long)pid);
    return 0;
  }

  if (wcscmp(cmd, L"parent") == 0 && argc == 3) {
    DWORD pid = wcstoul(argv[2], NULL, 10), parent = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
      if (e.th32ProcessID == pid) parent = e.th32ParentProcessID;
    }
    const wchar_t* name = L"-";
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok && parent; ok = Process32NextW(snap, &e)) {
      if (e.th32ProcessID == parent) {
        name = e.szExeFile;
        break;
      }
    }
    putJsonString(name);
    putchar('\n');
    CloseHandle(snap);
    return parent ? 0 : 1;
  }

  if (wcscmp(cmd, L"count-title") == 0 && argc == 3) {
    TitleSearch s = {argv[2], NULL, 0};
    EnumWindows(matchTitle, (LPARAM)&s);
    printf("%d\n", s.count);
    return 0;
  }

  if (wcscmp(cmd, L"kill-title") == 0 && argc == 3) {
    HWND w = findTitle(argv[2], 0);
    if (!w) return 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p || !TerminateProcess(p, 0)) return 1;
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
    return 0;
  }

  HWND main = setupWindow();
  if (!main) return 1;
  if (wcscmp(cmd, L"dump") == 0) {
    dumpWindow(main, NULL);
    for (HWND c = GetWindow(main, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) dumpWindow(c, main);
    return 0;
  }
  if ((wcscmp(cmd, L"click") == 0 || wcscmp(cmd, L"click-close") == 0) && argc == 3) {
    HWND control = GetDlgItem(main, _wtoi(argv[2]));
    if (!control) return 1;
    SendMessageTimeoutW(control, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, NULL);
    if (wcscmp(cmd, L"click-close") == 0) PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
  }
  if (wcscmp(cmd, L"command") == 0 && argc == 3) {
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(_wtoi(argv[2]), BN_CLICKED), 0);
    return 0;
  }
  if (wcscmp(cmd, L"close") == 0) {
    PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
  }
  return 2;
}
