#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "setup/entry.h"
#include "setup/game_folder.h"
#include "setup/win32.h"

namespace norvane {
namespace {

TEST(UninstallSwitch, WholeArgumentInAnyCaseAnyPosition) {
  struct Case { const wchar_t* commandLine; bool uninstall; } cases[] = {
      {L"setup.exe /UNINSTALL", true},
      {L"setup.exe first --UnInStAlL third", true},
      {L"setup.exe \"--uninstall\"", true},
      {L"setup.exe -uninstall", false},
      {L"setup.exe --uninstall=x", false},
      {L"setup.exe /uninstall=x", false},
      {L"setup.exe uninstall", false},
      {L"setup.exe \"--uninstall \"", false},
      {L"--uninstall", false},  // the program name itself is never looked at
      {L"setup.exe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uninstallSwitch(commandLineArguments(c.commandLine)), c.uninstall) << narrow(c.commandLine);
  }
}

TEST(Utf16Ptr, ConvertsAndRefusesEmbeddedNul) {
  auto plain = utf16Ptr("Inštalácia ✓");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::wstring(plain.get()), L"In\u0161tal\u00e1cia \u2713");

  auto invalid = utf16Ptr("a\xff" "b\xc3");
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(std::wstring(invalid.get()), L"a\ufffdb\ufffd");

  auto empty = utf16Ptr("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], L'\0');

  EXPECT_EQ(utf16Ptr(std::string("a\0b", 3)), nullptr);
}

// Records the calls that the not-administrator path makes.
struct Recorded {
  int shellExecutes = 0;
  std::wstring verb, file, parameters;
  bool parametersNull = true, directoryNull = false;
  INT show = -1;
  std::vector<std::wstring> boxTexts;
  std::vector<std::wstring> boxTitles;
  std::vector<UINT> boxFlags;
  bool textNull = false;
  INT_PTR shellExecuteResult = 42;
  DWORD shellExecuteError = 0;
  int modesRun = 0;
};
Recorded* recorded = nullptr;

BOOL WINAPI fakeNotAdmin() { return FALSE; }
BOOL WINAPI fakeAdmin() { return TRUE; }
HINSTANCE WINAPI fakeShellExecute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  Recorded& r = *recorded;
  ++r.shellExecutes;
  r.verb = verb ? verb : L"<null>";
  r.file = file ? file : L"<null>";
  r.parametersNull = parameters == nullptr;
  r.parameters = parameters ? parameters : L"";
  r.directoryNull = directory == nullptr;
  r.show = show;
  SetLastError(r.shellExecuteError);
  return reinterpret_cast<HINSTANCE>(r.shellExecuteResult);
}
int WINAPI fakeMessageBox(HWND, LPCWSTR text, LPCWSTR title, UINT flags) {
  Recorded& r = *recorded;
  r.textNull = text == nullptr;
  r.boxTexts.push_back(text ? text : L"");
  r.boxTitles.push_back(title ? title : L"");
  r.boxFlags.push_back(flags);
  return IDOK;
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = shellApi();
    recorded = &rec_;
    shellApi() = ShellApi{&fakeNotAdmin, &fakeShellExecute, &fakeMessageBox};
  }
  void TearDown() override {
    shellApi() = saved_;
    recorded = nullptr;
  }
  static SetupModes countingModes() {
    return SetupModes{
        .runUninstaller = [] { recorded->modesRun += 100; },
        .detectCS16 = []() -> Result<std::string> {
          recorded->modesRun += 10;
          return fail("detection failed");
        },
        .runInstallerUI = [] { recorded->modesRun += 1; },
    };
  }
  ShellApi saved_{};
  Recorded rec_;
};

TEST_F(EntryTest, ElevatedStartGetsOnlyTheUninstallSwitch) {
  const std::wstring self = widen(executablePath().value());
  struct Case { std::vector<std::string> args; const wchar_t* parameters; } cases[] = {
      {{"/UNINSTALL", "extra"}, L"--uninstall"},
      {{"a", "--Uninstall"}, L"--uninstall"},
      {{"-uninstall", "x y"}, L""},
      {{}, L""},
  };
  for (const auto& c : cases) {
    rec_ = Recorded{};
    runSetup(c.args, countingModes());
    EXPECT_EQ(rec_.shellExecutes, 1);
    EXPECT_EQ(rec_.verb, L"runas");
    EXPECT_EQ(rec_.file, self);
    EXPECT_FALSE(rec_.parametersNull);  // an empty text, not a missing one
    EXPECT_EQ(rec_.parameters, c.parameters);
    EXPECT_TRUE(rec_.directoryNull);
    EXPECT_EQ(rec_.show, SW_SHOWNORMAL);
    EXPECT_TRUE(rec_.boxTexts.empty());
    EXPECT_EQ(rec_.modesRun, 0);  // the non-elevated process installs and uninstalls nothing
  }
}

TEST_F(EntryTest, RefusedElevationShowsExactlyOneErrorBox) {
  rec_.shellExecuteResult = SE_ERR_ACCESSDENIED;  // 5
  rec_.shellExecuteError = ERROR_CANCELLED;
  runSetup({"/uninstall"}, countingModes());
  ASSERT_EQ(rec_.boxTexts.size(), 1u);
  EXPECT_EQ(rec_.boxTitles[0], L"Norvane Setup");
  EXPECT_EQ(rec_.boxFlags[0], static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(narrow(rec_.boxTexts[0]),
            "Inštalátor potrebuje oprávnenie správcu.\n\nUAC spustenie zlyhalo (5): " + systemMessage(ERROR_CANCELLED));
  EXPECT_EQ(rec_.modesRun, 0);
}

TEST_F(EntryTest, AdministratorRunsTheChosenMode) {
  shellApi().isUserAnAdmin = &fakeAdmin;
  runSetup({"x", "/UnInstall"}, countingModes());
  EXPECT_EQ(rec_.modesRun, 100);  // uninstaller only: no detection, no window

  rec_.modesRun = 0;
  setGameFolderPath("");
  runSetup({"-uninstall"}, countingModes());
  EXPECT_EQ(rec_.modesRun, 11);  // detection, then the window
  EXPECT_EQ(gameFolderPath(), "");  // the detection error is dropped
  EXPECT_EQ(rec_.shellExecutes, 0);
  EXPECT_TRUE(rec_.boxTexts.empty());
}

TEST_F(EntryTest, MessageBoxTakesTitleBeforeTextAndDropsTextWithNul) {
  EXPECT_EQ(messageBox(nullptr, "Titulok", "Správa", MB_OK), IDOK);
  EXPECT_EQ(rec_.boxTitles.back(), L"Titulok");
  EXPECT_EQ(rec_.boxTexts.back(), L"Spr\u00e1va");
  EXPECT_FALSE(rec_.textNull);
  messageBox(nullptr, "Titulok", std::string("a\0b", 3), MB_OK);
  EXPECT_TRUE(rec_.textNull);
}

}  // namespace
}  // namespace norvane
