#include <gtest/gtest.h>

#include <windows.h>

#include "base/fs.h"
#include "base/path.h"
#include "install/state_record.h"

namespace norvane {
namespace {

TEST(InstallStateRecord, EncodesTheExactFileForm) {
  installState s{"1.7.1", "1.8.1", "D:\\Games\\<Half-Life> & \"x\"", true, false, "2026-09-28T11:48:26+02:00"};
  EXPECT_EQ(encodeInstallState(s),
            "{\n"
            "  \"setup_version\": \"1.7.1\",\n"
            "  \"launcher_version\": \"1.8.1\",\n"
            "  \"cs16_path\": \"D:\\\\Games\\\\\\u003cHalf-Life\\u003e \\u0026 \\\"x\\\"\",\n"
            "  \"cs16_integration\": true,\n"
            "  \"desktop_shortcut\": false,\n"
            "  \"installed_at\": \"2026-09-28T11:48:26+02:00\"\n"
            "}");
}

TEST(InstallStateRecord, LeavesOutAnEmptyGameFolder) {
  std::string text = encodeInstallState({"1.7.1", "1.8.1", "", false, true, "2026-01-02T03:04:05Z"});
  EXPECT_EQ(text.find("cs16_path"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_NE(text.find("\"cs16_integration\": false"), std::string::npos);
}

TEST(InstallStateRecord, RoundTrips) {
  installState s{"1.7.1", "1.8.1", "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Half-Life \xC5\xA1", true, true,
                 "2026-01-02T03:04:05Z"};
  installState back = decodeInstallState(encodeInstallState(s));
  EXPECT_EQ(back.CS16Path, s.CS16Path);
  EXPECT_TRUE(back.CS16Integration);
  EXPECT_TRUE(back.DesktopShortcut);
  EXPECT_EQ(back.InstalledAt, s.InstalledAt);
}

TEST(InstallStateRecord, DecodesTolerantly) {
  struct Case {
    const char* json;
    const char* path;
    bool integrated;
    bool desktop;
  } cases[] = {
      // keys in any letter case
      {R"({"CS16_PATH":"D:\\G","Cs16_Integration":true,"DESKTOP_SHORTCUT":true})", "D:\\G", true, true},
      // a wrong type leaves its field empty while the others are taken
      {R"({"cs16_path":"D:\\G","cs16_integration":"true","desktop_shortcut":true})", "D:\\G", false, true},
      {R"({"cs16_path":5,"cs16_integration":true,"desktop_shortcut":1})", "", true, false},
      // null leaves the field empty
      {R"({"cs16_path":null,"cs16_integration":null,"desktop_shortcut":true})", "", false, true},
      // unknown keys are ignored
      {R"({"other":{"a":[1,2,{"b":null}]},"cs16_integration":true})", "", true, false},
      // invalid JSON or another top-level type: nothing is taken
      {R"({"cs16_path":"D:\\G","cs16_integration":true,})", "", false, false},
      {R"({"cs16_path":"D:\\G")", "", false, false},
      {R"([{"cs16_integration":true}])", "", false, false},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    installState s = decodeInstallState(c.json);
    EXPECT_EQ(s.CS16Path, c.path) << c.json;
    EXPECT_EQ(s.CS16Integration, c.integrated) << c.json;
    EXPECT_EQ(s.DesktopShortcut, c.desktop) << c.json;
  }
}

TEST(InstallStateRecord, WritesAndReadsTheFileInTheFolder) {
  std::string dir = joinPath({tempDir(), "norvane-state-test"});
  (void)removeTree(dir);
  ASSERT_TRUE(makeDirs(dir));
  EXPECT_FALSE(readInstallState(dir).CS16Integration);  // missing file: empty record
  ASSERT_TRUE(writeInstallState(dir, "D:\\Games\\Half-Life", true, true, "2026-01-02T03:04:05Z"));
  auto bytes = readFile(joinPath({dir, "install-state.json"}));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 2), "{\n");
  EXPECT_NE(bytes->find("\"setup_version\": \"1.7.1\""), std::string::npos);
  EXPECT_NE(bytes->find("\"launcher_version\": \"1.8.1\""), std::string::npos);
  installState s = readInstallState(dir);
  EXPECT_EQ(s.CS16Path, "D:\\Games\\Half-Life");
  EXPECT_TRUE(s.CS16Integration);
  EXPECT_TRUE(s.DesktopShortcut);
  (void)removeTree(dir);
}

}  // namespace
}  // namespace norvane
