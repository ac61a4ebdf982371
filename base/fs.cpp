#include "base/fs.h"

#include <vector>

#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane {

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    LocalFree(buf);
  } else {
    text = "Win32 error " + std::to_string(code);
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

Error fsError(std::string_view op, std::string_view path, DWORD code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + systemMessage(code));
}

Status makeDirs(const std::string& path) {
  std::string p = cleanPath(path);
  if (isDirectory(p)) return {};
  std::string parent = parentPath(p);
  if (parent != p && parent != "." && !parent.empty() && !isDirectory(parent)) {
    NORVANE_RETURN_IF_ERROR(makeDirs(parent));
  }
  if (!CreateDirectoryW(widen(p).c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(p)) return {};
    return std::unexpected(fsError("mkdir", p, err));
  }
  return {};
}

Status writeFile(const std::string& path, std::string_view data, int mode) {
  std::wstring w = widen(path);
  UniqueHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(fsError("open", path, GetLastError()));
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(h.get(), data.data() + off, chunk, &written, nullptr)) {
      return std::unexpected(fsError("write", path, GetLastError()));
    }
    off += written;
  }
  if (!h.close()) return std::unexpected(fsError("close", path, GetLastError()));
  if ((mode & 0200) == 0) SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  UniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(fsError("open", path, GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) {
      return std::unexpected(fsError("read", path, GetLastError()));
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

Status appendToFile(const std::string& path, std::string_view data) {
  UniqueHandle h(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return std::unexpected(fsError("open", path, GetLastError()));
  DWORD written = 0;
  if (!data.empty() && !WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    return std::unexpected(fsError("write", path, GetLastError()));
  }
  if (!h.close()) return std::unexpected(fsError("close", path, GetLastError()));
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return std::unexpected(fsError("remove", path, GetLastError()));
  return {};
}

Status removeTree(const std::string& path) {
  std::wstring w = widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(fsError("remove", path, GetLastError()));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryW(w.c_str())) return std::unexpected(fsError("remove", path, GetLastError()));
      return {};
    }
    return removeFile(path);
  }
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((w + L"\\*").c_str(), &fd);
  Status first;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      Status s = removeTree(path + "\\" + narrow(name));
      if (!s && first) first = std::move(s);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!RemoveDirectoryW(w.c_str())) {
    if (!first) return first;
    return std::unexpected(fsError("remove", path, GetLastError()));
  }
  return {};
}

Status removeEmptyDir(const std::string& path) {
  if (!RemoveDirectoryW(widen(path).c_str())) return std::unexpected(fsError("remove", path, GetLastError()));
  return {};
}

Status renameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return std::unexpected(Error("rename " + from + " " + to + ": " + systemMessage(GetLastError())));
  }
  return {};
}

bool pathExists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isRegularFile(const std::string& path) {
  DWORD a = GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::string> executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(Error("executable path: " + systemMessage(GetLastError())));
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string systemDir() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring_view(buf, n));
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string p = n ? narrow(std::wstring_view(buf, n)) : std::string(".");
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring w = widen(name);
  SetLastError(0);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  DWORD m = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  buf.resize(m);
  return narrow(buf);
}

}  // namespace norvane
