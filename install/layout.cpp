#include "install/layout.h"

#include <windows.h>

#include "base/fs.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane {

std::string installDir() {
  std::string programFiles = getEnv("ProgramFiles").value_or("");
  if (trimSpace(programFiles).empty()) programFiles = "C:\\Program Files";
  return joinPath({programFiles, "Norvane", "Game Launcher"});
}

Status atomicWriteFile(const std::string& path, std::string_view data, int mode) {
  NORVANE_RETURN_IF_ERROR(makeDirs(parentPath(path)));
  const std::string staged = path + ".new";
  NORVANE_RETURN_IF_ERROR(writeFile(staged, data, mode));
  // Usually missing on a first installation; a file that cannot be deleted
  // makes the rename below fail, and that is the error reported.
  (void)removeFile(path);
  return renameReplace(staged, path);
}

Status copyFile(const std::string& source, const std::string& destination) {
  UniqueHandle in(CreateFileW(widen(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) return std::unexpected(fsError("open", source, GetLastError()));
  NORVANE_RETURN_IF_ERROR(makeDirs(parentPath(destination)));
  UniqueHandle out(CreateFileW(widen(destination).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return std::unexpected(fsError("open", destination, GetLastError()));

  Status copied;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buf, sizeof buf, &got, nullptr)) {
      copied = std::unexpected(fsError("read", source, GetLastError()));
      break;
    }
    if (got == 0) break;
    DWORD off = 0;
    while (off < got) {
      DWORD written = 0;
      if (!WriteFile(out.get(), buf + off, got - off, &written, nullptr)) {
        copied = std::unexpected(fsError("write", destination, GetLastError()));
        break;
      }
      off += written;
    }
    if (!copied) break;
  }

  const bool closed = out.close();
  const DWORD closeError = closed ? 0 : GetLastError();
  in.reset();  // the source's close result does not matter
  if (!copied) return copied;
  if (!closed) return std::unexpected(fsError("close", destination, closeError));
  return {};
}

}  // namespace norvane
