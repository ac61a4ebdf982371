// File-system operations over Win32. Errors carry the operation, the path and
// the system's reason ("open C:\x\y: Access is denied.").
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace norvane {

// The system's message for a Win32 error code (US English where available),
// trailing line breaks removed.
std::string systemMessage(DWORD code);
// An Error "op path: reason" for the given Win32 error code.
Error fsError(std::string_view op, std::string_view path, DWORD code);

// Creates the folder and every missing parent. An existing folder is success.
[[nodiscard]] Status makeDirs(const std::string& path);
// Plain write: creates or truncates, writes everything, closes. A mode
// without the owner-write bit (0200) sets the read-only attribute.
[[nodiscard]] Status writeFile(const std::string& path, std::string_view data, int mode = 0644);
// Reads the whole file.
[[nodiscard]] Result<std::string> readFile(const std::string& path);
// Appends to an existing file; never creates it.
[[nodiscard]] Status appendToFile(const std::string& path, std::string_view data);
// Deletes a file.
[[nodiscard]] Status removeFile(const std::string& path);
// Deletes a folder with everything in it (read-only files included).
[[nodiscard]] Status removeTree(const std::string& path);
// Deletes an empty folder.
[[nodiscard]] Status removeEmptyDir(const std::string& path);
// Renames, replacing an existing target.
[[nodiscard]] Status renameReplace(const std::string& from, const std::string& to);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

// Full path of the running executable.
[[nodiscard]] Result<std::string> executablePath();
// The Windows system folder (C:\Windows\System32), from GetSystemDirectoryW.
std::string systemDir();
// The user's temporary folder without a trailing backslash.
std::string tempDir();
// An environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);

}  // namespace norvane
