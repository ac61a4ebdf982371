/* Stands in for powershell.exe running the detection script. Copied into a
 * test's folder as powershell.exe; each run is scripted by environment
 * variables:
 *   NORVANE_DETECT_PS_LOG     append the arguments, one per line (UTF-8), then "--"
 *   NORVANE_DETECT_PS_COPY    copy the file given after -File to this path
 *   NORVANE_DETECT_PS_WRITE   write this text into the file given after -OutputFile
 *   NORVANE_DETECT_PS_OUTPUT  print this text on standard output
 *   NORVANE_DETECT_PS_EXIT    exit with this code (default 0)
 *   NORVANE_DETECT_PS_ACCESS  write the access list (DACL, as SDDL) of the folder
 *                             that holds the file given after -File to this path
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

static wchar_t* env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, NULL, 0);
  if (n == 0) return NULL;
  wchar_t* buf = (wchar_t*)calloc(n + 1, sizeof(wchar_t));
  GetEnvironmentVariableW(name, buf, n + 1);
  return buf;
}

/* UTF-8 bytes of a wide text; *len receives the byte count. */
static char* utf8(const wchar_t* w, int* len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* buf = (char*)calloc(n + 1, 1);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, n, NULL, NULL);
  *len = n > 0 ? n - 1 : 0;
  return buf;
}

static void writeAll(HANDLE h, const char* data, int len) {
  DWORD done = 0;
  if (len > 0) WriteFile(h, data, (DWORD)len, &done, NULL);
}

static int writeText(const wchar_t* path, DWORD disposition, const wchar_t* text) {
  HANDLE h = CreateFileW(path, disposition == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, NULL,
                         disposition, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int len = 0;
  char* bytes = utf8(text, &len);
  writeAll(h, bytes, len);
  free(bytes);
  CloseHandle(h);
  return 1;
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* scriptPath = NULL;
  const wchar_t* outputPath = NULL;
  for (int i = 1; i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], L"-File") == 0) scriptPath = argv[i + 1];
    if (_wcsicmp(argv[i], L"-OutputFile") == 0) outputPath = argv[i + 1];
  }

  wchar_t* log = env(L"NORVANE_DETECT_PS_LOG");
  if (log) {
    for (int i = 1; i < argc; ++i) {
      writeText(log, OPEN_ALWAYS, argv[i]);
      writeText(log, OPEN_ALWAYS, L"\n");
    }
    writeText(log, OPEN_ALWAYS, L"--\n");
  }

  wchar_t* copy = env(L"NORVANE_DETECT_PS_COPY");
  if (copy && scriptPath) CopyFileW(scriptPath, copy, FALSE);

  wchar_t* access = env(L"NORVANE_DETECT_PS_ACCESS");
  if (access && scriptPath) {
    wchar_t folder[MAX_PATH];
    lstrcpynW(folder, scriptPath, MAX_PATH);
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash) *slash = 0;
    PSECURITY_DESCRIPTOR sd = NULL;
    wchar_t* text = NULL;
    if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, NULL, NULL, &sd) ==
            ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             NULL)) {
      writeText(access, CREATE_ALWAYS, text);
    }
  }

  wchar_t* answer = env(L"NORVANE_DETECT_PS_WRITE");
  if (answer && outputPath && !writeText(outputPath, CREATE_ALWAYS, answer)) return 3;

  wchar_t* output = env(L"NORVANE_DETECT_PS_OUTPUT");
  if (output) {
    int len = 0;
    char* bytes = utf8(output, &len);
    writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, len);
    free(bytes);
  }

  wchar_t* code = env(L"NORVANE_DETECT_PS_EXIT");
  return code ? (int)wcstoul(code, NULL, 10) : 0;
}
