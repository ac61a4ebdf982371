#include "install/launcher_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_test_support.h"

namespace norvane {
namespace {

using testing::readLines;
using testing::ScopedEnv;
using testing::ScratchDir;

const char* const kAskGame = "tasklist.exe /FI \"IMAGENAME eq Norvane.GameLauncher.exe\" /NH";
const char* const kAskPayload = "tasklist.exe /FI \"IMAGENAME eq Norvane.Launcher.exe\" /NH";

// Each scenario scripts the task list per image name ("substring|exit|stream|output"
// lines for the recording double standing in for tasklist.exe).
TEST(LauncherRunning, AsksForBothImageNamesAndReportsTheFirstFound) {
  const std::string none = "INFO: No tasks are running which match the specified criteria.\\n";
  struct Case {
    const char* name;
    std::string rules;
    bool running;
    const char* image;
    std::vector<std::string> calls;
  } cases[] = {
      {"only the payload's launcher",
       "eq Norvane.Launcher.exe|0|o|Norvane.Launcher.exe  4242 Console  1  20,112 K\\n\n|0|o|" + none, true,
       "Norvane.Launcher.exe", {kAskGame, kAskPayload}},
      {"both", "Launcher.exe|0|o|\\nNorvane.GameLauncher.exe  17 Console 1 9,000 K\\nNorvane.Launcher.exe  18\\n\n", true,
       "Norvane.GameLauncher.exe", {kAskGame}},
      {"other letter case", "GameLauncher|0|o|NORVANE.GAMELAUNCHER.EXE  17 Console\\n\n", true,
       "Norvane.GameLauncher.exe", {kAskGame}},
      {"neither", "|0|o|" + none, false, "", {kAskGame, kAskPayload}},
      {"the name only on standard error", "|0|e|Norvane.GameLauncher.exe Norvane.Launcher.exe\\n\n", false, "",
       {kAskGame, kAskPayload}},
      {"a failing task list", "|1|o|Norvane.GameLauncher.exe Norvane.Launcher.exe\\n\n", false, "",
       {kAskGame, kAskPayload}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("launcher");
    testing::ScopedSystemProgram tasklist("tasklist.exe", "recorder");
    ASSERT_TRUE(tasklist.ready());
    ASSERT_TRUE(writeFile(scratch / "rules.txt", c.rules));
    ScopedEnv rules("NORVANE_REC_RULES", scratch / "rules.txt");
    ScopedEnv log("NORVANE_REC_LOG", scratch / "calls.log");

    LauncherStatus status = launcherRunning();
    EXPECT_EQ(status.running, c.running);
    EXPECT_EQ(status.imageName, c.image);
    EXPECT_EQ(readLines(scratch / "calls.log"), c.calls);
  }
}

TEST(LauncherRunning, MissingTaskListMeansNotRunning) {
  testing::ScopedSystemProgram gone("tasklist.exe", "");
  ASSERT_TRUE(gone.ready());
  LauncherStatus status = launcherRunning();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.imageName, "");
}

}  // namespace
}  // namespace norvane
