#include "windows/registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "process_test_support.h"
#include "setup/game_folder.h"

namespace norvane {
namespace {

using testing::readLines;
using testing::ScopedEnv;
using testing::ScratchDir;

const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_GameLauncher";
const char* const kProductKey = "Software\\Tamberlyn\\Norvane Game Launcher";

struct RegValue {
  DWORD type = 0;
  std::wstring data;  // REG_SZ text; for REG_DWORD the number in decimal
};

std::optional<RegValue> readValue(const char* key, const char* name) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring wname = widen(name);
  DWORD type = 0, size = 0;
  std::optional<RegValue> value;
  if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) ==
        ERROR_SUCCESS) {
      value = RegValue{type, L""};
      if (type == REG_DWORD) value->data = std::to_wstring(*reinterpret_cast<DWORD*>(buf.data()));
      else value->data = std::wstring(buf.c_str());
    }
  }
  RegCloseKey(h);
  return value;
}

std::optional<DWORD> valueCount(const char* key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(key).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD count = 0;
  RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(h);
  return count;
}

struct Row { const char* key; const char* name; DWORD type; std::string data; };

// The rows in the order of writing, for an install directory.
std::vector<Row> expectedRows(const std::string& dir) {
  return {
      {kUninstallKey, "DisplayName", REG_SZ, "Norvane Game Launcher"},
      {kUninstallKey, "DisplayVersion", REG_SZ, "1.7.1"},
      {kUninstallKey, "Publisher", REG_SZ, "Tamberlyn Dev Team"},
      {kUninstallKey, "URLInfoAbout", REG_SZ, kProductUrl},
      {kUninstallKey, "InstallLocation", REG_SZ, dir},
      {kUninstallKey, "DisplayIcon", REG_SZ, dir + "\\Assets\\Norvane_Launcher.ico"},
      {kUninstallKey, "UninstallString", REG_SZ, "\"" + dir + "\\Uninstall_Norvane_GameLauncher.exe\" --uninstall"},
      {kUninstallKey, "NoModify", REG_DWORD, "1"},
      {kUninstallKey, "NoRepair", REG_DWORD, "1"},
      {kProductKey, "InstallLocation", REG_SZ, dir},
      {kProductKey, "SetupVersion", REG_SZ, "1.7.1"},
      {kProductKey, "LauncherVersion", REG_SZ, "1.8.1"},
  };
}

void expectRow(const Row& row) {
  auto value = readValue(row.key, row.name);
  ASSERT_TRUE(value) << row.key << " " << row.name;
  EXPECT_EQ(value->type, row.type) << row.name;
  EXPECT_EQ(narrow(value->data), row.data) << row.name;
}

class GameFolderRestorer {
 public:
  GameFolderRestorer() : old_(gameFolderPath()) {}
  ~GameFolderRestorer() { setGameFolderPath(old_); }

 private:
  std::string old_;
};

// One test, because the keys are the machine's fixed ones and tests of this
// binary may run side by side: every scenario below uses them in turn, with
// Wine's real reg.exe, and the keys are gone at the end.
TEST(ProductRegistration, WritesReadsBackFailsAtARowAndDeletes) {
  GameFolderRestorer restoreGameFolder;
  const std::string dir = "C:\\Program Files\\Norvane\\Game Launcher";
  const std::string game = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Half-Life";
  unregisterProduct();
  ASSERT_FALSE(valueCount(kUninstallKey));

  {
    SCOPED_TRACE("without integration: twelve values");
    setGameFolderPath(game);
    ASSERT_TRUE(registerProduct(dir, /*integrated=*/false));
    for (const Row& row : expectedRows(dir)) expectRow(row);
    EXPECT_EQ(valueCount(kUninstallKey), 9u);
    EXPECT_EQ(valueCount(kProductKey), 3u);
    EXPECT_FALSE(readValue(kProductKey, "CS16Path"));
  }
  {
    SCOPED_TRACE("integrated without a game folder: still twelve");
    setGameFolderPath("");
    ASSERT_TRUE(registerProduct(dir, /*integrated=*/true));
    EXPECT_EQ(valueCount(kProductKey), 3u);
  }
  {
    SCOPED_TRACE("with integration: the game folder as detected");
    setGameFolderPath(game);
    ASSERT_TRUE(registerProduct(dir, /*integrated=*/true));
    for (const Row& row : expectedRows(dir)) expectRow(row);
    expectRow({kProductKey, "CS16Path", REG_SZ, game});
    EXPECT_EQ(valueCount(kProductKey), 4u);
  }
  {
    SCOPED_TRACE("unregister deletes both keys, and again finds nothing to delete");
    unregisterProduct();
    EXPECT_FALSE(valueCount(kUninstallKey));
    EXPECT_FALSE(valueCount(kProductKey));
    unregisterProduct();
    EXPECT_FALSE(valueCount(kProductKey));
    EXPECT_TRUE(valueCount("Software\\Tamberlyn")) << "the maker's key stays";
  }
  {
    SCOPED_TRACE("row 5 refused: rows 1 to 4 stay, the rest is not written");
    ScratchDir scratch("registration");
    // The double stands in for reg.exe and hands every call but the failing
    // one to the real reg.exe, which it puts back in its place for that.
    testing::ScopedSystemProgram reg("reg.exe", "recorder");
    ASSERT_TRUE(reg.ready());
    ASSERT_FALSE(reg.saved().empty());
    ScopedEnv log("NORVANE_REC_LOG", scratch / "calls.log");
    ScopedEnv forward("NORVANE_REC_FORWARD", reg.path());
    ScopedEnv original("NORVANE_REC_FORWARD_ORIGINAL", reg.saved());
    ScopedEnv failAt("NORVANE_REC_FAIL_AT", "5");
    ScopedEnv failOutput("NORVANE_REC_FAIL_OUTPUT", "ERROR: Access is denied.\\n\\n");
    setGameFolderPath(game);

    auto status = registerProduct(dir, /*integrated=*/true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "register Windows: ERROR: Access is denied.");
    EXPECT_EQ(readLines(scratch / "calls.log").size(), 5u);
    auto rows = expectedRows(dir);
    for (size_t i = 0; i < 4; ++i) expectRow(rows[i]);
    for (size_t i = 4; i < rows.size(); ++i) EXPECT_FALSE(readValue(rows[i].key, rows[i].name)) << rows[i].name;
    EXPECT_FALSE(readValue(kProductKey, "CS16Path"));
    EXPECT_EQ(valueCount(kUninstallKey), 4u);
    unregisterProduct();
    EXPECT_FALSE(valueCount(kUninstallKey));
  }
  {
    SCOPED_TRACE("reg.exe that cannot start: nothing after the colon");
    testing::ScopedSystemProgram gone("reg.exe", "");
    ASSERT_TRUE(gone.ready());
    auto status = registerProduct(dir, /*integrated=*/false);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "register Windows: ");
    unregisterProduct();  // nothing to delete, nothing to start: no message
  }
  EXPECT_FALSE(valueCount(kUninstallKey));
}

}  // namespace
}  // namespace norvane
