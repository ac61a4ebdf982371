#include "base/confined_folder.h"

#include <winternl.h>

#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane {

namespace {

// NTSTATUS values used here; <ntstatus.h> clashes with <windows.h>.
constexpr NTSTATUS kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kObjectPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);

// FileRenameInformation with a root folder; the header's FILE_RENAME_INFORMATION
// has a one-character name, this one room for any name.
struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
  WCHAR fileName[MAX_PATH];
};
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

constexpr ULONG kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Every open below the folder: synchronous, and a link is opened as itself
// where the system honours that (Windows does; Wine opens the target, which
// the real-path check then refuses).
constexpr ULONG kStepOptions = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;

struct Opened {
  NTSTATUS status = 0;
  UniqueHandle handle;
  bool ok() const { return status >= 0 && handle.valid(); }
};

// Opens or creates `name` (one element) inside the folder `parent`.
Opened openIn(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  Opened out;
  out.status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, /*AllocationSize=*/nullptr,
                            FILE_ATTRIBUTE_NORMAL, share, disposition, options | kStepOptions, /*EaBuffer=*/nullptr,
                            /*EaLength=*/0);
  if (out.status >= 0) out.handle.reset(h);
  return out;
}

DWORD dosError(NTSTATUS status) { return RtlNtStatusToDosError(status); }

// The handle's real path without the \\?\ prefix (\\?\UNC\h\s becomes \\h\s);
// empty when the system cannot tell.
std::wstring finalPathOf(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + buf.substr(7);
  if (buf.rfind(L"\\\\?\\", 0) == 0) return buf.substr(4);
  return buf;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              /*bIgnoreCase=*/TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> elements(std::string_view relative) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) out.push_back(widen(relative.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "\\" + std::string(b);
}

// A relative path that cleaning leaves as it is and that names something
// below the folder, not the folder itself nor anything above it.
bool isBelow(std::string_view relative) {
  if (relative.empty() || relative[0] == '\\' || isAbsolutePath(relative) || cleanPath(relative) != relative) {
    return false;
  }
  for (const std::wstring& e : elements(relative)) {
    if (e == L"." || e == L"..") return false;
  }
  return true;
}

// Deletes what the handle (opened with DELETE access) names, clearing its
// read-only attribute first. The deletion takes effect when the handle closes.
Status deleteByHandle(HANDLE h, DWORD attributes, const std::string& shown) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // zero times stay unchanged
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
      return std::unexpected(fsError("remove", shown, GetLastError()));
    }
  }
  FILE_DISPOSITION_INFO disposition{/*DeleteFile=*/TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return std::unexpected(fsError("remove", shown, GetLastError()));
  }
  return {};
}

}  // namespace

Error leavesFolderError(std::string_view name) {
  return Error("payload cesta opúšťa cieľový priečinok: " + quoted(name));
}

Result<ConfinedFolder> ConfinedFolder::open(const std::string& path, Top top) {
  ConfinedFolder f;
  f.path_ = cleanPath(path);
  std::wstring wide = widen(f.path_);
  if (top == Top::MustNotBeLink) {
    // The folder's own entry, not what it points to. Windows shows a
    // junction or symbolic link in the attributes and the tag of a handle
    // opened on the link itself; Wine in the attributes of the path.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return std::unexpected(leavesFolderError(path));
    }
    UniqueHandle itself(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (itself.valid() && GetFileInformationByHandleEx(itself.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return std::unexpected(leavesFolderError(path));
    }
  }
  f.root_.reset(CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            kShareReadWrite, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f.root_.valid()) return std::unexpected(fsError("open", f.path_, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.root_.get(), &info)) return std::unexpected(fsError("open", f.path_, GetLastError()));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(fsError("open", f.path_, ERROR_DIRECTORY));
  }
  std::wstring real = finalPathOf(f.root_.get());
  if (real.empty()) return std::unexpected(fsError("open", f.path_, GetLastError()));
  while (real.size() > 3 && real.back() == L'\\') real.pop_back();
  f.real_ = narrow(real);
  return f;
}

std::string ConfinedFolder::shownPath(std::string_view relative) const { return joinPath({path_, relative}); }

std::wstring ConfinedFolder::realPathOf(std::string_view relative) const {
  std::wstring base = widen(real_);
  if (relative.empty()) return base;
  if (base.empty() || base.back() != L'\\') base += L'\\';
  return base + widen(relative);
}

