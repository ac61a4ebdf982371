/* Loads one DLL by its bare name, as a program that binds it at first use
 * would: "loadlib_probe NAME" with the default search order (the program's
 * own folder first), "loadlib_probe NAME protected" after restricting the
 * search to the system folder. Prints where the DLL came from. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  if (argc > 2 && wcscmp(argv[2], L"protected") == 0) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE m = LoadLibraryW(argv[1]);
  if (!m) return 1;
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(m, path, MAX_PATH);
  wprintf(L"%ls\n", path);
  return 0;
}
