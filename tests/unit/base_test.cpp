#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/error.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane {
namespace {

TEST(CleanPath, FollowsTheWindowsRules) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "."},
      {".", "."},
      {"a/b\\c", "a\\b\\c"},
      {"a\\\\b//c\\", "a\\b\\c"},
      {"./x", "x"},
      {"a/../x", "x"},
      {"a/../../x", "..\\x"},
      {"..", ".."},
      {"/x", "\\x"},
      {"\\..\\x", "\\x"},
      {"C:\\", "C:\\"},
      {"C:\\Program Files\\", "C:\\Program Files"},
      {"C:/a/./b/../c", "C:\\a\\c"},
      {"C:x", "C:x"},
      {"//server/share/x", "\\\\server\\share\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(JoinPath, PutsOneSeparatorBetweenParts) {
  EXPECT_EQ(joinPath({"C:\\Program Files\\", "Norvane", "Game Launcher"}), "C:\\Program Files\\Norvane\\Game Launcher");
  EXPECT_EQ(joinPath({"D:\\Games", "", "x"}), "D:\\Games\\x");
}

TEST(IsAbsolutePath, DriveWithSeparatorOrTwoSeparators) {
  EXPECT_TRUE(isAbsolutePath("C:\\x"));
  EXPECT_TRUE(isAbsolutePath("c:/x"));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share"));
  EXPECT_TRUE(isAbsolutePath("\\\\?\\C:\\x"));
  EXPECT_FALSE(isAbsolutePath("\\x"));
  EXPECT_FALSE(isAbsolutePath("C:x"));
  EXPECT_FALSE(isAbsolutePath("x\\y"));
}

TEST(Utf, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(widen("a\xC3\xA1"), L"a\u00E1");
  EXPECT_EQ(widen("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(widen("\xE2\x82"), L"\uFFFD\uFFFD");
  EXPECT_EQ(narrow(widen("Inštalácia ✓ 😀")), "Inštalácia ✓ 😀");
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

TEST(Error, WrapReadsContextColonCause) {
  Error e = Error::wrap("zápis Launchera", Error::wrap("inner", Error("root")));
  EXPECT_EQ(e.text(), "zápis Launchera: inner: root");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "inner: root");
}

TEST(Rfc3339, OffsetOrZ) {
  EXPECT_EQ(formatRfc3339({2026, 9, 28, 11, 48, 26, 120}), "2026-09-28T11:48:26+02:00");
  EXPECT_EQ(formatRfc3339({2026, 1, 2, 3, 4, 5, 0}), "2026-01-02T03:04:05Z");
  EXPECT_EQ(formatRfc3339({2026, 1, 2, 3, 4, 5, -330}), "2026-01-02T03:04:05-05:30");
}

}  // namespace
}  // namespace norvane
