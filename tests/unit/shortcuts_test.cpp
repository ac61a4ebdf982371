#include "windows/shortcuts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "process_test_support.h"

namespace norvane {
namespace {

using testing::readLines;
using testing::ScopedEnv;
using testing::ScratchDir;

const char* const kPrefix = "powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command ";
const char* const kMenu = "Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\Game Launcher";

// A recording powershell.exe in the system folder's place, and ProgramData
// and PUBLIC in a scratch folder.
class ShortcutsTest : public ::testing::Test {
 protected:
  ShortcutsTest()
      : scratch_("shortcuts"),
        powershell_(testing::kPowerShell, "recorder"),
        log_("NORVANE_REC_LOG", scratch_ / "calls.log"),
        programData_("ProgramData", scratch_ / "ProgramData"),
        public_("PUBLIC", scratch_ / "Public") {}

  std::vector<std::string> calls() const { return readLines(scratch_ / "calls.log"); }
  std::string menuLink(const std::string& name) const { return joinPath({scratch_ / "ProgramData", kMenu, name}); }
  std::string desktopLink() const { return scratch_ / "Public\\Desktop\\Norvane Game Launcher.lnk"; }

  ScratchDir scratch_;
  testing::ScopedSystemProgram powershell_;
  ScopedEnv log_, programData_, public_;
};

// The text between "CreateShortcut('" and the next "')" of a recorded call.
std::string linkOf(const std::string& call) {
  size_t start = call.find("CreateShortcut('");
  if (start == std::string::npos) return "";
  start += 16;
  return call.substr(start, call.find("');", start) - start);
}

TEST_F(ShortcutsTest, CommandQuotesEveryValueForPowerShell) {
  const std::string dir = "C:\\Hry\\O'Neil $env:TEMP `t";
  ASSERT_TRUE(createShortcuts(dir, /*desktop=*/false));
  auto lines = calls();
  ASSERT_EQ(lines.size(), 4u);
  const std::string quotedDir = "C:\\Hry\\O''Neil $env:TEMP `t";
  EXPECT_EQ(lines[0], kPrefix + std::string("\"$ErrorActionPreference='Stop'; $ws=New-Object -ComObject WScript.Shell; "
                                            "$s=$ws.CreateShortcut('") +
                          menuLink("Norvane Game Launcher.lnk") + "'); $s.TargetPath='" + quotedDir +
                          "\\Norvane.GameLauncher.exe'; $s.Arguments=''; $s.WorkingDirectory='" + quotedDir +
                          "'; $s.Description='Norvane Game Launcher 1.8.1'; $s.IconLocation='" + quotedDir +
                          "\\Assets\\Norvane_Launcher.ico,0'; $s.Save()\"");
  EXPECT_EQ(lines[3], kPrefix + std::string("\"$ErrorActionPreference='Stop'; $ws=New-Object -ComObject WScript.Shell; "
                                            "$s=$ws.CreateShortcut('") +
                          menuLink("Odinštalovať Norvane Game Launcher.lnk") + "'); $s.TargetPath='" + quotedDir +
                          "\\Uninstall_Norvane_GameLauncher.exe'; $s.Arguments='--uninstall'; $s.WorkingDirectory='" +
                          quotedDir + "'; $s.Description='Odinštalovať Norvane Game Launcher'; $s.IconLocation='" +
                          quotedDir + "\\Assets\\Norvane_Launcher.ico,0'; $s.Save()\"");
}

TEST_F(ShortcutsTest, TypographicQuotesAreDoubledToo) {
  // PowerShell ends a single-quoted text at U+2019 as well as at '.
  ASSERT_TRUE(createShortcut("C:\\L\\O\xE2\x80\x99" "Brien.lnk", "C:\\t.exe", "a'b", "C:\\", "d", "C:\\i.ico"));
  auto lines = calls();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CreateShortcut('C:\\L\\O\xE2\x80\x99\xE2\x80\x99" "Brien.lnk')"), std::string::npos);
  EXPECT_NE(lines[0].find("$s.Arguments='a''b';"), std::string::npos);
}

TEST_F(ShortcutsTest, WritesTheRowsInOrderEachAfterDeletingTheOldFile) {
  const std::string dir = "C:\\Program Files\\Norvane\\Game Launcher";
  const std::vector<std::string> links = {
      menuLink("Norvane Game Launcher.lnk"), menuLink("Spustiť Counter-Strike 1.6.lnk"),
      menuLink("Spustiť Counter-Strike 2.lnk"), menuLink("Odinštalovať Norvane Game Launcher.lnk"), desktopLink()};
  for (const auto& link : links) {
    ASSERT_TRUE(makeDirs(parentPath(link)));
    ASSERT_TRUE(writeFile(link, "old"));
  }
  ASSERT_TRUE(createShortcuts(dir, /*desktop=*/true));
  auto lines = calls();
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(linkOf(lines[i]), links[i]) << i;
    // The recording double writes no file: the old one was deleted first.
    EXPECT_FALSE(pathExists(links[i])) << links[i];
  }
  const std::string windir = getEnv("WINDIR").value_or("");
  EXPECT_NE(lines[1].find("$s.TargetPath='" + windir + "\\explorer.exe'; $s.Arguments='steam://rungameid/10'; "
                          "$s.WorkingDirectory='" + windir + "'; $s.Description='Counter-Strike 1.6 cez Steam'; "
                          "$s.IconLocation='" + dir + "\\Assets\\CS16_exact.ico,0'"),
            std::string::npos);
  EXPECT_NE(lines[2].find("$s.Arguments='steam://rungameid/730'; $s.WorkingDirectory='" + windir +
                          "'; $s.Description='Counter-Strike 2 cez Steam'; $s.IconLocation='" + dir +
                          "\\Assets\\CS2_exact.ico,0'"),
            std::string::npos);
  EXPECT_NE(lines[4].find("$s.TargetPath='" + dir + "\\Norvane.GameLauncher.exe'; $s.Arguments=''; $s.WorkingDirectory='" +
                          dir + "'; $s.Description='Norvane Game Launcher 1.8.1'"),
            std::string::npos);
}

TEST_F(ShortcutsTest, DesktopOffLeavesAnOldDesktopShortcutAlone) {
  ASSERT_TRUE(makeDirs(parentPath(desktopLink())));
  ASSERT_TRUE(writeFile(desktopLink(), "old"));
  ASSERT_TRUE(createShortcuts("C:\\X", /*desktop=*/false));
  EXPECT_EQ(calls().size(), 4u);
  EXPECT_TRUE(pathExists(desktopLink()));
}

TEST_F(ShortcutsTest, AFailingRowStopsEverythingAfterIt) {
  ScopedEnv failAt("NORVANE_REC_FAIL_AT", "2");
  ScopedEnv failOutput("NORVANE_REC_FAIL_OUTPUT", "\\n  New-Object : Access is denied.\\n\\n");
  const std::vector<std::string> later = {menuLink("Spustiť Counter-Strike 2.lnk"),
                                          menuLink("Odinštalovať Norvane Game Launcher.lnk"), desktopLink()};
  for (const auto& link : later) {
    ASSERT_TRUE(makeDirs(parentPath(link)));
    ASSERT_TRUE(writeFile(link, "old"));
  }
  auto status = createShortcuts("C:\\X", /*desktop=*/true);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "New-Object : Access is denied.");
  auto lines = calls();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(linkOf(lines[1]), menuLink("Spustiť Counter-Strike 1.6.lnk"));
  // Not even the delete-before-create of the later rows happened.
  for (const auto& link : later) EXPECT_TRUE(pathExists(link)) << link;
}

