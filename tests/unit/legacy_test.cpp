#include "windows/legacy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cs16/script_runner.h"
#include "process_test_support.h"

namespace norvane {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

const char* const kOldUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_CS16_SK";
const char* const kOldProductKey = "HKLM\\Software\\Tamberlyn\\Norvane CS16 Slovak Client";
const char* const kOldMenu = "Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\CS 1.6 klient";

bool keyExists(const char* key) {
  // Through the real reg.exe, as the setup itself sees the registry.
  auto run = startHidden(systemProgram("reg.exe"), {"QUERY", key}, OutputMode::None, /*wait=*/true);
  return run && run->exitCode == 0;
}

void addKey(const char* key) {
  auto run = startHidden(systemProgram("reg.exe"), {"ADD", key, "/v", "DisplayName", "/t", "REG_SZ", "/d", "old", "/f"},
                         OutputMode::Combined, /*wait=*/true);
  ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->output : run.error().text());
}

// The older setup's traces under the given ProgramData and PUBLIC folders,
// beside things of the present setup that must stay.
struct Traces {
  std::string game, programData, publicDir;
  std::string uninstaller() const { return joinPath({game, "Uninstall_Norvane_CS16.exe"}); }
  std::string oldMenu() const { return joinPath({programData, kOldMenu}); }
  std::string oldDesktopLink() const { return joinPath({publicDir, "Desktop", "Norvane Launcher.lnk"}); }
  std::string ownDesktopLink() const { return joinPath({publicDir, "Desktop", "Norvane Game Launcher.lnk"}); }
  std::string ownMenu() const { return joinPath({programData, "Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\Game Launcher"}); }

  void plant() const {
    ASSERT_TRUE(makeDirs(game));
    ASSERT_TRUE(writeFile(uninstaller(), "MZ"));
    ASSERT_TRUE(writeFile(joinPath({game, "hl.exe"}), "MZ"));
    ASSERT_TRUE(makeDirs(oldMenu()));
    ASSERT_TRUE(writeFile(joinPath({oldMenu(), "CS 1.6.lnk"}), "lnk"));
    ASSERT_TRUE(makeDirs(ownMenu()));
    ASSERT_TRUE(makeDirs(parentPath(oldDesktopLink())));
    ASSERT_TRUE(writeFile(oldDesktopLink(), "lnk"));
    ASSERT_TRUE(writeFile(ownDesktopLink(), "lnk"));
  }
  void expectCleaned() const {
    EXPECT_FALSE(pathExists(uninstaller()));
    EXPECT_FALSE(pathExists(oldMenu()));
    EXPECT_FALSE(pathExists(oldDesktopLink()));
    EXPECT_TRUE(pathExists(joinPath({game, "hl.exe"})));
    EXPECT_TRUE(isDirectory(ownMenu()));
    EXPECT_TRUE(pathExists(ownDesktopLink()));
  }
};

// One test, because the registry keys and the fallback folders are the
// machine's own and tests of this binary may run side by side.
TEST(LegacySetupMigration, RemovesTheOlderSetupsTracesOnly) {
  ScratchDir scratch("legacy");
  {
    SCOPED_TRACE("all traces present");
    Traces t{scratch / "Half-Life", scratch / "ProgramData", scratch / "Public"};
    ScopedEnv programData("ProgramData", t.programData);
    ScopedEnv publicDir("PUBLIC", t.publicDir);
    t.plant();
    addKey(kOldUninstallKey);
    addKey(kOldProductKey);
    ASSERT_TRUE(keyExists(kOldUninstallKey));

    migrateLegacySetup(t.game);
    EXPECT_FALSE(keyExists(kOldUninstallKey));
    EXPECT_FALSE(keyExists(kOldProductKey));
    EXPECT_TRUE(keyExists("HKLM\\Software\\Tamberlyn"));
    t.expectCleaned();

    SCOPED_TRACE("and again, with nothing left to find");
    migrateLegacySetup(t.game);
    t.expectCleaned();
  }
  {
    SCOPED_TRACE("no reg.exe: the files still go");
    Traces t{scratch / "Half-Life 2", scratch / "ProgramData2", scratch / "Public2"};
    ScopedEnv programData("ProgramData", t.programData);
    ScopedEnv publicDir("PUBLIC", t.publicDir);
    t.plant();
    testing::ScopedSystemProgram gone("reg.exe", "");
    ASSERT_TRUE(gone.ready());
    migrateLegacySetup(t.game);
    t.expectCleaned();
  }
  // The standard folders are the prefix's real ones, which the shortcut
  // tests use as well: only the older traces are planted and checked there.
  const std::string brand = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane";
  const bool brandExisted = isDirectory(brand);
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(value ? "ProgramData and PUBLIC empty" : "ProgramData and PUBLIC unset");
    Traces t{scratch / "Half-Life 3", "C:\\ProgramData", "C:\\Users\\Public"};
    ASSERT_TRUE(makeDirs(t.oldMenu()));
    ASSERT_TRUE(writeFile(joinPath({t.oldMenu(), "CS 1.6.lnk"}), "lnk"));
    ASSERT_TRUE(makeDirs(parentPath(t.oldDesktopLink())));
    ASSERT_TRUE(writeFile(t.oldDesktopLink(), "lnk"));
    {
      ScopedEnv programData("ProgramData", value);
      ScopedEnv publicDir("PUBLIC", value);
      migrateLegacySetup(t.game);
    }
    EXPECT_FALSE(pathExists(t.oldMenu()));
    EXPECT_FALSE(pathExists(t.oldDesktopLink()));
  }
  if (!brandExisted) (void)removeEmptyDir(brand);
}

}  // namespace
}  // namespace norvane
