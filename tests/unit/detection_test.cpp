// detectCS16 against a powershell.exe double in the system folder's place,
// with the temporary folder pointed at a scratch folder so leftovers can be
// seen.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>

#include <optional>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "cs16/detection.h"
#include "cs16/script_runner.h"
#include "process_test_support.h"

namespace norvane {
namespace {

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

const char* const kDoubleVars[] = {"NORVANE_DETECT_PS_LOG",    "NORVANE_DETECT_PS_COPY", "NORVANE_DETECT_PS_WRITE",
                                   "NORVANE_DETECT_PS_OUTPUT", "NORVANE_DETECT_PS_EXIT", "NORVANE_DETECT_PS_ACCESS"};

// A drive letter that Wine's mount manager reports as a network drive
// (DRIVE_REMOTE), standing for a folder of this machine, for as long as the
// object lives. The mount manager's interface is Wine's own; on Windows the
// object does nothing and active() is false.
class ScopedNetworkDrive {
 public:
  explicit ScopedNetworkDrive(const std::string& folder) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return;
    char* target = unixName(widen(folder).c_str());
    if (!target) return;
    DWORD used = GetLogicalDrives();
    for (wchar_t c = L'Y'; c >= L'M' && !letter_; --c) {
      if (!(used & (1u << (c - L'A')))) letter_ = c;
    }
    if (letter_ && define(DRIVE_REMOTE, target)) {
      const wchar_t root[] = {letter_, L':', L'\\', L'\0'};
      active_ = GetDriveTypeW(root) == DRIVE_REMOTE;
    }
    HeapFree(GetProcessHeap(), 0, target);
  }
  ~ScopedNetworkDrive() {
    if (letter_) define(DRIVE_NO_ROOT_DIR, nullptr);
  }
  ScopedNetworkDrive(const ScopedNetworkDrive&) = delete;
  ScopedNetworkDrive& operator=(const ScopedNetworkDrive&) = delete;

  bool active() const { return active_; }
  std::string root() const { return narrow(std::wstring{letter_, L':'}); }

 private:
  // Wine's IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE and its request, as Wine 8 has them.
  static constexpr DWORD kDefineUnixDrive = CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
  struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDev;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
  };

  // Defines (with a mount point) or removes (without) the drive.
  bool define(ULONG type, const char* mountPoint) {
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    std::string request(sizeof(UnixDrive), '\0');
    if (mountPoint) request.append(mountPoint).push_back('\0');
    auto* drive = reinterpret_cast<UnixDrive*>(request.data());
    drive->size = static_cast<ULONG>(request.size());
    drive->type = type;
    drive->letter = static_cast<WCHAR>(towlower(letter_));
    drive->mountPointOffset = mountPoint ? static_cast<USHORT>(sizeof(UnixDrive)) : 0;
    DWORD got = 0;
    BOOL ok = DeviceIoControl(manager, kDefineUnixDrive, request.data(), static_cast<DWORD>(request.size()), nullptr, 0,
                              &got, nullptr);
    CloseHandle(manager);
    return ok != FALSE;
  }

  wchar_t letter_ = 0;
  bool active_ = false;
};

