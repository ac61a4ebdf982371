#include "cs16/payload.h"

#include <windows.h>

#include "assets/embedded_assets.h"
#include "base/confined_folder.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/zip_reader.h"

namespace norvane {

namespace {

constexpr std::string_view kModuleEntry = "Norvane/Tools/Norvane-Config.ps1";
constexpr std::string_view kManifestEntry = "Norvane/Tools/payload-manifest.sha256";
constexpr std::string_view kTempSuffix = ".norvane-new";

// Writes one entry's content through `reader` into the open file `file`.
Status writeEntryTo(HANDLE file, const std::string& path, zip::EntryReader& reader) {
  return reader.readTo([&](std::string_view piece) -> Status {
    while (!piece.empty()) {
      DWORD written = 0;
      if (!WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) {
        return std::unexpected(fsError("write", path, GetLastError()));
      }
      piece.remove_prefix(written);
    }
    return {};
  });
}

// One file entry, below the held game folder: its folders, then the file
// through a new temporary file. `relative` is the cleaned relative name.
Status extractEntry(const zip::Archive& archive, const zip::Entry& entry, const std::string& relative,
                    ConfinedFolder& game) {
  const size_t slash = relative.rfind('\\');
  if (slash != std::string::npos) NORVANE_RETURN_IF_ERROR(game.makeFolders(relative.substr(0, slash), entry.name));
  Result<zip::EntryReader> reader = archive.openEntry(entry);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return game.replaceFile(relative, kTempSuffix, entry.name, [&](HANDLE file, const std::string& path) {
    return writeEntryTo(file, path, *reader);
  });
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

Status extractArchive(std::string_view zipBytes, ConfinedFolder& game) {
  Result<zip::Archive> archive = zip::Archive::open(zipBytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  const std::string& folder = game.path();
  const std::string prefix = folder + "\\";
  for (const zip::Entry& entry : archive->entries()) {
    std::string relative = cleanPath(replaceAll(entry.name, "/", "\\"));
    if (relative == "." || relative.starts_with("..") || isAbsolutePath(relative)) {
      return fail("neplatná cesta v payload ZIP: " + quoted(entry.name));
    }
    std::string target = joinPath({folder, relative});
    bool directory = zip::isDirectory(entry);
    std::string checked = directory ? target + "\\" : target;
    // Only a folder entry may name the game folder itself: a file there would
    // put its temporary file beside the folder, outside it.
    if (!checked.starts_with(prefix) && !(directory && target == folder)) {
      return fail("payload cesta opúšťa cieľový priečinok: " + quoted(entry.name));
    }
    // What the text says stays inside is then walked step by step on the
    // disk, where no link below the game folder is followed.
    std::string below = target == folder ? std::string() : target.substr(prefix.size());
    if (directory) {
      if (!below.empty()) NORVANE_RETURN_IF_ERROR(game.makeFolders(below, entry.name));
      continue;
    }
    NORVANE_RETURN_IF_ERROR(extractEntry(*archive, entry, below, game));
  }
  return {};
}

Status extractArchive(std::string_view zipBytes, const std::string& gameFolder) {
  Result<ConfinedFolder> game = ConfinedFolder::open(gameFolder);
  if (!game) return std::unexpected(std::move(game.error()));
  return extractArchive(zipBytes, *game);
}

Result<ModuleAndManifest> helperAndManifestFromPayload() {
  return helperAndManifestFromArchive(assets::payloadArchive());
}

Status extractPayload(const std::string& gameFolder) { return extractArchive(assets::payloadArchive(), gameFolder); }

Status extractPayload(ConfinedFolder& game) { return extractArchive(assets::payloadArchive(), game); }

void removeUnpackLeftoversOf(std::string_view zipBytes, ConfinedFolder& game) {
  Result<zip::Archive> archive = zip::Archive::open(zipBytes);
  if (!archive) return;
  for (const zip::Entry& entry : archive->entries()) {
    if (zip::isDirectory(entry)) continue;
    std::string relative = cleanPath(replaceAll(entry.name, "/", "\\"));
    if (relative == "." || relative.starts_with("..") || isAbsolutePath(relative)) continue;
    // Missing (the usual case) or refused: either way nothing to do here.
    (void)game.removeFile(relative + std::string(kTempSuffix), entry.name + std::string(kTempSuffix));
  }
}

void removeUnpackLeftovers(ConfinedFolder& game) { removeUnpackLeftoversOf(assets::payloadArchive(), game); }

}  // namespace norvane