namespace {

// What a step below the folder must be: not a reparse point, and really at
// `expected`. Returns the attributes, or the refusal.
Result<DWORD> checkStep(HANDLE h, const std::wstring& expected, std::string_view name) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(leavesFolderError(name));
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(leavesFolderError(name));
  std::wstring real = finalPathOf(h);
  if (real.empty() || !samePath(real, expected)) return std::unexpected(leavesFolderError(name));
  return tag.FileAttributes;
}

// The refusal when what stands at `element` is a link or not where it
// belongs, looked at without asking for more than its attributes.
std::optional<Error> refusalAt(HANDLE parent, const std::wstring& element, const std::wstring& expected,
                               std::string_view name) {
  Opened probe = openIn(parent, element, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (!probe.ok()) return std::nullopt;
  if (auto checked = checkStep(probe.handle.get(), expected, name); !checked) return std::move(checked.error());
  return std::nullopt;
}

// After a failed open of `element`: the refusal when a link stands there (a
// link to a file where a folder belongs, say), else `failure`.
Error explainFailure(HANDLE parent, const std::wstring& element, const std::wstring& expected, std::string_view name,
                     Error failure) {
  if (std::optional<Error> refusal = refusalAt(parent, element, expected, name)) return std::move(*refusal);
  return failure;
}

}  // namespace

