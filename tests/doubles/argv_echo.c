/* Test double: prints the argument list it received, split both by
 * CommandLineToArgvW and by the C run-time (__wgetmainargs), each argument as hex
 * of its UTF-8 bytes so blanks, tabs and quotes survive unambiguously:
 *
 *   clw <count>\n  then one line "x<hex>" per argument
 *   crt <count>\n  then the same for the C run-time's list
 *
 * A first argument of the form --echo-<mode>=<n> selects another behaviour
 * instead:
 *   --echo-exit=<n>        exit with the unsigned 32-bit code n
 *   --echo-spew=<n>        write n bytes ('a'..'z' repeating) to stdout
 *   --echo-sleep=<n>       sleep n milliseconds, then exit 0
 *   --echo-interleave=<n>  write "o<i>\n" to stdout and "e<i>\n" to stderr,
 *                          alternately, n times, unbuffered */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void writeAll(HANDLE h, const char* data, DWORD size) {
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, size, &done, NULL)) return;
    data += done;
    size -= done;
  }
}

static void printList(HANDLE out, const char* tag, int argc, wchar_t** argv) {
  char line[64];
  int n = snprintf(line, sizeof line, "%s %d\n", tag, argc);
  writeAll(out, line, (DWORD)n);
  for (int i = 0; i < argc; i++) {
    int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, NULL, 0, NULL, NULL);
    char* utf8 = (char*)malloc(size);
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, size, NULL, NULL);
    size_t len = strlen(utf8);
    char* hex = (char*)malloc(len * 2 + 3);
    hex[0] = 'x';
    for (size_t j = 0; j < len; j++) sprintf(hex + 1 + j * 2, "%02x", (unsigned char)utf8[j]);
    hex[1 + len * 2] = '\n';
    writeAll(out, hex, (DWORD)(len * 2 + 2));
    free(hex);
    free(utf8);
  }
}

/* The C run-time's own splitter: msvcrt builds __wargv in this call. The
 * program starts through main(), so ask for the wide list explicitly. */
typedef struct { int newmode; } StartupInfo;
extern int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);

int main(void) {
  int argc = 0;
  wchar_t** argv = NULL;
  wchar_t** env = NULL;
  StartupInfo info = {0};
  __wgetmainargs(&argc, &argv, &env, 0, &info);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (argc >= 2 && wcsncmp(argv[1], L"--echo-", 7) == 0) {
    const wchar_t* eq = wcschr(argv[1], L'=');
    unsigned long n = eq ? wcstoul(eq + 1, NULL, 10) : 0;
    if (wcsncmp(argv[1], L"--echo-exit=", 12) == 0) ExitProcess((UINT)n);
    if (wcsncmp(argv[1], L"--echo-sleep=", 13) == 0) {
      Sleep((DWORD)n);
      return 0;
    }
    if (wcsncmp(argv[1], L"--echo-spew=", 12) == 0) {
      char chunk[65536];
      for (int i = 0; i < (int)sizeof chunk; i++) chunk[i] = (char)('a' + i % 26);
      unsigned long left = n;
      while (left > 0) {
        DWORD part = left < sizeof chunk ? (DWORD)left : (DWORD)sizeof chunk;
        writeAll(out, chunk, part);
        left -= part;
      }
      return 0;
    }
    if (wcsncmp(argv[1], L"--echo-interleave=", 18) == 0) {
      for (unsigned long i = 0; i < n; i++) {
        char line[32];
        int len = snprintf(line, sizeof line, "o%lu\n", i);
        writeAll(out, line, (DWORD)len);
        len = snprintf(line, sizeof line, "e%lu\n", i);
        writeAll(err, line, (DWORD)len);
      }
      return 0;
    }
    return 2;
  }

  int clwCount = 0;
  wchar_t** clw = CommandLineToArgvW(GetCommandLineW(), &clwCount);
  printList(out, "clw", clw ? clwCount : 0, clw);
  if (clw) LocalFree(clw);
  printList(out, "crt", argc, argv);
  return 0;
}
