#include <gtest/gtest.h>

#include <optional>

#include "base/fs.h"
#include "install/layout.h"
#include "process_test_support.h"

namespace norvane {
namespace {

using ScopedEnv = testing::ScopedEnvironment;
using testing::ScratchDir;

TEST(InstallDir, FallsBackOnlyForBlankProgramFiles) {
  struct Case { std::optional<std::string> programFiles; const char* want; } cases[] = {
      {std::nullopt, "C:\\Program Files\\Norvane\\Game Launcher"},
      {"", "C:\\Program Files\\Norvane\\Game Launcher"},
      {" \t ", "C:\\Program Files\\Norvane\\Game Launcher"},
      {"D:\\Apps\\", "D:\\Apps\\Norvane\\Game Launcher"},
      {"D:/Apps//x/../", "D:\\Apps\\Norvane\\Game Launcher"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("ProgramFiles", c.programFiles);
    EXPECT_EQ(installDir(), c.want) << (c.programFiles ? "'" + *c.programFiles + "'" : "unset");
  }
}

TEST(AtomicWriteFile, ReplacesTargetAndLeftoverNewFile) {
  ScratchDir dir;
  const std::string target = dir / "sub\\deeper\\x.exe";
  ASSERT_TRUE(makeDirs(dir / "sub\\deeper"));
  ASSERT_TRUE(writeFile(target, "old content that is longer"));
  ASSERT_TRUE(writeFile(target + ".new", "interrupted run"));

  ASSERT_TRUE(atomicWriteFile(target, "new", 0755));
  EXPECT_EQ(readFile(target).value_or("?"), "new");
  EXPECT_FALSE(pathExists(target + ".new"));
}

TEST(AtomicWriteFile, CreatesMissingFolders) {
  ScratchDir dir;
  ASSERT_TRUE(atomicWriteFile(dir / "a\\b\\c.ico", "icon", 0644));
  EXPECT_EQ(readFile(dir / "a\\b\\c.ico").value_or("?"), "icon");
}

TEST(AtomicWriteFile, ErrorsNameOperationPathAndReason) {
  ScratchDir dir;
  ASSERT_TRUE(writeFile(dir / "file", "x"));
  ASSERT_TRUE(makeDirs(dir / "folder.ico"));

  // The holding folder cannot be made: a file stands in its place.
  Status s = atomicWriteFile(dir / "file\\x.exe", "data", 0644);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text().rfind("mkdir " + (dir / "file"), 0), 0u) << s.error().text();

  // The target is a folder: the staged file is written, the rename fails.
  s = atomicWriteFile(dir / "folder.ico", "data", 0644);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "rename " + (dir / "folder.ico.new") + " " + (dir / "folder.ico") + ": " +
                                  systemMessage(ERROR_ACCESS_DENIED));
}

TEST(FileCopy, ReplacesExistingContentCompletely) {
  ScratchDir dir;
  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writeFile(dir / "src.bin", big));
  ASSERT_TRUE(makeDirs(dir / "out"));
  ASSERT_TRUE(writeFile(dir / "out\\dst.bin", std::string(400 * 1024, 'z')));

  ASSERT_TRUE(copyFile(dir / "src.bin", dir / "out\\dst.bin"));
  EXPECT_EQ(readFile(dir / "out\\dst.bin").value_or("?"), big);

  ASSERT_TRUE(copyFile(dir / "src.bin", dir / "new\\folder\\dst.bin"));
  EXPECT_EQ(readFile(dir / "new\\folder\\dst.bin").value_or("?"), big);
}

TEST(FileCopy, ErrorsNameOperationPathAndReason) {
  ScratchDir dir;
  ASSERT_TRUE(writeFile(dir / "src", "x"));
  ASSERT_TRUE(makeDirs(dir / "dst"));

  Status s = copyFile(dir / "missing", dir / "out");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + (dir / "missing") + ": " + systemMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(pathExists(dir / "out"));

  s = copyFile(dir / "src", dir / "dst");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + (dir / "dst") + ": " + systemMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace norvane
