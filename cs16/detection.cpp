#include "cs16/detection.h"

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <cwctype>
#include <memory>
#include <random>
#include <vector>

#include "assets/embedded_assets.h"
#include "base/fs.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/script_runner.h"

namespace norvane {
namespace {

// Removes the detection folder with everything in it when it goes out of
// scope; a failure to remove it is of no interest to anyone.
class FolderRemover {
 public:
  explicit FolderRemover(std::string path) : path_(std::move(path)) {}
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;
  ~FolderRemover() { (void)removeTree(path_); }

 private:
  std::string path_;
};

// Administrators and SYSTEM may change the detection folder and what is in
// it; users may only read it. The setup runs the script from there with
// administrator rights, so no one else may swap the script.
constexpr wchar_t kDetectionFolderAccess[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// Frees a security descriptor made by ConvertStringSecurityDescriptorToSecurityDescriptorW.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// Creates a new folder "Norvane-detect-<n>" in the temporary folder, drawing
// <n> again while the name is taken. Returns the folder's path.
Result<std::string> createDetectionFolder() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDetectionFolderAccess, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return std::unexpected(Error("detection folder access: " + systemMessage(GetLastError())));
  }
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, /*bInheritHandle=*/FALSE};
  std::random_device seed;
  std::mt19937_64 gen((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ GetTickCount64() ^ GetCurrentProcessId());
  std::uniform_int_distribution<uint32_t> draw;
  const std::string temp = tempDir();
  // A name clash is rare; the bound only keeps a broken file system (one that
  // says "exists" for every name) from spinning here for ever.
  for (int attempt = 0;; ++attempt) {
    std::string dir = joinPath({temp, "Norvane-detect-" + std::to_string(draw(gen))});
    if (CreateDirectoryW(widen(dir).c_str(), &security)) return dir;
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt >= 1000) return std::unexpected(fsError("mkdir", dir, err));
  }
}

// The drive letter of a path such as D:\x or \\?\D:\x; 0 for any other path.
wchar_t driveLetter(const std::wstring& path) {
  std::wstring p = path;
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) p = p.substr(4);
  if (p.size() >= 2 && p[1] == L':' && iswalpha(p[0])) return p[0];
  return 0;
}

bool onNetworkDrive(const std::wstring& path) {
  if (wchar_t letter = driveLetter(path)) {
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    return GetDriveTypeW(root) == DRIVE_REMOTE;
  }
  // Any other path that starts with two separators is a network share
  // (\\server\share, \\?\UNC\server\share) or a device path.
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

// A game folder on a network share or a mapped network drive is not taken:
// files there are not the local administrator's to vouch for. Checked on the
// path as written and, when the folder can be opened, on where it really is.
bool isLocalFolder(const std::string& path) {
  const std::wstring wide = widen(path);
  if (onNetworkDrive(wide)) return false;
  UniqueHandle folder(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) return true;  // the integration stage tests it again
  std::wstring real(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(folder.get(), real.data(), static_cast<DWORD>(real.size()), VOLUME_NAME_DOS);
  if (n >= real.size()) {
    real.resize(n + 1);
    n = GetFinalPathNameByHandleW(folder.get(), real.data(), static_cast<DWORD>(real.size()), VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= real.size()) return true;
  real.resize(n);
  if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) return false;
  return !onNetworkDrive(real);
}

}  // namespace

Result<std::string> detectCS16() {
  Result<std::string> dir = createDetectionFolder();
  if (!dir) return std::unexpected(std::move(dir.error()));
  FolderRemover remover(*dir);

  const std::string scriptPath = joinPath({*dir, "Detect-CS16.ps1"});
  const std::string outputPath = joinPath({*dir, "cs16-path.txt"});
  NORVANE_RETURN_IF_ERROR(writeFile(scriptPath, assets::detectionScript(), 0644));

  std::vector<std::string> args = powerShellPrefix();
  args.insert(args.end(), {"-File", scriptPath, "-OutputFile", outputPath});
  Result<ProcessOutcome> run = startHidden(windowsPowerShell(), args, OutputMode::Combined, /*wait=*/true);
  if (!run) return fail("detekcia CS 1.6: " + trimSpace(run.error().text()));
  if (!run->hasExitCode || run->exitCode != 0) {
    if (run->hasExitCode && run->exitCode == 2) return std::string();
    return fail("detekcia CS 1.6: " + trimSpace(run->output));
  }

  Result<std::string> content = readFile(outputPath);
  if (!content) return std::string();
  std::string found = trimSpace(*content);
  if (!found.empty() && !isLocalFolder(found)) return std::string();
  return found;
}

}  // namespace norvane
