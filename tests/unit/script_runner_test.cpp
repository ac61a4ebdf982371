#include "cs16/script_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_test_support.h"

namespace norvane {
namespace {

using testing::doublePath;
using testing::installDouble;
using testing::readLines;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::ScratchDir;

struct EchoedArgs {
  std::vector<std::string> byShell;    // CommandLineToArgvW
  std::vector<std::string> byRuntime;  // the C run-time
};

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Parses argv_echo's report: "clw N", N lines "x<hex>", "crt N", N lines.
EchoedArgs parseEcho(const std::string& output) {
  EchoedArgs echoed;
  std::vector<std::string>* current = nullptr;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.rfind("clw ", 0) == 0) current = &echoed.byShell;
    else if (line.rfind("crt ", 0) == 0) current = &echoed.byRuntime;
    else if (current && !line.empty() && line[0] == 'x') current->push_back(fromHex(line.substr(1)));
  }
  return echoed;
}

TEST(QuoteArgument, FollowsTheWindowsRules) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"a\\\\b c", "\"a\\\\b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArgument(c.in), c.out) << c.in;
}

// The hard cases, each sent through a real child that reports how both usual
// splitters saw its command line.
const std::vector<std::string>& hardArguments() {
  static const std::vector<std::string> cases = {
      "",
      "plain",
      "a b",
      "a\tb",
      "  ",
      "\"",
      "\"\"",
      "a\"b c",
      "a\\",
      "a b\\",
      "a b\\\\",
      "\\",
      "\\\\server\\share\\",
      "a\\\"b",
      "a\\\\\"b c",
      "trailing quote\"",
      "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Half-Life",
      "D:\\Hry\\Žltý kôň\\ľščťžýáíéúäňô\\",
      "-GamePath=C:\\x y\\\"",
  };
  return cases;
}

TEST(StartHidden, HardArgumentsRoundTripThroughBothSplitters) {
  // Forwards and backwards, so every case is once early and once last on the
  // command line (an empty or backslash-ended last argument is the classic
  // place for a quoting fault).
  const std::string program = doublePath("argv_echo");
  std::vector<std::string> forwards = hardArguments();
  std::vector<std::string> backwards(forwards.rbegin(), forwards.rend());
  for (const auto& args : {forwards, backwards}) {
    auto run = startHidden(program, args, OutputMode::Combined, /*wait=*/true);
    ASSERT_TRUE(run) << run.error().text();
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    EchoedArgs echoed = parseEcho(run->output);
    EXPECT_EQ(echoed.byShell, expected);
    EXPECT_EQ(echoed.byRuntime, expected);
  }
}

TEST(StartHidden, ProgramPathWithBlanksIsTheFirstArgument) {
  ScratchDir scratch("runner-blank");
  const std::string program = scratch / "dir with blank\\argv echo.exe";
  ASSERT_TRUE(installDouble("argv_echo", program));
  auto run = startHidden(program, {"x"}, OutputMode::Combined, /*wait=*/true);
  ASSERT_TRUE(run) << run.error().text();
  EchoedArgs echoed = parseEcho(run->output);
  EXPECT_EQ(echoed.byShell, (std::vector<std::string>{program, "x"}));
  EXPECT_EQ(echoed.byRuntime, (std::vector<std::string>{program, "x"}));
}

TEST(StartHidden, ExitCodesArriveAsUnsigned32BitValues) {
  for (uint32_t code : {0u, 10u, 3000000000u, 4294967295u}) {
    auto run = startHidden(doublePath("argv_echo"), {"--echo-exit=" + std::to_string(code)}, OutputMode::None,
                           /*wait=*/true);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_TRUE(run->hasExitCode);
    EXPECT_EQ(run->exitCode, code);
  }
}

