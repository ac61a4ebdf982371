"""The files the payload places in the game folder: encodings, line ends and,
for the TAB configurations and the client info, their exact lines."""
import os
import re
import unittest

from harness import ROOT

MODULE = os.path.join(ROOT, "module")

# file -> (encoding, line end)
FORMATS = {
    "INSTALL_NORVANE_TAB.bat": ("ascii", "\r\n"),
    "INSTALL_NORVANE_TAB.cmd": ("ascii", "\r\n"),
    "CHECK_NORVANE_TAB.bat": ("ascii", "\r\n"),
    "RESTORE_DEFAULT_TAB.bat": ("ascii", "\r\n"),
    "RESTORE_DEFAULT_TAB.cmd": ("ascii", "\r\n"),
    "Norvane_TAB.cfg": ("ascii", "\r\n"),
    "Norvane_TAB_DEFAULT.cfg": ("ascii", "\r\n"),
    "NORVANE_CLIENT_INFO.txt": ("ascii", "\n"),
    "Tools-README.txt": ("utf-8", "\n"),
}

EXACT_LINES = {
    "Norvane_TAB.cfg": [
        "// Norvane Slovak Scoreboard - klientsky TAB HOLD",
        "// Tamberlyn Dev Team",
        "// Spusta sa automaticky cez userconfig.cfg a ako zaloha aj cez autoexec.cfg.",
        "",
        "-showscores",
        "-alt1",
        'alias +norvane_tab "norvane_score_open"',
        'alias -norvane_tab "norvane_score_close"',
        'bind "TAB" "+norvane_tab"',
        "",
        'echo "[Norvane] TAB klient je aktivny: TAB = +norvane_tab"',
    ],
    "Norvane_TAB_DEFAULT.cfg": [
        "// Norvane - navrat na povodny Counter-Strike 1.6 scoreboard",
        "",
        "-showscores",
        "-alt1",
        "unalias +norvane_tab",
        "unalias -norvane_tab",
        'bind "TAB" "+showscores"',
        "",
        'echo "[Norvane] TAB = +showscores"',
    ],
    "NORVANE_CLIENT_INFO.txt": [
        "Norvane Game Launcher + CS 1.6 Slovak Client",
        "SetupVersion: 1.6.2",
        "GameLauncherVersion: 1.7.5",
        "GameLauncherGames: Counter-Strike 1.6, Counter-Strike 2",
        "TAB client config: cstrike\\Norvane_TAB.cfg",
        "Payload launcher: Norvane\\Launcher\\Norvane.Launcher.exe",
        "Installer: Norvane_GameLauncher_v1.6.2_Setup.exe",
        "SteamAppCS16: 10",
        "SteamAppCS2: 730",
        "Developer: Tamberlyn Dev Team",
    ],
}


def read(name):
    with open(os.path.join(MODULE, name), "rb") as f:
        return f.read()


class GameFilesTest(unittest.TestCase):
    def test_encoding_and_line_ends(self):
        for name, (encoding, newline) in FORMATS.items():
            with self.subTest(file=name):
                data = read(name)
                self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
                text = data.decode(encoding)  # raises on a byte outside the encoding
                self.assertTrue(text.endswith(newline), "ends with a line end")
                if newline == "\r\n":
                    self.assertNotRegex(text, r"\r(?!\n)|(?<!\r)\n", "only CR LF")
                else:
                    self.assertNotIn("\r", text)
                self.assertNotIn("PLACEHOLDER", text)

    def test_exact_lines(self):
        for name, lines in EXACT_LINES.items():
            with self.subTest(file=name):
                newline = FORMATS[name][1]
                self.assertEqual(read(name).decode("ascii"), newline.join(lines) + newline)

    def test_tools_readme_is_slovak_titled_and_names_the_service_scripts(self):
        text = read("Tools-README.txt").decode("utf-8")
        lines = text.split("\n")
        self.assertEqual(lines[0], "Norvane – servisné nástroje")
        self.assertEqual(lines[1], "=" * len(lines[0]))
        for name in ("INSTALL_NORVANE_TAB.cmd", "CHECK_NORVANE_TAB.bat", "RESTORE_DEFAULT_TAB.cmd"):
            self.assertIn(name, text)
        self.assertRegex(text, "[áäčďéíĺľňóôŕšťúýž]")

    def test_service_scripts_use_no_unquoted_path_expansion(self):
        # A path in %...% form on an unquoted echo or redirect would break at "&";
        # the scripts read paths only through delayed expansion or in quotes.
        for name in ("INSTALL_NORVANE_TAB.bat", "CHECK_NORVANE_TAB.bat", "RESTORE_DEFAULT_TAB.bat"):
            with self.subTest(file=name):
                for line in read(name).decode("ascii").split("\r\n"):
                    for var in re.findall(r"%(GAME_ROOT|LOG_FILE|MODULE|PS_EXE)[%:]", line):
                        self.assertRegex(line, r'^set "GAME_ROOT=', "path %%%s%% outside a quoted set" % var)


if __name__ == "__main__":
    unittest.main()
