/* A DLL planted beside a program in the DLL-planting tests. When any process
 * loads it, it leaves "<its own path>.loaded" beside itself, holding the path
 * of the program that loaded it. It exports nothing that works. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(self, marker, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcatW(marker, L".loaded");
  HANDLE h = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    char program[MAX_PATH * 3];
    wchar_t wide[MAX_PATH];
    DWORD len = GetModuleFileNameW(NULL, wide, MAX_PATH);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, (int)len, program, sizeof program - 2, NULL, NULL);
    if (bytes < 0) bytes = 0;
    program[bytes++] = '\n';
    DWORD written = 0;
    WriteFile(h, program, (DWORD)bytes, &written, NULL);
    CloseHandle(h);
  }
  return TRUE;
}