Result<HANDLE> ConfinedFolder::folder(std::string_view relative, bool create, std::string_view name) {
  if (relative.empty()) return root_.get();
  if (!isBelow(relative)) return std::unexpected(leavesFolderError(name));
  if (auto found = folders_.find(relative); found != folders_.end()) return found->second.get();

  // Start from the deepest folder already held.
  std::vector<std::wstring> parts = elements(relative);
  HANDLE parent = root_.get();
  std::string done;
  size_t i = 0;
  for (size_t n = parts.size(); n > 0; --n) {
    std::string prefix;
    for (size_t k = 0; k < n; ++k) prefix = joined(prefix, narrow(parts[k]));
    if (auto held = folders_.find(prefix); held != folders_.end()) {
      parent = held->second.get();
      done = prefix;
      i = n;
      break;
    }
  }
  for (; i < parts.size(); ++i) {
    done = joined(done, narrow(parts[i]));
    const std::wstring expected = realPathOf(done);
    Opened step = openIn(parent, parts[i], FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                         kShareReadWrite, create ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!step.ok()) {
      return std::unexpected(explainFailure(parent, parts[i], expected, name,
                                            fsError(create ? "mkdir" : "open", shownPath(done), dosError(step.status))));
    }
    if (auto checked = checkStep(step.handle.get(), expected, name); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    parent = step.handle.get();
    folders_.emplace(done, std::move(step.handle));
  }
  return parent;
}

Status ConfinedFolder::makeFolders(std::string_view relative, std::string_view name) {
  Result<HANDLE> held = folder(relative, /*create=*/true, name);
  if (!held) return std::unexpected(std::move(held.error()));
  return {};
}

Status ConfinedFolder::replaceFile(std::string_view relative, std::string_view tempSuffix, std::string_view name,
                                   const std::function<Status(HANDLE, const std::string&)>& fill) {
  if (!isBelow(relative)) return std::unexpected(leavesFolderError(name));
  const std::string parentRel = relative.find('\\') == std::string_view::npos
                                    ? std::string()
                                    : std::string(relative.substr(0, relative.rfind('\\')));
  Result<HANDLE> parent = folder(parentRel, /*create=*/false, name);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const std::wstring element = widen(relative.substr(parentRel.empty() ? 0 : parentRel.size() + 1));
  const std::wstring tempElement = element + widen(tempSuffix);
  const std::string target = shownPath(relative);
  const std::string temp = target + std::string(tempSuffix);
  const std::wstring targetReal = realPathOf(relative);
  const std::wstring tempReal = targetReal + widen(tempSuffix);

  // The file being replaced: checked now and held (others may not rename it
  // meanwhile). Held open elsewhere without delete sharing, it can only be
  // looked at; the rename below then reports it.
  bool mayDelete = true;
  Opened old = openIn(*parent, element, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareReadWrite,
                      FILE_OPEN, 0);
  if (old.status == kSharingViolation) {
    mayDelete = false;
    old = openIn(*parent, element, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  }
  DWORD oldAttributes = 0;
  if (old.ok()) {
    Result<DWORD> checked = checkStep(old.handle.get(), targetReal, name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    oldAttributes = *checked;
  } else if (old.status != kObjectNameNotFound && old.status != kObjectPathNotFound) {
    if (std::optional<Error> refusal = refusalAt(*parent, element, targetReal, name)) {
      return std::unexpected(std::move(*refusal));
    }
  }

  // The temporary file is always a new file. A leftover of an earlier run is
  // deleted first, by handle and after the same check: it may be a link.
  const ACCESS_MASK tempAccess = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
  const ULONG tempOptions = FILE_NON_DIRECTORY_FILE;
  Opened tempFile = openIn(*parent, tempElement, tempAccess, /*share=*/0, FILE_CREATE, tempOptions);
  if (tempFile.status == kObjectNameCollision) {
    Opened leftover = openIn(*parent, tempElement, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             kShareReadWrite, FILE_OPEN, 0);
    if (!leftover.ok()) {
      return std::unexpected(explainFailure(*parent, tempElement, tempReal, name,
                                            fsError("open", temp, dosError(leftover.status))));
    }
    Result<DWORD> checked = checkStep(leftover.handle.get(), tempReal, name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    NORVANE_RETURN_IF_ERROR(deleteByHandle(leftover.handle.get(), *checked, temp));
    leftover.handle.reset();
    tempFile = openIn(*parent, tempElement, tempAccess, /*share=*/0, FILE_CREATE, tempOptions);
  }
  if (!tempFile.ok()) return std::unexpected(fsError("open", temp, dosError(tempFile.status)));

  auto dropTemp = [&] {
    FILE_DISPOSITION_INFO disposition{/*DeleteFile=*/TRUE};
    SetFileInformationByHandle(tempFile.handle.get(), FileDispositionInfo, &disposition, sizeof disposition);
    tempFile.handle.reset();
  };
  if (Result<DWORD> checked = checkStep(tempFile.handle.get(), tempReal, name); !checked) {
    dropTemp();
    return std::unexpected(std::move(checked.error()));
  }
  if (Status written = fill(tempFile.handle.get(), temp); !written) {
    dropTemp();
    return written;
  }

  // A failed delete does not matter here: the rename reports what is still
  // in the way.
  if (old.ok() && mayDelete && !(oldAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    (void)deleteByHandle(old.handle.get(), oldAttributes, target);
  }
  old.handle.reset();

  RenameInformation rename{};
  rename.replaceIfExists = TRUE;
  rename.rootDirectory = *parent;
  if (element.size() >= MAX_PATH) {
    dropTemp();
    return std::unexpected(Error("rename " + temp + " " + target + ": " + systemMessage(ERROR_FILENAME_EXCED_RANGE)));
  }
  rename.fileNameLength = static_cast<ULONG>(element.size() * sizeof(wchar_t));
  element.copy(rename.fileName, element.size());
  IO_STATUS_BLOCK io{};
  NTSTATUS renamed = NtSetInformationFile(tempFile.handle.get(), &io, &rename, sizeof rename, kFileRenameInformation);
  if (renamed < 0) {
    // Nothing of a failed entry stays behind: the rollback that follows
    // restores the earlier file from its backup and does not know about the
    // temporary file.
    dropTemp();
    return std::unexpected(Error("rename " + temp + " " + target + ": " + systemMessage(dosError(renamed))));
  }
  return {};
}

Status ConfinedFolder::removeFileIf(std::string_view relative, std::string_view name,
                                    const std::function<bool(const std::string&)>& wanted) {
  if (!isBelow(relative)) return std::unexpected(leavesFolderError(name));
  const size_t slash = relative.rfind('\\');
  const std::string parentRel = slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
  Result<HANDLE> parent = folder(parentRel, /*create=*/false, name);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const std::wstring element = widen(relative.substr(parentRel.empty() ? 0 : parentRel.size() + 1));
  const std::string shown = shownPath(relative);
  const std::wstring expected = realPathOf(relative);

  Opened file = openIn(*parent, element, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE);
  if (!file.ok()) {
    return std::unexpected(explainFailure(*parent, element, expected, name, fsError("remove", shown, dosError(file.status))));
  }
  Result<DWORD> checked = checkStep(file.handle.get(), expected, name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (wanted) {
    std::string content;
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.handle.get(), buffer, sizeof buffer, &got, nullptr)) {
        return std::unexpected(fsError("read", shown, GetLastError()));
      }
      if (got == 0) break;
      content.append(buffer, got);
    }
    if (!wanted(content)) return {};
  }
  return deleteByHandle(file.handle.get(), *checked, shown);
}

Status ConfinedFolder::removeFile(std::string_view relative, std::string_view name) {
  return removeFileIf(relative, name, nullptr);
}

namespace {

struct Doomed {
  UniqueHandle handle;
  DWORD attributes;
  std::string shown;
};

constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE;

// Opens and checks everything inside the folder `dir` (real path `real`,
// `relative` below the confined folder), appending it to `out` children
// first. Stops at the first refusal, which quotes the relative path of what
// is refused, or the first failure.
Status collectTree(HANDLE dir, const std::wstring& real, const std::string& shown, const std::string& relative,
                   std::vector<Doomed>& out) {
  std::vector<unsigned char> buffer(64 * 1024);
  bool first = true;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size()))) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) return {};
      return std::unexpected(fsError("list", shown, code));
    }
    first = false;
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      std::wstring element(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (element != L"." && element != L"..") {
        const std::wstring childReal = real + L"\\" + element;
        const std::string childShown = shown + "\\" + narrow(element);
        const std::string name = relative + "\\" + narrow(element);
        if (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::unexpected(leavesFolderError(name));
        const bool listed = entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        Opened child = openIn(dir, element, kRemoveAccess | (listed ? kListAccess : 0), kShareReadWrite, FILE_OPEN,
                              listed ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        if (!child.ok()) {
          return std::unexpected(
              explainFailure(dir, element, childReal, name, fsError("remove", childShown, dosError(child.status))));
        }
        Result<DWORD> checked = checkStep(child.handle.get(), childReal, name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (*checked & FILE_ATTRIBUTE_DIRECTORY) {
          NORVANE_RETURN_IF_ERROR(collectTree(child.handle.get(), childReal, childShown, name, out));
        }
        out.push_back({std::move(child.handle), *checked, childShown});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

Status ConfinedFolder::removeTree(std::string_view relative, std::string_view name) {
  if (!isBelow(relative)) return std::unexpected(leavesFolderError(name));
  // Our own held handles inside the tree would keep its folders from going.
  for (auto it = folders_.begin(); it != folders_.end();) {
    const std::string& key = it->first;
    bool inside = key.size() >= relative.size() && equalFold(std::string_view(key).substr(0, relative.size()), relative) &&
                  (key.size() == relative.size() || key[relative.size()] == '\\');
    it = inside ? folders_.erase(it) : std::next(it);
  }
  const size_t slash = relative.rfind('\\');
  const std::string parentRel = slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
  Result<HANDLE> parent = folder(parentRel, /*create=*/false, name);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const std::wstring element = widen(relative.substr(parentRel.empty() ? 0 : parentRel.size() + 1));
  const std::string shown = shownPath(relative);
  const std::wstring expected = realPathOf(relative);

  Opened top = openIn(*parent, element, kRemoveAccess | kListAccess, kShareReadWrite, FILE_OPEN, 0);
  if (!top.ok()) {
    return std::unexpected(explainFailure(*parent, element, expected, name, fsError("remove", shown, dosError(top.status))));
  }
  Result<DWORD> checked = checkStep(top.handle.get(), expected, name);
  if (!checked) return std::unexpected(std::move(checked.error()));

  std::vector<Doomed> doomed;
  if (*checked & FILE_ATTRIBUTE_DIRECTORY) {
    NORVANE_RETURN_IF_ERROR(collectTree(top.handle.get(), expected, shown, std::string(relative), doomed));
  }
  doomed.push_back({std::move(top.handle), *checked, shown});

  // Children come before their folder, and each goes when its handle closes,
  // so every folder is empty by the time its own turn comes.
  Status first;
  for (Doomed& d : doomed) {
    Status s = deleteByHandle(d.handle.get(), d.attributes, d.shown);
    d.handle.reset();
    if (!s && first) first = std::move(s);
  }
  return first;
}

}  // namespace norvane
