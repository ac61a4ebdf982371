#include "cs16/payload.h"

#include <windows.h>

#include "assets/embedded_assets.h"
#include "base/fs.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/zip_reader.h"

namespace norvane {

namespace {

constexpr std::string_view kModuleEntry = "Norvane/Tools/Norvane-Config.ps1";
constexpr std::string_view kManifestEntry = "Norvane/Tools/payload-manifest.sha256";
constexpr std::string_view kTempSuffix = ".norvane-new";

// Writes one entry's content into `path` through `reader`, creating the file
// or truncating a leftover one. The handle is closed before returning; a
// failure to close it is not reported.
Status writeEntryTo(const std::string& path, zip::EntryReader& reader) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, /*dwShareMode=*/0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(fsError("open", path, GetLastError()));
  return reader.readTo([&](std::string_view piece) -> Status {
    while (!piece.empty()) {
      DWORD written = 0;
      if (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) {
        return std::unexpected(fsError("write", path, GetLastError()));
      }
      piece.remove_prefix(written);
    }
    return {};
  });
}

// Deletes `path`; a read-only file has its attribute cleared and is deleted
// once more. The result does not matter to the caller: the rename that follows
// reports what is still in the way.
void deleteReplacedFile(const std::string& path) {
  std::wstring w = widen(path);
  if (DeleteFileW(w.c_str())) return;
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return;
  if (SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) DeleteFileW(w.c_str());
}

Status extractEntry(const zip::Archive& archive, const zip::Entry& entry, const std::string& target) {
  NORVANE_RETURN_IF_ERROR(makeDirs(parentPath(target)));
  Result<zip::EntryReader> reader = archive.openEntry(entry);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::string temp = target + std::string(kTempSuffix);
  if (Status written = writeEntryTo(temp, *reader); !written) {
    DeleteFileW(widen(temp).c_str());
    return written;
  }
  deleteReplacedFile(target);
  if (Status moved = renameReplace(temp, target); !moved) {
    // Nothing of a failed entry stays behind in the game folder: the rollback
    // that follows restores the earlier file from its backup and does not
    // know about the temporary file.
    DeleteFileW(widen(temp).c_str());
    return moved;
  }
  return {};
}

}  // namespace

Result<ModuleAndManifest> helperAndManifestFromArchive(std::string_view zipBytes) {
  Result<zip::Archive> archive = zip::Archive::open(zipBytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  ModuleAndManifest out;
  for (const zip::Entry& entry : archive->entries()) {
    std::string name = replaceAll(entry.name, "\\", "/");
    if (name != kModuleEntry && name != kManifestEntry) continue;
    Result<zip::EntryReader> reader = archive->openEntry(entry);
    if (!reader) return std::unexpected(std::move(reader.error()));
    Result<std::string> content = reader->readAll();
    if (!content) return std::unexpected(std::move(content.error()));
    (name == kModuleEntry ? out.module : out.manifest) = std::move(*content);
  }
  if (out.module.empty() || out.manifest.empty()) {
    return fail("v Setup-e chýba konfiguračný modul alebo payload manifest");
  }
  return out;
}

Status extractArchive(std::string_view zipBytes, const std::string& gameFolder) {
  Result<zip::Archive> archive = zip::Archive::open(zipBytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  const std::string folder = cleanPath(gameFolder);
  const std::string prefix = folder + "\\";
  for (const zip::Entry& entry : archive->entries()) {
    std::string relative = cleanPath(replaceAll(entry.name, "/", "\\"));
    if (relative == "." || relative.starts_with("..") || isAbsolutePath(relative)) {
      return fail("neplatná cesta v payload ZIP: " + quoted(entry.name));
    }
    std::string target = joinPath({gameFolder, relative});
    bool directory = zip::isDirectory(entry);
    std::string checked = directory ? target + "\\" : target;
    // Only a folder entry may name the game folder itself: a file there would
    // put its temporary file beside the folder, outside it.
    if (!checked.starts_with(prefix) && !(directory && target == folder)) {
      return fail("payload cesta opúšťa cieľový priečinok: " + quoted(entry.name));
    }
    if (directory) {
      NORVANE_RETURN_IF_ERROR(makeDirs(target));
      continue;
    }
    NORVANE_RETURN_IF_ERROR(extractEntry(*archive, entry, target));
  }
  return {};
}

Result<ModuleAndManifest> helperAndManifestFromPayload() {
  return helperAndManifestFromArchive(assets::payloadArchive());
}

Status extractPayload(const std::string& gameFolder) { return extractArchive(assets::payloadArchive(), gameFolder); }

namespace {

// The real path of an open handle ("\\?\C:\..." with the prefix removed), or
// empty when Windows cannot tell.
std::string finalPathOf(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      std::string path = narrow(buffer);
      if (path.starts_with("\\\\?\\UNC\\")) return path.replace(0, 8, "\\\\");
      if (path.starts_with("\\\\?\\")) return path.erase(0, 4);
      return path;
    }
    buffer.assign(n + 1, L'\0');
  }
  return {};
}

std::string realFolder(const std::string& folder) {
  UniqueHandle handle(CreateFileW(widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() ? finalPathOf(handle.get()) : std::string();
}

void deleteLeftover(const std::string& path, const std::string& realGame) {
  UniqueHandle file(CreateFileW(widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return;
  const std::string prefix = realGame + "\\";
  std::string real = finalPathOf(file.get());
  if (real.size() <= prefix.size() || !equalFold(std::string_view(real).substr(0, prefix.size()), prefix)) return;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

}  // namespace

void removeUnpackLeftoversOf(std::string_view zipBytes, const std::string& gameFolder) {
  Result<zip::Archive> archive = zip::Archive::open(zipBytes);
  if (!archive) return;
  const std::string realGame = realFolder(gameFolder);
  if (realGame.empty()) return;
  for (const zip::Entry& entry : archive->entries()) {
    if (zip::isDirectory(entry)) continue;
    std::string relative = cleanPath(replaceAll(entry.name, "/", "\\"));
    if (relative == "." || relative.starts_with("..") || isAbsolutePath(relative)) continue;
    deleteLeftover(joinPath({gameFolder, relative}) + std::string(kTempSuffix), realGame);
  }
}

void removeUnpackLeftovers(const std::string& gameFolder) {
  removeUnpackLeftoversOf(assets::payloadArchive(), gameFolder);
}

}  // namespace norvane
