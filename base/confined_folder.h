// Elevated file work below a folder whose insides anyone may have changed:
// the game folder lies in a Steam library, which Steam makes writable for
// every local user, who can put a junction or symbolic link anywhere in it.
//
// The folder is resolved once, when it is opened, to its real location (links
// above it, such as a library moved to another drive, are followed there and
// keep working), and it stays open without delete sharing as long as the
// object lives. Everything below it is reached step by step by handle, each
// step opened relative to the folder above it, and no step is ever taken
// through a link: a reparse point (junction, symbolic link, mount point) at
// any step, or a file or folder whose real path is not the one it should have
// inside the folder, stops the operation with the refusal
// "payload cesta opúšťa cieľový priečinok: %q". Nothing outside the folder is
// written, changed or deleted.
//
// Relative paths are cleaned, backslash-separated and stay below the folder
// ("cstrike\resource"); `name` is what a refusal quotes (the payload entry's
// stored name, or the relative path).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/handle.h"

namespace norvane {

// "payload cesta opúšťa cieľový priečinok: " followed by `name` in quotes.
Error leavesFolderError(std::string_view name);

class ConfinedFolder {
 public:
  enum class Top {
    MayBeLink,      // the folder itself may be a link; it is resolved here, once
    MustNotBeLink,  // a folder that is itself a link is refused (links above it still work)
  };

  // Opens the folder and holds it. Errors: the file system's ("open PATH:
  // reason"), or the refusal quoting `path` when Top::MustNotBeLink finds a link.
  [[nodiscard]] static Result<ConfinedFolder> open(const std::string& path, Top top = Top::MayBeLink);

  ConfinedFolder(ConfinedFolder&&) = default;
  ConfinedFolder& operator=(ConfinedFolder&&) = default;

  // The folder as given, cleaned; error messages name paths below it.
  const std::string& path() const { return path_; }
  // Where it really is, without the \\?\ prefix (a network share as \\host\share\...).
  const std::string& realPath() const { return real_; }

  // Creates the folder `relative` and its missing parents (an existing folder
  // is fine). Errors: the refusal, or "mkdir PATH: reason" for the first
  // folder that could not be made.
  [[nodiscard]] Status makeFolders(std::string_view relative, std::string_view name);

  // Replaces the file `relative`. The old file is opened and checked first;
  // then the temporary file `relative` + `tempSuffix` is created new (a
  // leftover of that name is checked and deleted first, never opened for
  // writing), `fill` writes the content into it, the old file is deleted by
  // handle (read-only or not), and the temporary file is renamed to `relative`
  // by handle. Leaves on failure: no temporary file; the old file unchanged,
  // or gone when only the rename failed ("rename TEMP PATH: reason").
  // The folders above must exist (makeFolders).
  [[nodiscard]] Status replaceFile(std::string_view relative, std::string_view tempSuffix, std::string_view name,
                                   const std::function<Status(HANDLE file, const std::string& path)>& fill);

  // Deletes the file `relative` (read-only or not) when `wanted`, given its
  // whole content, says so; reads and deletes through one handle.
  [[nodiscard]] Status removeFileIf(std::string_view relative, std::string_view name,
                                    const std::function<bool(const std::string&)>& wanted);
  // Deletes the file `relative`.
  [[nodiscard]] Status removeFile(std::string_view relative, std::string_view name);

  // Deletes `relative` with everything in it. Every file and folder in the
  // tree is opened and checked before the first is deleted: with a link
  // anywhere in it, nothing is deleted and the refusal comes back (quoting
  // `name` for `relative` itself, else the relative path of the link).
  // Deletion failures do not stop the others; the first is returned.
  [[nodiscard]] Status removeTree(std::string_view relative, std::string_view name);

 private:
  ConfinedFolder() = default;

  // The held handle of the folder `relative` ("" is the folder itself),
  // opened or created step by step; cached for the object's life.
  Result<HANDLE> folder(std::string_view relative, bool create, std::string_view name);
  // The full path below path() and the expected real path of `relative`.
  std::string shownPath(std::string_view relative) const;
  std::wstring realPathOf(std::string_view relative) const;

  std::string path_;
  std::string real_;
  UniqueHandle root_;
  std::map<std::string, UniqueHandle, std::less<>> folders_;
};

}  // namespace norvane
