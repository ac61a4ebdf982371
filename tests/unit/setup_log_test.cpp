#include <gtest/gtest.h>

#include "base/fs.h"
#include "install/setup_log.h"
#include "process_test_support.h"

namespace norvane {
namespace {

using ScopedEnv = testing::ScopedEnvironment;
using testing::ScratchDir;

class SetupLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TMP", tmp_.path());
    env_.set("TEMP", tmp_.path());
  }
  ScratchDir tmp_;
  ScopedEnv env_;
};

TEST_F(SetupLogTest, HeaderAndLinesEndInCrLf) {
  SetupLog log = SetupLog::start("1.7.1", "2026-09-28T11:48:26+02:00");
  EXPECT_EQ(log.path(), tmp_ / "Norvane_GameLauncher_Setup.log");
  log.append("BackupPayload code=-1 output=a\nb");
  log.append("SUCCESS");
  EXPECT_EQ(readFile(log.path()).value_or("?"),
            "Norvane Game Launcher Setup 1.7.1\r\nSTART 2026-09-28T11:48:26+02:00\r\n"
            "BackupPayload code=-1 output=a\nb\r\nSUCCESS\r\n");
}

TEST_F(SetupLogTest, NewRunReplacesTheOldLog) {
  SetupLog::start("1.7.1", "2026-01-01T00:00:00Z").append("SUCCESS");
  SetupLog log = SetupLog::start("1.7.1", "2026-01-02T00:00:00Z");
  EXPECT_EQ(readFile(log.path()).value_or("?"), "Norvane Game Launcher Setup 1.7.1\r\nSTART 2026-01-02T00:00:00Z\r\n");
}

TEST_F(SetupLogTest, MissingLogIsNotCreatedByAppending) {
  SetupLog log(tmp_ / "gone.log");
  log.append("SUCCESS");
  EXPECT_FALSE(pathExists(tmp_ / "gone.log"));

  // A temporary folder that cannot hold the log: no header, no lines, no failure.
  ScopedEnv env;
  env.set("TMP", tmp_ / "missing\\folder");
  env.set("TEMP", tmp_ / "missing\\folder");
  SetupLog lost = SetupLog::start("1.7.1", "2026-01-01T00:00:00Z");
  lost.append("SUCCESS");
  EXPECT_FALSE(pathExists(lost.path()));
}

}  // namespace
}  // namespace norvane