class DetectCS16Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TMP", "TEMP"}) saved_.push_back({name, getEnv(name)});
    scratch_ = joinPath({tempDir(), "norvane-detection-test-" + std::to_string(GetCurrentProcessId())});
    (void)removeTree(scratch_);
    temp_ = joinPath({scratch_, "tmp"});
    ASSERT_TRUE(makeDirs(temp_));
    powerShell_.emplace(testing::kPowerShell, "detect_ps");
    ASSERT_TRUE(powerShell_->ready());
    setEnv("TMP", temp_);
    setEnv("TEMP", temp_);
    clearDouble();
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) setEnv(name, value);
    clearDouble();
    powerShell_.reset();
    (void)removeTree(scratch_);
  }

  static void clearDouble() {
    for (const char* name : kDoubleVars) setEnv(name, std::nullopt);
  }

  // Entries of the scratch temporary folder whose names begin with "Norvane-detect-".
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(widen(temp_ + "\\Norvane-detect-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return found;
    do found.push_back(narrow(fd.cFileName));
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return found;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<testing::ScopedSystemProgram> powerShell_;
  std::string scratch_, temp_;
};

TEST_F(DetectCS16Test, RunsTheEmbeddedScriptFromAFreshDetectionFolder) {
  const std::string log = joinPath({scratch_, "args.txt"});
  const std::string copy = joinPath({scratch_, "script-copy.ps1"});
  setEnv("NORVANE_DETECT_PS_LOG", log);
  setEnv("NORVANE_DETECT_PS_COPY", copy);
  setEnv("NORVANE_DETECT_PS_EXIT", "2");

  Result<std::string> r = detectCS16();
  ASSERT_TRUE(r) << r.error().text();

  Result<std::string> args = readFile(log);
  ASSERT_TRUE(args) << args.error().text();
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = args->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(args->substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 10u) << *args;
  std::vector<std::string> prefix(lines.begin(), lines.begin() + 5);
  EXPECT_EQ(prefix, powerShellPrefix());
  EXPECT_EQ(lines[5], "-File");
  EXPECT_EQ(lines[7], "-OutputFile");
  EXPECT_EQ(lines[9], "--");
  const std::string folder = parentPath(lines[6]);
  EXPECT_TRUE(equalFold(parentPath(folder), temp_)) << folder;
  EXPECT_EQ(baseName(folder).rfind("Norvane-detect-", 0), 0u) << folder;
  EXPECT_EQ(lines[6], joinPath({folder, "Detect-CS16.ps1"}));
  EXPECT_EQ(lines[8], joinPath({folder, "cs16-path.txt"}));

  Result<std::string> script = readFile(copy);
  ASSERT_TRUE(script) << script.error().text();
  EXPECT_EQ(*script, assets::detectionScript());
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DetectCS16Test, InterpretsTheScriptOutcome) {
  struct Case {
    const char* name;
    const char* exitCode;
    std::optional<std::string> answer;  // written to the output file; nullopt: no file
    const char* output;
    std::string path;                   // expected path when there is no error
    std::optional<std::string> error;   // expected error text
  } cases[] = {
      {"found, trimmed", "0", " \tD:\\Steam Library\\steamapps\\common\\Half-Life\r\n", "",
       "D:\\Steam Library\\steamapps\\common\\Half-Life", std::nullopt},
      {"found, Slovak letters", "0", "C:\\Hry\\Štúdio\\Half-Life", "", "C:\\Hry\\Štúdio\\Half-Life", std::nullopt},
      {"nothing found", "2", std::nullopt, "", "", std::nullopt},
      {"exit 2 wins over a written file", "2", "C:\\x", "", "", std::nullopt},
      {"exit 0, empty file", "0", " \r\n", "", "", std::nullopt},
      {"exit 0, no file", "0", std::nullopt, "", "", std::nullopt},
      {"script error", "1", std::nullopt, "\r\n  Cannot bind argument to parameter 'Path'.\r\n", "",
       "detekcia CS 1.6: Cannot bind argument to parameter 'Path'."},
      {"crash code", "3221225477", std::nullopt, "boom", "", "detekcia CS 1.6: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearDouble();
    setEnv("NORVANE_DETECT_PS_EXIT", c.exitCode);
    if (c.answer) setEnv("NORVANE_DETECT_PS_WRITE", *c.answer);
    setEnv("NORVANE_DETECT_PS_OUTPUT", c.output);

    Result<std::string> r = detectCS16();
    if (c.error) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.path);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DetectCS16Test, MissingPowerShellIsAnError) {
  powerShell_.reset();
  testing::ScopedSystemProgram gone(testing::kPowerShell, "");
  ASSERT_TRUE(gone.ready());
  Result<std::string> r = detectCS16();
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error().text().rfind("detekcia CS 1.6: ", 0), 0u) << r.error().text();
  EXPECT_GT(r.error().text().size(), std::string("detekcia CS 1.6: ").size());
  EXPECT_TRUE(leftovers().empty());
}

// The access entries "(A;flags;rights;;;sid)" of an SDDL access list, as
// sid -> rights.
std::vector<std::pair<std::string, std::string>> allowedEntries(const std::string& sddl) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1)) {
    size_t close = sddl.find(')', open);
    std::vector<std::string> fields;
    std::string entry = sddl.substr(open + 1, close - open - 1);
    for (size_t start = 0;;) {
      size_t semi = entry.find(';', start);
      fields.push_back(entry.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    if (fields.size() == 6 && fields[0] == "A") out.emplace_back(fields[5], fields[2]);
  }
  return out;
}

// The folder is made with a protected access list: full access for
// Administrators and SYSTEM, read and run for Users, nothing for anyone else.
// Wine keeps an access list only as far as Unix permissions can hold it (the
// administrator shows as the user's own SID), so what is checked is what both
// show: SYSTEM has full access, no entry at all for Everyone, Authenticated
// Users or Interactive, and at most read and run for Users.
TEST_F(DetectCS16Test, OnlyAdministratorsMayChangeTheDetectionFolder) {
  const std::string access = joinPath({scratch_, "access.txt"});
  setEnv("NORVANE_DETECT_PS_ACCESS", access);
  setEnv("NORVANE_DETECT_PS_EXIT", "2");
  ASSERT_TRUE(detectCS16());
  Result<std::string> sddl = readFile(access);
  ASSERT_TRUE(sddl) << "the double could not read the folder's access list";
  auto entries = allowedEntries(*sddl);
  EXPECT_NE(std::find(entries.begin(), entries.end(), std::pair<std::string, std::string>("SY", "FA")), entries.end())
      << *sddl;
  for (const auto& [sid, rights] : entries) {
    EXPECT_TRUE(sid != "WD" && sid != "AU" && sid != "IU") << *sddl;
    if (sid == "BU") {
      EXPECT_EQ(rights, "0x1200a9") << *sddl;
    }
  }
  // Control: a folder made without that access list shows an entry for
  // Everyone here, so the check above can tell the two apart.
  const std::string plain = joinPath({temp_, "plain"});
  ASSERT_TRUE(CreateDirectoryW(widen(plain).c_str(), nullptr));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(widen(plain).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  std::string plainSddl = narrow(text);
  LocalFree(text);
  LocalFree(descriptor);
  auto plainEntries = allowedEntries(plainSddl);
  EXPECT_TRUE(std::any_of(plainEntries.begin(), plainEntries.end(), [](const auto& e) { return e.first == "WD"; }))
      << plainSddl;
  ASSERT_TRUE(RemoveDirectoryW(widen(plain).c_str()));
}

// A game folder on another machine is not taken, as if none were found.
TEST_F(DetectCS16Test, NetworkPathsAreNotTaken) {
  const std::string local = joinPath({scratch_, "library", "Half-Life"});
  ASSERT_TRUE(makeDirs(local));
  ScopedNetworkDrive drive(joinPath({scratch_, "library"}));
  struct Case {
    std::string name, answer, expected;
  } cases[] = {
      {"local control", local, local},
      {"network share", "\\\\server\\share\\Steam\\steamapps\\common\\Half-Life", ""},
      {"network share, forward slashes", "//server/share/Half-Life", ""},
      {"network share, long form", "\\\\?\\UNC\\server\\share\\Half-Life", ""},
      {"mapped network drive", drive.root() + "\\Half-Life", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "mapped network drive" && !drive.active()) {
      ADD_FAILURE() << "no network drive could be defined";
      continue;
    }
    clearDouble();
    setEnv("NORVANE_DETECT_PS_EXIT", "0");
    setEnv("NORVANE_DETECT_PS_WRITE", c.answer);
    Result<std::string> r = detectCS16();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.expected);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(DetectCS16Test, MissingTemporaryFolderIsTheFolderError) {
  const std::string log = joinPath({scratch_, "args.txt"});
  setEnv("NORVANE_DETECT_PS_LOG", log);
  const std::string missing = joinPath({scratch_, "no-such-folder"});
  setEnv("TMP", missing);
  setEnv("TEMP", missing);
  Result<std::string> r = detectCS16();
  ASSERT_FALSE(r) << *r;
  EXPECT_NE(r.error().text().find("no-such-folder"), std::string::npos) << r.error().text();
  EXPECT_EQ(r.error().text().find("detekcia CS 1.6"), std::string::npos) << r.error().text();
  EXPECT_FALSE(pathExists(log));
}

}  // namespace
}  // namespace norvane