TEST(StartHidden, OutputModesCaptureWhatTheySay) {
  std::string combined, stdoutOnly;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    combined.append("o").append(n).append("\ne").append(n).append("\n");
    stdoutOnly.append("o").append(n).append("\n");
  }
  struct Case { OutputMode mode; std::string expected; } cases[] = {
      {OutputMode::Combined, combined},
      {OutputMode::StdoutOnly, stdoutOnly},
      {OutputMode::None, ""},
  };
  for (const auto& c : cases) {
    auto run = startHidden(doublePath("argv_echo"), {"--echo-interleave=300"}, c.mode, /*wait=*/true);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 0u);
    EXPECT_EQ(run->output, c.expected) << static_cast<int>(c.mode);
  }
}

TEST(StartHidden, DrainsMegabytesOfOutputWhileTheChildRuns) {
  const size_t size = 12u * 1024 * 1024;
  auto run = startHidden(doublePath("argv_echo"), {"--echo-spew=" + std::to_string(size)}, OutputMode::Combined,
                         /*wait=*/true);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exitCode, 0u);
  ASSERT_EQ(run->output.size(), size);
  for (size_t at : {size_t{0}, size_t{65535}, size_t{65536}, size / 2 + 7, size - 1}) {
    EXPECT_EQ(run->output[at], static_cast<char>('a' + (at % 65536) % 26)) << at;
  }
}

TEST(StartHidden, NotWaitingReturnsOnceStarted) {
  auto run = startHidden(doublePath("argv_echo"), {"--echo-exit=3"}, OutputMode::None, /*wait=*/false);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_FALSE(run->hasExitCode);
}

TEST(StartHidden, ChildInheritsOnlyItsStandardHandles) {
  // An inheritable pipe end of our own must not reach the child: once we
  // close our copy, the pipe is broken although the child still runs.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, /*bInheritHandle=*/TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  auto run = startHidden(doublePath("argv_echo"), {"--echo-sleep=5000"}, OutputMode::Combined, /*wait=*/false);
  ASSERT_TRUE(run) << run.error().text();
  CloseHandle(writeEnd);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(readEnd);
}

TEST(StartHidden, SystemProgramsComeFromTheSystemFolder) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string folder = narrow(std::wstring_view(system, n));
  Program reg = systemProgram("reg.exe");
  EXPECT_TRUE(equalFold(reg.path, folder + "\\reg.exe")) << reg.path;
  EXPECT_EQ(reg.name, "reg.exe");
  Program ps = windowsPowerShell();
  EXPECT_TRUE(equalFold(ps.path, folder + "\\WindowsPowerShell\\v1.0\\powershell.exe")) << ps.path;
  EXPECT_EQ(ps.name, "powershell.exe");
}

TEST(StartHidden, NamesAreNeverLookedUpInPathOrTheCurrentFolder) {
  ScratchDir scratch("runner-lookup");
  ASSERT_TRUE(installDouble("recorder", scratch / "bin\\prog.exe"));
  ASSERT_TRUE(installDouble("recorder", scratch / "bin\\reg.exe"));
  const std::string log = scratch / "ran.log";
  ScopedEnv logEnv("NORVANE_REC_LOG", log);
  ScopedEnv path("PATH", scratch / "bin");
  ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT");
  ScopedCurrentDir inBin(scratch / "bin");
  for (const char* name : {"prog", "prog.exe", "reg.exe", ".\\prog.exe", "bin\\prog.exe"}) {
    SCOPED_TRACE(name);
    auto run = startHidden(std::string(name), {}, OutputMode::Combined, /*wait=*/true);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text().rfind(std::string("start ") + name + ": ", 0), 0u) << run.error().text();
  }
  EXPECT_FALSE(pathExists(log));
  // Control: the same double runs when given by its full path.
  ASSERT_TRUE(startHidden(scratch / "bin\\prog.exe", {}, OutputMode::Combined, /*wait=*/true));
  EXPECT_EQ(readLines(log).size(), 1u);
}

