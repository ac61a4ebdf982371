#include "cs16/payload.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>

#include "base/fs.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"
#include "tests/unit/zip_fixture.h"

namespace norvane {
namespace {

using fixture::buildZip;
using fixture::FixtureEntry;
using fixture::FixtureLayout;

constexpr const char* kMissing = "v Setup-e chýba konfiguračný modul alebo payload manifest";

// A fresh folder under the temporary folder, removed at the end of the test.
// The game folder is `game` inside it, so that anything written beside the
// game folder shows up in `root`.
class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = joinPath({tempDir(), std::string("norvane-payload-") + info->name() + "-" +
                                    std::to_string(GetCurrentProcessId())});
    (void)removeTree(root);
    ASSERT_TRUE(makeDirs(root));
    game = joinPath({root, "game"});
    ASSERT_TRUE(makeDirs(game));
  }
  void TearDown() override {
    (void)removeTree(root);
  }

  // Every file and folder under `dir`, relative, with the content of files
  // (folders map to "<dir>").
  std::map<std::string, std::string> tree(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(widen(joinPath({dir, rel, "*"})).c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
      std::string name = narrow(fd.cFileName);
      if (name == "." || name == "..") continue;
      std::string path = rel.empty() ? name : rel + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        out[path] = "<dir>";
        out.merge(tree(dir, path));
      } else {
        out[path] = readFile(joinPath({dir, path})).value_or("<unreadable>");
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return out;
  }

  std::string root, game;
};

// The path rules, one entry per archive. `files` is what the whole test root
// holds afterwards (the game folder is "game").
TEST_F(PayloadTest, AppliesThePathRulesToEachEntryName) {
  struct Case {
    std::string name;
    std::string error;  // empty: unpacked
    std::map<std::string, std::string> files;
  };
  const std::map<std::string, std::string> nothing = {{"game", "<dir>"}};
  const std::map<std::string, std::string> xInGame = {{"game", "<dir>"}, {"game\\x", "data"}};
  auto invalid = [](const std::string& n) { return "neplatná cesta v payload ZIP: " + norvane::quoted(n); };
  std::vector<Case> cases = {
      {"..", invalid(".."), nothing},
      {"../x", invalid("../x"), nothing},
      {"..\\x", invalid("..\\x"), nothing},
      {"..x", invalid("..x"), nothing},  // any name starting with two dots
      {"a/../../x", invalid("a/../../x"), nothing},
      {"C:/x", invalid("C:/x"), nothing},
      {"//server/share/x", invalid("//server/share/x"), nothing},
      // A device or long path is absolute: two separators at the front.
      {"\\\\?\\C:\\x", invalid("\\\\?\\C:\\x"), nothing},
      {"//?/C:/x", invalid("//?/C:/x"), nothing},
      {".", invalid("."), nothing},
      {"a/..", invalid("a/.."), nothing},
      {"./x", "", xInGame},
      {"a/../x", "", xInGame},
      {"/x", "", xInGame},           // one leading separator is not absolute: joined below the folder
      {"\\..\\x", "", xInGame},      // ".." after a root is dropped
      {"///x", "", xInGame},         // cleaned to \x before the absolute test
      {"cstrike/", "", {{"game", "<dir>"}, {"game\\cstrike", "<dir>"}}},
      {"//", "", nothing},  // a folder entry for the game folder itself
      // A file entry whose target is the game folder itself would put its
      // temporary file beside the folder, outside it.
      {"\\", "payload cesta opúšťa cieľový priečinok: \"\\\\\"", nothing},
      {"a\\b/c.txt", "", {{"game", "<dir>"}, {"game\\a", "<dir>"}, {"game\\a\\b", "<dir>"}, {"game\\a\\b\\c.txt", "data"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(removeTree(game));
    ASSERT_TRUE(makeDirs(game));
    Status s = extractArchive(buildZip({{.name = c.name, .content = "data"}}), game);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
    EXPECT_EQ(tree(root), c.files);
  }
}

// "C:x" (drive-relative on Windows) is neither "." nor ".." nor absolute, so
// the rules join it below the game folder as "<game>\C:x"; it passes the
// containment test and is unpacked there. What the colon means is up to the
// file system: on NTFS the stream "x" of a file "C" in the game folder, under
// Wine a file named "C:x". Either way it stays inside the game folder.
TEST_F(PayloadTest, DriveRelativeNameIsUnpackedInsideTheGameFolder) {
  Status s = extractArchive(buildZip({{.name = "C:x", .content = "data"}}), game);
  ASSERT_TRUE(s) << s.error().text();
  auto files = tree(root);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.begin()->first, "game");
  EXPECT_TRUE(std::next(files.begin())->first.starts_with("game\\C")) << std::next(files.begin())->first;
  EXPECT_EQ(readFile(game + "\\C:x").value_or(""), "data");
}

TEST_F(PayloadTest, TellsFolderEntriesMadeOnWindowsAndUnix) {
  std::string zip = buildZip({
      {.name = "dos", .content = "", .versionMadeBy = 20, .externalAttributes = 0x10},
      {.name = "unix", .content = "", .method = 8, .versionMadeBy = (3 << 8) | 20, .externalAttributes = 040755u << 16},
      {.name = "file", .content = "f", .versionMadeBy = 20, .externalAttributes = 0x20},
  });
  ASSERT_TRUE(extractArchive(zip, game));
  std::map<std::string, std::string> expected = {{"dos", "<dir>"}, {"unix", "<dir>"}, {"file", "f"}};
  EXPECT_EQ(tree(game), expected);
}

TEST_F(PayloadTest, ReplacesExistingAndReadOnlyFilesAndLeftoverTemporaryFiles) {
  ASSERT_TRUE(writeFile(game + "\\plain.txt", "old plain"));
  ASSERT_TRUE(writeFile(game + "\\readonly.txt", "old read-only", 0444));
  ASSERT_TRUE(GetFileAttributesW(widen(game + "\\readonly.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(writeFile(game + "\\left.txt.norvane-new", std::string(5000, 'z')));
  std::string zip = buildZip({{.name = "left.txt", .content = "new left"},
                              {.name = "plain.txt", .content = "new plain"},
                              {.name = "readonly.txt", .content = "new read-only"}});
  Status s = extractArchive(zip, game);
  ASSERT_TRUE(s) << s.error().text();
  std::map<std::string, std::string> expected = {
      {"left.txt", "new left"}, {"plain.txt", "new plain"}, {"readonly.txt", "new read-only"}};
  EXPECT_EQ(tree(game), expected);
}

TEST_F(PayloadTest, UnpackingTwiceEqualsUnpackingOnce) {
  std::string zip = buildZip({{.name = "cstrike/", .content = ""},
                              {.name = "cstrike/resource/a.txt", .content = std::string(200000, 'a')},
                              {.name = "b.txt", .content = "b", .method = 0}});
  ASSERT_TRUE(extractArchive(zip, game));
  auto once = tree(game);
  ASSERT_TRUE(extractArchive(zip, game));
  EXPECT_EQ(tree(game), once);
  EXPECT_EQ(once.size(), 4u);
  EXPECT_EQ(once["cstrike\\resource\\a.txt"], std::string(200000, 'a'));
}

TEST_F(PayloadTest, TargetHeldOpenWithoutDeleteSharingFailsAtTheRename) {
  const std::string target = game + "\\held.txt";
  ASSERT_TRUE(writeFile(target, "old"));
  UniqueHandle held(CreateFileW(widen(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  Status s = extractArchive(buildZip({{.name = "held.txt", .content = "new"}, {.name = "after.txt", .content = "a"}}), game);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("rename " + target + ".norvane-new " + target + ": ")) << s.error().text();
  held.reset();
  std::map<std::string, std::string> expected = {{"held.txt", "old"}};
  EXPECT_EQ(tree(game), expected);  // no temporary file stays; later entries are not unpacked
}

TEST_F(PayloadTest, DamagedEntryLeavesItsTargetAndNoTemporaryFile) {
  FixtureLayout layout;
  std::string zip = buildZip({{.name = "a.txt", .content = "first"},
                              {.name = "b.txt", .content = std::string(3000, 'b')},
                              {.name = "c.txt", .content = "third"}},
                             "", &layout);
  zip[layout.dataOffset[1] + 2] ^= 0x20;
  ASSERT_TRUE(writeFile(game + "\\b.txt", "old b"));
  Status s = extractArchive(zip, game);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("zip: entry \"b.txt\": ")) << s.error().text();
  std::map<std::string, std::string> expected = {{"a.txt", "first"}, {"b.txt", "old b"}};
  EXPECT_EQ(tree(game), expected);
}

TEST(PayloadModule, TakesTheModuleAndTheManifest) {
  std::string zip = buildZip({{.name = "README_SK.txt", .content = "r"},
                              {.name = "Norvane/Tools/Norvane-Config.ps1", .content = "module v1"},
                              {.name = "Norvane/Tools/payload-manifest.sha256", .content = "manifest"},
                              {.name = "Norvane\\Tools\\Norvane-Config.ps1", .content = "module v2"}});
  Result<ModuleAndManifest> r = helperAndManifestFromArchive(zip);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->module, "module v2");  // backslashes taken; the later entry wins
  EXPECT_EQ(r->manifest, "manifest");
}

TEST(PayloadModule, MissingOrEmptyModuleOrManifestIsAnError) {
  const std::string module = "Norvane/Tools/Norvane-Config.ps1", manifest = "Norvane/Tools/payload-manifest.sha256";
  std::vector<std::vector<FixtureEntry>> cases = {
      {{.name = module, .content = "m"}},
      {{.name = manifest, .content = "x"}},
      {{.name = module, .content = ""}, {.name = manifest, .content = "x"}},
      {{.name = module, .content = "m"}, {.name = manifest, .content = ""}},
      {{.name = module, .content = "m"}, {.name = manifest, .content = "x"}, {.name = manifest, .content = ""}},
      {{.name = "norvane/tools/norvane-config.ps1", .content = "m"}, {.name = manifest, .content = "x"}},
      {{.name = module, .content = "m"}, {.name = "Norvane/Tools/Payload-Manifest.sha256", .content = "x"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Result<ModuleAndManifest> r = helperAndManifestFromArchive(buildZip(cases[i]));
    ASSERT_FALSE(r) << "case " << i;
    EXPECT_EQ(r.error().text(), kMissing) << "case " << i;
  }
}

TEST(PayloadModule, OtherEntriesAreNotRead) {
  FixtureLayout layout;
  std::string zip = buildZip({{.name = "damaged.txt", .content = "damaged content"},
                              {.name = "Norvane/Tools/Norvane-Config.ps1", .content = "m"},
                              {.name = "Norvane/Tools/payload-manifest.sha256", .content = "x"}},
                             "", &layout);
  zip[layout.dataOffset[0]] ^= 0x7F;
  EXPECT_TRUE(helperAndManifestFromArchive(zip));
  zip[layout.dataOffset[1]] ^= 0x7F;  // the module itself damaged
  Result<ModuleAndManifest> r = helperAndManifestFromArchive(zip);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("zip: entry \"Norvane/Tools/Norvane-Config.ps1\": ")) << r.error().text();
}

TEST(PayloadModule, ReadsTheEmbeddedArchive) {
  Result<ModuleAndManifest> r = helperAndManifestFromPayload();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->module.empty());
  size_t lines = 0;
  for (size_t at = 0; (at = r->manifest.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 21u);
  EXPECT_TRUE(r->manifest.ends_with("  valve/resource/valve_english.txt\r\n"));
}

}  // namespace
}  // namespace norvane
