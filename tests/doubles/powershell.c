/* powershell: a stand-in for Windows PowerShell (powershell.exe) in tests.
 * Wine ships only a stub that prints nothing and exits 0, so the tests put this
 * program where powershell.exe is looked for. Its behaviour is chosen through
 * the environment it inherits:
 *
 *   NORVANE_PS_RECORD  always: the full command line (GetCommandLineW, as
 *                      UTF-8) and a line feed are appended to this file.
 *   NORVANE_PS_EXIT    record-and-answer mode: NORVANE_PS_OUTPUT (if set) is
 *                      written to standard output as UTF-8, and the program
 *                      exits with this code (decimal, taken as unsigned 32-bit;
 *                      a leading minus sign is accepted too).
 *   NORVANE_PS_BRIDGE  otherwise, when set to a TCP port: the arguments, the
 *                      working folder and the environment are sent to the
 *                      bridge on 127.0.0.1:<port> (tests/py/psbridge.py), which
 *                      runs them with the real pwsh on the Linux side; its
 *                      output is written to standard output and its exit code
 *                      becomes ours.
 *   (none of them)     print nothing and exit 0, like Wine's stub.
 *
 * Bridge protocol, every integer a little-endian unsigned 32-bit number and
 * every text UTF-8 prefixed by its byte length:
 *   request:  argc, argc texts (argv[0] first, split as CommandLineToArgvW
 *             splits), the working folder, envc, envc texts "NAME=value"
 *   response: output length, the output bytes (standard error merged into
 *             standard output), the exit code
 * A failure to reach the bridge prints one line to standard error and exits
 * with 255. */
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

enum { kBridgeFailure = 255 };

typedef struct {
  char *data;
  size_t len, cap;
} Buffer;

static int bufReserve(Buffer *b, size_t more) {
  if (b->len + more <= b->cap) return 1;
  size_t cap = b->cap ? b->cap : 4096;
  while (cap < b->len + more) cap *= 2;
  char *p = realloc(b->data, cap);
  if (!p) return 0;
  b->data = p;
  b->cap = cap;
  return 1;
}

static int bufPut(Buffer *b, const void *data, size_t len) {
  if (!bufReserve(b, len)) return 0;
  memcpy(b->data + b->len, data, len);
  b->len += len;
  return 1;
}

static int bufPutU32(Buffer *b, UINT32 v) {
  unsigned char le[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                         (unsigned char)(v >> 24)};
  return bufPut(b, le, 4);
}

/* UTF-16 (len wide characters, or up to the NUL when len < 0) -> UTF-8 text
 * with its length prefix. */
static int bufPutText(Buffer *b, const wchar_t *s, int len) {
  if (len < 0) len = (int)wcslen(s);
  int n = len ? WideCharToMultiByte(CP_UTF8, 0, s, len, NULL, 0, NULL, NULL) : 0;
  if (!bufPutU32(b, (UINT32)n) || !bufReserve(b, (size_t)n)) return 0;
  if (n) WideCharToMultiByte(CP_UTF8, 0, s, len, b->data + b->len, n, NULL, NULL);
  b->len += (size_t)n;
  return 1;
}

static wchar_t *getEnv(const wchar_t *name) {
  DWORD n = GetEnvironmentVariableW(name, NULL, 0);
  if (n == 0) return NULL;
  wchar_t *v = malloc(n * sizeof(wchar_t));
  if (v && GetEnvironmentVariableW(name, v, n) >= n) {
    free(v);
    return NULL;
  }
  return v;
}

static void writeAll(HANDLE h, const char *data, size_t len) {
  while (len > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, (DWORD)(len > 65536 ? 65536 : len), &done, NULL) || done == 0) return;
    data += done;
    len -= done;
  }
}

static void writeText(HANDLE h, const char *s) { writeAll(h, s, strlen(s)); }

static void writeWide(HANDLE h, const wchar_t *s) {
  Buffer b = {0};
  if (bufPutText(&b, s, -1)) writeAll(h, b.data + 4, b.len - 4);
  free(b.data);
}