TEST(StartHidden, PowerShellPlantedOnPathOrInTheCurrentFolderNeverRuns) {
  ScratchDir scratch("runner-planted");
  const std::string cwd = scratch / "cwd";
  ASSERT_TRUE(installDouble("recorder", cwd + "\\powershell.exe"));
  const std::string log = scratch / "ran.log";
  ScopedEnv logEnv("NORVANE_REC_LOG", log);
  ScopedEnv output("NORVANE_REC_OUTPUT", "planted");
  ScopedCurrentDir inCwd(cwd);

  // Windows PowerShell is taken away from the system folder: nothing else
  // stands in for it, whatever PATH names.
  {
    testing::ScopedSystemProgram gone(testing::kPowerShell, "");
    ASSERT_TRUE(gone.ready());
    for (std::string path : {cwd, cwd + ";.;", std::string(".\\"), std::string("cwd")}) {
      SCOPED_TRACE("PATH=" + path);
      ScopedEnv pathEnv("PATH", path);
      ScriptResult r = runPS("C:\\x.ps1", {});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.output.find("planted"), std::string::npos);
      EXPECT_FALSE(pathExists(log));
    }
  }

  // Control: the double in the system folder's place runs.
  testing::ScopedSystemProgram system(testing::kPowerShell, "recorder");
  ASSERT_TRUE(system.ready());
  ScopedEnv pathEnv("PATH", cwd);
  ScriptResult r = runPS("C:\\x.ps1", {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "planted");
  EXPECT_EQ(readLines(log).size(), 1u);
}

TEST(RunPS, MissingPowerShellGivesOneAndTheFailureText) {
  testing::ScopedSystemProgram gone(testing::kPowerShell, "");
  ASSERT_TRUE(gone.ready());
  auto start = startHidden(windowsPowerShell(), {}, OutputMode::Combined, /*wait=*/true);
  ASSERT_FALSE(start);
  ASSERT_FALSE(start.error().text().empty());
  EXPECT_EQ(start.error().text().rfind("start " + windowsPowerShell().path + ": ", 0), 0u) << start.error().text();

  ScriptResult r = runPS("C:\\Tools\\Norvane-Config.ps1", {"-Action", "Check"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, start.error().text() + "\n");
}

TEST(RunPS, PassesPrefixScriptAndArgumentsAndTheExitCode) {
  ScratchDir scratch("runner-ps");
  testing::ScopedSystemProgram powershell(testing::kPowerShell, "recorder");
  ASSERT_TRUE(powershell.ready());
  const std::string log = scratch / "calls.log";
  ScopedEnv logEnv("NORVANE_REC_LOG", log);
  ScopedEnv output("NORVANE_REC_OUTPUT", "Hotovo\\n");

  for (long long code : {0LL, 10LL, 3000000000LL}) {
    ScopedEnv exit("NORVANE_REC_EXIT", std::to_string(code));
    ScriptResult r = runPS("C:\\Program Files\\Norvane\\Game Launcher\\Tools\\Norvane-Config.ps1",
                           {"-Action", "Install", "-GamePath", "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Half-Life",
                            "-Silent", ""});
    EXPECT_EQ(r.exitCode, code);
    EXPECT_EQ(r.output, "Hotovo\n");
  }
  auto lines = readLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "
            "\"C:\\Program Files\\Norvane\\Game Launcher\\Tools\\Norvane-Config.ps1\" -Action Install -GamePath "
            "\"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Half-Life\" -Silent \"\"");
}

TEST(StartHiddenRaw, PassesTheCommandTextToCmdUnchanged) {
  auto run = startHiddenRaw(systemProgram("cmd.exe"), "/C echo \"a  b\"& exit /b 7", OutputMode::Combined, /*wait=*/true);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exitCode, 7u);
  EXPECT_EQ(trimSpace(run->output), "\"a  b\"");
}

}  // namespace
}  // namespace norvane