TEST_F(ShortcutsTest, PowerShellThatCannotStartGivesAnEmptyError) {
  testing::ScopedSystemProgram gone(testing::kPowerShell, "");
  ASSERT_TRUE(gone.ready());
  auto status = createShortcuts("C:\\X", /*desktop=*/false);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "");
}

TEST_F(ShortcutsTest, StartMenuFolderThatCannotBeMadeIsTheError) {
  ASSERT_TRUE(writeFile(scratch_ / "file", "x"));
  ScopedEnv programData("ProgramData", scratch_ / "file");
  EXPECT_FALSE(createShortcuts("C:\\X", /*desktop=*/true));
  EXPECT_TRUE(calls().empty());
}

// Empty or unset ProgramData and PUBLIC fall back to the standard folders
// (this touches the prefix's real C:\ProgramData and C:\Users\Public, and
// cleans up); an empty WINDIR leaves the bare program name.
TEST_F(ShortcutsTest, FallbacksForEmptyOrUnsetVariables) {
  struct Case { std::optional<std::string> value; } cases[] = {{std::string()}, {std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "empty" : "unset");
    ScopedEnv programData("ProgramData", c.value);
    ScopedEnv publicDir("PUBLIC", c.value);
    ScopedEnv windir("WINDIR", "");
    (void)removeFile(scratch_ / "calls.log");
    ASSERT_TRUE(createShortcuts("C:\\X", /*desktop=*/true));
    auto lines = calls();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(linkOf(lines[0]), std::string("C:\\ProgramData\\") + kMenu + "\\Norvane Game Launcher.lnk");
    EXPECT_EQ(linkOf(lines[4]), "C:\\Users\\Public\\Desktop\\Norvane Game Launcher.lnk");
    EXPECT_NE(lines[1].find("$s.TargetPath='explorer.exe'; $s.Arguments='steam://rungameid/10'; $s.WorkingDirectory='.';"),
              std::string::npos);
    EXPECT_TRUE(isDirectory(std::string("C:\\ProgramData\\") + kMenu));
    removeShortcuts(/*desktop=*/true);
    EXPECT_FALSE(pathExists(std::string("C:\\ProgramData\\") + kMenu));
  }
}

TEST_F(ShortcutsTest, RemovalKeepsABrandFolderThatStillHoldsSomething) {
  const std::string brand = scratch_ / "ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane";
  ASSERT_TRUE(createShortcuts("C:\\X", /*desktop=*/true));
  ASSERT_TRUE(writeFile(menuLink("Norvane Game Launcher.lnk"), "lnk"));
  ASSERT_TRUE(makeDirs(brand + "\\Other"));
  ASSERT_TRUE(makeDirs(parentPath(desktopLink())));
  ASSERT_TRUE(writeFile(desktopLink(), "lnk"));

  removeShortcuts(/*desktop=*/false);
  EXPECT_FALSE(pathExists(brand + "\\Game Launcher"));
  EXPECT_TRUE(isDirectory(brand + "\\Other"));
  EXPECT_TRUE(pathExists(desktopLink()));

  ASSERT_TRUE(removeEmptyDir(brand + "\\Other"));
  removeShortcuts(/*desktop=*/true);
  EXPECT_FALSE(pathExists(brand));
  EXPECT_FALSE(pathExists(desktopLink()));
}

}  // namespace
}  // namespace norvane
