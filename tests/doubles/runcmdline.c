/* runcmdline: starts one program with an exact command line and ends with its
 * exit code. `wine PROGRAM ARGS` re-quotes what it is given, so tests that need
 * the command line a Windows shell would build (for example
 * cmd.exe /c ""C:\A & B\x.bat" /S") hand it over through the environment.
 *
 *   NORVANE_RUN_CMDLINE   the command line, passed to CreateProcessW as is
 *   NORVANE_RUN_CWD       optional working folder of the child
 *   NORVANE_RUN_ENV_<N>   sets variable <N> for the child
 *   NORVANE_RUN_CODE_FILE optional file that receives the child's exit code in
 *                         decimal: the exit status of a Wine process seen from
 *                         Linux keeps only its low 8 bits
 *
 * Exit code: the child's, or 9009 when the program could not be started. */
#include <windows.h>
#include <wchar.h>

static void applyEnvOverrides(void) {
  static const wchar_t prefix[] = L"NORVANE_RUN_ENV_";
  const size_t prefixLen = wcslen(prefix);
  wchar_t *block = GetEnvironmentStringsW();
  if (!block) return;
  /* Collect first: changing the environment while walking it is unsafe. */
  size_t total = 0;
  for (wchar_t *p = block; *p; p += wcslen(p) + 1) total += wcslen(p) + 1;
  wchar_t *copy = HeapAlloc(GetProcessHeap(), 0, (total + 1) * sizeof(wchar_t));
  if (!copy) { FreeEnvironmentStringsW(block); return; }
  memcpy(copy, block, total * sizeof(wchar_t));
  copy[total] = L'\0';
  FreeEnvironmentStringsW(block);
  for (wchar_t *p = copy; *p; p += wcslen(p) + 1) {
    if (_wcsnicmp(p, prefix, prefixLen) != 0) continue;
    wchar_t *name = p + prefixLen;
    wchar_t *eq = wcschr(name, L'=');
    if (!eq || eq == name) continue;
    *eq = L'\0';
    SetEnvironmentVariableW(name, eq + 1);
    *eq = L'=';
  }
  HeapFree(GetProcessHeap(), 0, copy);
}

int main(void) {
  DWORD len = GetEnvironmentVariableW(L"NORVANE_RUN_CMDLINE", NULL, 0);
  if (len == 0) return 9009;
  wchar_t *cmdline = HeapAlloc(GetProcessHeap(), 0, len * sizeof(wchar_t));
  if (!cmdline) return 9009;
  GetEnvironmentVariableW(L"NORVANE_RUN_CMDLINE", cmdline, len);

  wchar_t cwd[MAX_PATH * 2];
  DWORD cwdLen = GetEnvironmentVariableW(L"NORVANE_RUN_CWD", cwd, MAX_PATH * 2);
  applyEnvOverrides();

  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(/*lpApplicationName=*/NULL, cmdline, NULL, NULL, /*bInheritHandles=*/TRUE, 0,
                      /*lpEnvironment=*/NULL, cwdLen > 0 && cwdLen < MAX_PATH * 2 ? cwd : NULL, &si, &pi)) {
    return 9009;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  wchar_t codeFile[MAX_PATH * 2];
  DWORD codeFileLen = GetEnvironmentVariableW(L"NORVANE_RUN_CODE_FILE", codeFile, MAX_PATH * 2);
  if (codeFileLen > 0 && codeFileLen < MAX_PATH * 2) {
    HANDLE h = CreateFileW(codeFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      char text[16];
      int n = wsprintfA(text, "%lu", (unsigned long)code);
      DWORD written = 0;
      WriteFile(h, text, (DWORD)n, &written, NULL);
      CloseHandle(h);
    }
  }
  return (int)code;
}
