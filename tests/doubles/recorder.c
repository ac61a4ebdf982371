/* Test double that stands in for a Windows program (tasklist.exe, reg.exe,
 * powershell.exe): it records how it was called and answers as a scenario
 * asks. Everything comes from environment variables:
 *
 *   NORVANE_REC_LOG          file to which the full command line is appended,
 *                            UTF-8, one line per call; the call's number is
 *                            the number of lines after the append
 *   NORVANE_REC_FAIL_AT      call number that fails: prints
 *   NORVANE_REC_FAIL_OUTPUT  (to stdout) and exits with
 *   NORVANE_REC_FAIL_EXIT    (default 1)
 *   NORVANE_REC_RULES        file of lines "substring|exit|o or e|output"; the
 *                            first line whose substring occurs in the command
 *                            line decides the exit code and what is written
 *                            to stdout (o) or stderr (e)
 *   NORVANE_REC_FORWARD      full path of a program to run instead, with the
 *                            same arguments and standard handles; its exit
 *                            code is passed on
 *   NORVANE_REC_FORWARD_ORIGINAL  when this double stands in the forward
 *                            program's own place (the setup starts reg.exe
 *                            from the system folder only): the file it
 *                            displaced. For the forwarded run that file goes
 *                            back in its place and this double aside, and
 *                            afterwards both return
 *   NORVANE_REC_OUTPUT       otherwise: printed to stdout
 *   NORVANE_REC_EXIT         otherwise: the exit code (default 0)
 *
 * In outputs, the two characters \n stand for a line feed. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* envUtf8(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, NULL, 0);
  if (n == 0) return NULL;
  wchar_t* w = (wchar_t*)malloc(n * sizeof(wchar_t));
  GetEnvironmentVariableW(name, w, n);
  int size = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = (char*)malloc(size);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, size, NULL, NULL);
  free(w);
  return s;
}

static char* utf8Of(const wchar_t* w) {
  int size = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = (char*)malloc(size);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s, size, NULL, NULL);
  return s;
}

static wchar_t* wideOf(const char* s) {
  int size = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
  wchar_t* w = (wchar_t*)malloc(size * sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w, size);
  return w;
}

static void writeText(DWORD which, const char* text) {
  HANDLE h = GetStdHandle(which);
  size_t len = strlen(text);
  char* buf = (char*)malloc(len + 1);
  size_t o = 0;
  for (size_t i = 0; i < len; i++) {
    if (text[i] == '\\' && text[i + 1] == 'n') {
      buf[o++] = '\n';
      i++;
    } else {
      buf[o++] = text[i];
    }
  }
  DWORD done = 0;
  const char* p = buf;
  while (o > 0 && WriteFile(h, p, (DWORD)o, &done, NULL)) {
    p += done;
    o -= done;
  }
  free(buf);
}

static char* readWholeFile(const char* path) {
  wchar_t* w = wideOf(path);
  FILE* f = _wfopen(w, L"rb");
  free(w);
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = (char*)malloc(size + 1);
  size_t got = fread(data, 1, size, f);
  data[got] = 0;
  fclose(f);
  return data;
}

/* Appends the line and returns how many lines the log holds afterwards. */
static int appendToLog(const char* path, const char* line) {
  wchar_t* w = wideOf(path);
  FILE* f = _wfopen(w, L"ab");
  free(w);
  if (f) {
    fputs(line, f);
    fputc('\n', f);
    fclose(f);
  }
  char* all = readWholeFile(path);
  int count = 0;
  for (char* p = all; p && *p; p++) count += *p == '\n';
  free(all);
  return count;
}

/* The command line after the program name, split the way the C run-time
 * and CommandLineToArgvW find the end of the first element. */
static const wchar_t* argumentsOf(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    p++;
    while (*p && *p != L'"') p++;
    if (*p) p++;
  } else {
    while (*p && *p != L' ' && *p != L'\t') p++;
  }
  while (*p == L' ' || *p == L'\t') p++;
  return p;
}

static int run(const wchar_t* prog, const wchar_t* arguments);

static int forward(const char* program, const wchar_t* arguments) {
  wchar_t* prog = wideOf(program);
  char* originalUtf8 = envUtf8(L"NORVANE_REC_FORWARD_ORIGINAL");
  wchar_t* original = originalUtf8 && *originalUtf8 ? wideOf(originalUtf8) : NULL;
  wchar_t aside[MAX_PATH + 16];
  if (original) {
    swprintf(aside, MAX_PATH + 16, L"%ls.recorder", prog);
    if (!MoveFileExW(prog, aside, MOVEFILE_REPLACE_EXISTING) || !MoveFileExW(original, prog, 0)) {
      writeText(STD_ERROR_HANDLE, "recorder: cannot put the original program back\\n");
      return 98;
    }
  }
  int code = run(prog, arguments);
  if (original) {
    MoveFileExW(prog, original, 0);
    MoveFileExW(aside, prog, 0);
  }
  return code;
}

static int run(const wchar_t* prog, const wchar_t* arguments) {
  size_t size = wcslen(prog) + wcslen(arguments) + 4;
  wchar_t* line = (wchar_t*)malloc(size * sizeof(wchar_t));
  swprintf(line, size, L"\"%ls\" %ls", prog, arguments);
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(prog, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    writeText(STD_ERROR_HANDLE, "recorder: cannot start the forward program\\n");
    return 99;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return (int)code;
}

int main(void) {
  const wchar_t* wline = GetCommandLineW();
  char* line = utf8Of(wline);
  char* log = envUtf8(L"NORVANE_REC_LOG");
  int call = log ? appendToLog(log, line) : 1;

  char* failAt = envUtf8(L"NORVANE_REC_FAIL_AT");
  if (failAt && atoi(failAt) == call) {
    char* out = envUtf8(L"NORVANE_REC_FAIL_OUTPUT");
    char* code = envUtf8(L"NORVANE_REC_FAIL_EXIT");
    if (out) writeText(STD_OUTPUT_HANDLE, out);
    ExitProcess(code ? (UINT)strtoul(code, NULL, 10) : 1);
  }

  char* rulesPath = envUtf8(L"NORVANE_REC_RULES");
  char* rules = rulesPath ? readWholeFile(rulesPath) : NULL;
  for (char* rule = rules; rule && *rule;) {
    char* end = strchr(rule, '\n');
    if (end) *end = 0;
    size_t len = strlen(rule);
    if (len && rule[len - 1] == '\r') rule[len - 1] = 0;
    char* f1 = strchr(rule, '|');
    char* f2 = f1 ? strchr(f1 + 1, '|') : NULL;
    char* f3 = f2 ? strchr(f2 + 1, '|') : NULL;
    if (f3) {
      *f1 = *f2 = *f3 = 0;
      if (strstr(line, rule)) {
        writeText(f2[1] == 'e' ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, f3 + 1);
        ExitProcess((UINT)strtoul(f1 + 1, NULL, 10));
      }
    }
    if (!end) break;
    rule = end + 1;
  }

  char* target = envUtf8(L"NORVANE_REC_FORWARD");
  if (target && *target) ExitProcess((UINT)forward(target, argumentsOf(wline)));

  char* out = envUtf8(L"NORVANE_REC_OUTPUT");
  char* code = envUtf8(L"NORVANE_REC_EXIT");
  if (out) writeText(STD_OUTPUT_HANDLE, out);
  ExitProcess(code ? (UINT)strtoul(code, NULL, 10) : 0);
}
