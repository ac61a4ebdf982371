#include "cs16/detection.h"

#include <windows.h>

#include <cstdint>
#include <random>
#include <vector>

#include "assets/embedded_assets.h"
#include "base/fs.h"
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

// Creates a new folder "Norvane-detect-<n>" in the temporary folder, drawing
// <n> again while the name is taken. Returns the folder's path.
Result<std::string> createDetectionFolder() {
  std::random_device seed;
  std::mt19937_64 gen((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ GetTickCount64() ^ GetCurrentProcessId());
  std::uniform_int_distribution<uint32_t> draw;
  const std::string temp = tempDir();
  // A name clash is rare; the bound only keeps a broken file system (one that
  // says "exists" for every name) from spinning here for ever.
  for (int attempt = 0;; ++attempt) {
    std::string dir = joinPath({temp, "Norvane-detect-" + std::to_string(draw(gen))});
    if (CreateDirectoryW(widen(dir).c_str(), /*lpSecurityAttributes=*/nullptr)) return dir;
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt >= 1000) return std::unexpected(fsError("mkdir", dir, err));
  }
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
  Result<ProcessOutcome> run = startHidden("powershell.exe", args, OutputMode::Combined, /*wait=*/true);
  if (!run) return fail("detekcia CS 1.6: " + trimSpace(run.error().text()));
  if (!run->hasExitCode || run->exitCode != 0) {
    if (run->hasExitCode && run->exitCode == 2) return std::string();
    return fail("detekcia CS 1.6: " + trimSpace(run->output));
  }

  Result<std::string> content = readFile(outputPath);
  if (!content) return std::string();
  return trimSpace(*content);
}

}  // namespace norvane