static void recordCommandLine(void) {
  wchar_t *path = getEnv(L"NORVANE_PS_RECORD");
  if (!path) return;
  HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    writeWide(h, GetCommandLineW());
    writeAll(h, "\n", 1);
    CloseHandle(h);
  }
  free(path);
}

static UINT parseExitCode(const wchar_t *s) {
  while (*s == L' ') s++;
  if (*s == L'-') return (UINT)(-(long long)wcstoull(s + 1, NULL, 10));
  return (UINT)wcstoull(s, NULL, 10);
}

static int sendAll(SOCKET s, const char *data, size_t len) {
  while (len > 0) {
    int n = send(s, data, (int)(len > 65536 ? 65536 : len), 0);
    if (n <= 0) return 0;
    data += n;
    len -= (size_t)n;
  }
  return 1;
}

static int recvAll(SOCKET s, char *data, size_t len) {
  while (len > 0) {
    int n = recv(s, data, (int)(len > 65536 ? 65536 : len), 0);
    if (n <= 0) return 0;
    data += n;
    len -= (size_t)n;
  }
  return 1;
}

static int recvU32(SOCKET s, UINT32 *v) {
  unsigned char le[4];
  if (!recvAll(s, (char *)le, 4)) return 0;
  *v = (UINT32)le[0] | (UINT32)le[1] << 8 | (UINT32)le[2] << 16 | (UINT32)le[3] << 24;
  return 1;
}

static Buffer buildRequest(void) {
  Buffer b = {0};
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bufPutU32(&b, argv ? (UINT32)argc : 0);
  for (int i = 0; argv && i < argc; i++) bufPutText(&b, argv[i], -1);
  if (argv) LocalFree(argv);

  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  bufPutText(&b, cwd, n < 32768 ? (int)n : 0);

  wchar_t *env = GetEnvironmentStringsW();
  UINT32 count = 0;
  for (wchar_t *p = env; p && *p; p += wcslen(p) + 1) count++;
  bufPutU32(&b, count);
  for (wchar_t *p = env; p && *p; p += wcslen(p) + 1) bufPutText(&b, p, -1);
  if (env) FreeEnvironmentStringsW(env);
  return b;
}

static int runThroughBridge(const wchar_t *portText) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  int port = _wtoi(portText);
  WSADATA wsa;
  if (port <= 0 || port > 65535 || WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    writeText(err, "powershell double: bad NORVANE_PS_BRIDGE\r\n");
    return kBridgeFailure;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  struct sockaddr_in addr;
  ZeroMemory(&addr, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
    writeText(err, "powershell double: cannot reach the bridge\r\n");
    return kBridgeFailure;
  }
  Buffer req = buildRequest();
  int ok = req.data && sendAll(s, req.data, req.len);
  free(req.data);
  shutdown(s, SD_SEND);

  UINT32 outLen = 0, code = kBridgeFailure;
  char *out = NULL;
  if (ok) ok = recvU32(s, &outLen);
  if (ok) ok = (out = malloc(outLen ? outLen : 1)) != NULL && recvAll(s, out, outLen);
  if (ok) ok = recvU32(s, &code);
  closesocket(s);
  WSACleanup();
  if (!ok) {
    free(out);
    writeText(err, "powershell double: broken bridge answer\r\n");
    return kBridgeFailure;
  }
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), out, outLen);
  free(out);
  return (int)code;
}

int main(void) {
  recordCommandLine();

  wchar_t *exitText = getEnv(L"NORVANE_PS_EXIT");
  if (exitText) {
    wchar_t *output = getEnv(L"NORVANE_PS_OUTPUT");
    if (output) writeWide(GetStdHandle(STD_OUTPUT_HANDLE), output);
    UINT code = parseExitCode(exitText);
    ExitProcess(code);
  }

  wchar_t *port = getEnv(L"NORVANE_PS_BRIDGE");
  if (port && *port) ExitProcess((UINT)runThroughBridge(port));
  return 0;
}
