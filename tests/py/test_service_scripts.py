"""The service scripts in the game folder, run by Wine's cmd.exe the way
Explorer starts a batch file (cmd.exe /c ""<path>" <args>"), in a game folder
whose path holds blanks, "(x86)" and "&". powershell.exe is the double: it
records its command line and answers with the exit code a test asks for, or it
runs the real module under pwsh through the bridge."""
import os
import re
import shutil
import tempfile
import unittest

import harness
from psbridge import PsBridge

MODULE_DIR = os.path.join(harness.ROOT, "module")
SCRIPTS = ["INSTALL_NORVANE_TAB.bat", "INSTALL_NORVANE_TAB.cmd", "CHECK_NORVANE_TAB.bat",
           "RESTORE_DEFAULT_TAB.bat", "RESTORE_DEFAULT_TAB.cmd"]
PS_EXE = "C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"
RULE = "=" * 60
PAUSE = re.compile(r"(?i)press any key")
STAMP = r"\[[^\]\r\n]+\] "

# script -> what it shows and logs
SCRIPT = {
    "INSTALL_NORVANE_TAB.bat": dict(
        action="Install", quiet=True, module_kind="instalacny",
        banner="Norvane - Slovensky CS 1.6 + TAB scoreboard",
        ok_lines=["", "[OK] Norvane TAB klient bol uspesne aktivovany.",
                  "Po spusteni hry mozes v konzole overit: bind TAB", ""],
        fail_lines=["", "[CHYBA] Aktivacia Norvane TAB klienta zlyhala.", "Podrobnosti: Norvane_INSTALL.log"],
        end_ok="END: aktivacia bola uspesna; ExitCode=0", end_fail="END: aktivacia zlyhala; ExitCode=%d"),
    "CHECK_NORVANE_TAB.bat": dict(
        action="Check", quiet=False, module_kind="kontrolny",
        banner="Norvane - kontrola slovenskej instalacie a TAB klienta",
        ok_lines=["[OK] Povinne subory aj aktivacia TAB klienta su v poriadku.",
                  "V hernej konzole mozes overit: bind TAB", ""],
        fail_lines=["[CHYBA] Kontrola nasla problem. Pozri Norvane_INSTALL.log.", ""],
        end_ok="END: kontrola; ExitCode=0", end_fail="END: kontrola; ExitCode=%d"),
    "RESTORE_DEFAULT_TAB.bat": dict(
        action="Restore", quiet=True, module_kind="instalacny",
        banner="Norvane - navrat na povodny Counter-Strike 1.6 TAB",
        ok_lines=["[OK] Pri dalsom spusteni bude TAB opat pouzivat povodnu funkciu.",
                  "Hru pred kontrolou uplne restartuj.", ""],
        fail_lines=["[CHYBA] Povodne spravanie TAB sa nepodarilo obnovit."],
        end_ok="END: obnova bola uspesna; ExitCode=0", end_fail="END: obnova zlyhala; ExitCode=%d"),
}
BAT = {"INSTALL_NORVANE_TAB.cmd": "INSTALL_NORVANE_TAB.bat", "RESTORE_DEFAULT_TAB.cmd": "RESTORE_DEFAULT_TAB.bat"}


def windows(path):
    return "C:\\" + os.path.relpath(path, harness.drive_c()).replace("/", "\\")


class GameFolder:
    """A game folder under C: with the service scripts in it."""

    def __init__(self, case):
        self.top = tempfile.mkdtemp(prefix="norvane-gamefiles-", dir=harness.drive_c())
        self.path = os.path.join(self.top, "Program Files (x86)", "Steam & Co", "common", "Half-Life " + case)
        os.makedirs(os.path.join(self.path, "Norvane", "Tools"))
        for name in SCRIPTS:
            shutil.copyfile(os.path.join(MODULE_DIR, name), os.path.join(self.path, name))
        self.module = os.path.join(self.path, "Norvane", "Tools", "Norvane-Config.ps1")
        self.log = os.path.join(self.path, "Norvane_INSTALL.log")
        self.record = os.path.join(self.top, "powershell-calls.txt")
        self.win = windows(self.path)

    def run(self, script, args="", **env):
        """Starts the script as Explorer does, from another working folder."""
        cmdline = 'cmd.exe /c ""%s\\%s"%s"' % (self.win, script, " " + args if args else "")
        env.setdefault("NORVANE_PS_RECORD", windows(self.record))
        out = harness.run_cmdline(cmdline, env=harness.wine_env(**env), cwd="C:\\windows")
        out.text = out.stdout.decode("ascii", errors="replace").replace("\r\n", "\n")
        return out

    def log_lines(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8").split("\r\n")

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [line.rstrip() for line in f.read().splitlines()]

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


class ServiceScriptTestBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.powershell = harness.PowerShellDouble().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.powershell.__exit__(None, None, None)

    def game(self, module="# module stand-in\r\n"):
        game = GameFolder(self.id().rsplit(".", 1)[-1][:20])
        self.addCleanup(game.remove)
        if module is not None:
            with open(game.module, "w") as f:
                f.write(module)
        return game

    def expected_call(self, game, action, silent):
        return ('"%s" -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "%s\\Norvane\\Tools\\'
                'Norvane-Config.ps1" -Action %s -GamePath "%s"%s'
                % (PS_EXE, game.win, action, game.win, " -Silent" if silent else ""))


class ServiceScriptAnswerTest(ServiceScriptTestBase):
    """The double answers with the exit code asked for."""

    def test_result_lines_end_lines_and_exit_codes(self):
        for script, facts in SCRIPT.items():
            for code in (0, 1, 7):
                with self.subTest(script=script, code=code):
                    game = self.game()
                    out = game.run(script, NORVANE_PS_EXIT=code, NORVANE_PS_OUTPUT="[CHYBA] modul hlasi chybu\r\n"
                                   if code else "")
                    self.assertEqual(out.returncode, code, out.text)
                    lines = out.text.split("\n")
                    self.assertEqual(lines[:4], [RULE, "  " + facts["banner"], RULE, ""])
                    result = facts["ok_lines"] if code == 0 else facts["fail_lines"]
                    body = lines[4:] if code == 0 else lines[5:]
                    if code:
                        self.assertEqual(lines[4], "[CHYBA] modul hlasi chybu")
                    self.assertEqual(body[:len(result)], result)
                    self.assertEqual(game.calls(), [self.expected_call(game, facts["action"], False)])
                    log = game.log_lines()
                    self.assertEqual(log[0], "", "the empty line before START, and no byte-order mark")
                    self.assertRegex(log[1], "^%sSTART: %s; GamePath=%s$" % (STAMP, re.escape(script),
                                                                             re.escape(game.win)))
                    end = facts["end_ok"] if code == 0 else facts["end_fail"] % code
                    self.assertRegex(log[2], "^%s%s$" % (STAMP, re.escape(end)))
                    self.assertEqual(log[3:], [""])
                    self.assertRegex(out.text, PAUSE)

    def test_quiet_switch_in_any_case_silences_install_and_restore_only(self):
        cases = [("INSTALL_NORVANE_TAB.bat", "/S", True), ("INSTALL_NORVANE_TAB.bat", "/s", True),
                 ("INSTALL_NORVANE_TAB.bat", "", False), ("INSTALL_NORVANE_TAB.bat", "/X", False),
                 ("RESTORE_DEFAULT_TAB.bat", "/s", True), ("RESTORE_DEFAULT_TAB.bat", "", False),
                 ("CHECK_NORVANE_TAB.bat", "/S", False)]
        for script, args, quiet in cases:
            for code in (0, 1):
                with self.subTest(script=script, args=args, code=code):
                    game = self.game()
                    out = game.run(script, args, NORVANE_PS_EXIT=code)
                    self.assertEqual(out.returncode, code)
                    self.assertEqual(game.calls(), [self.expected_call(game, SCRIPT[script]["action"], quiet)])
                    if quiet:
                        self.assertNotRegex(out.text, PAUSE)
                    else:
                        self.assertRegex(out.text, PAUSE)

    def test_forwarders_pass_arguments_and_exit_codes(self):
        for forwarder, args, code in [("INSTALL_NORVANE_TAB.cmd", "/S", 0), ("INSTALL_NORVANE_TAB.cmd", "/S", 7),
                                      ("RESTORE_DEFAULT_TAB.cmd", "/s", 3000000000),
                                      ("RESTORE_DEFAULT_TAB.cmd", "", 1)]:
            with self.subTest(forwarder=forwarder, args=args, code=code):
                game = self.game()
                out = game.run(forwarder, args, NORVANE_PS_EXIT=code)
                self.assertEqual(out.returncode, code, out.text)
                self.assertEqual(game.calls(), [self.expected_call(game, SCRIPT[BAT[forwarder]]["action"],
                                                                   bool(args))])
                self.assertIn("START: %s; GamePath=%s" % (BAT[forwarder], game.win), game.log_lines()[1])
                if args:
                    self.assertNotRegex(out.text, PAUSE)
                else:
                    self.assertRegex(out.text, PAUSE)

    def test_missing_module_ends_with_2_before_powershell_runs(self):
        for script in SCRIPTS:
            with self.subTest(script=script):
                game = self.game(module=None)
                facts = SCRIPT[BAT.get(script, script)]
                out = game.run(script, "/S", NORVANE_PS_EXIT=0)
                self.assertEqual(out.returncode, 2, out.text)
                self.assertIn("[CHYBA] Chyba %s modul Norvane-Config.ps1.\n" % facts["module_kind"], out.text)
                log = game.log_lines()
                self.assertRegex(log[1], "^%sSTART: " % STAMP)
                self.assertRegex(log[2], "^%sCHYBA: chyba %s modul %s$" % (
                    STAMP, facts["module_kind"], re.escape(game.win + "\\Norvane\\Tools\\Norvane-Config.ps1")))
                self.assertEqual(log[3:], [""])
                self.assertEqual(game.calls(), [])
                # Only the check pauses after "/S".
                self.assertEqual(bool(PAUSE.search(out.text)), script == "CHECK_NORVANE_TAB.bat")

    def test_missing_powershell_ends_with_3(self):
        with harness.PowerShellDouble(present=False):
            for script in SCRIPTS:
                with self.subTest(script=script):
                    game = self.game()
                    out = game.run(script)
                    self.assertEqual(out.returncode, 3, out.text)
                    self.assertIn("[CHYBA] Windows PowerShell nebol najdeny.\n", out.text)
                    log = game.log_lines()
                    self.assertRegex(log[2], "^%sCHYBA: Windows PowerShell nebol najdeny: %s$"
                                     % (STAMP, re.escape(PS_EXE)))
                    self.assertEqual(log[3:], [""])
                    self.assertRegex(out.text, PAUSE)

    def test_log_lines_are_appended_to_an_existing_log(self):
        game = self.game()
        with open(game.log, "wb") as f:
            f.write(b"\xef\xbb\xbf2026-01-01 10:00:00  earlier line\r\n")
        game.run("CHECK_NORVANE_TAB.bat", NORVANE_PS_EXIT=0)
        log = game.log_lines()
        self.assertEqual(log[0], "\ufeff2026-01-01 10:00:00  earlier line")
        self.assertEqual(log[1], "")
        self.assertRegex(log[2], "START: CHECK_NORVANE_TAB.bat")


class ServiceScriptModuleTest(ServiceScriptTestBase):
    """The real module under pwsh, through the bridge."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bridge = PsBridge().start()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()
        super().tearDownClass()

    def setUp(self):
        with open(os.path.join(MODULE_DIR, "Norvane-Config.ps1"), encoding="utf-8", errors="replace") as f:
            if f.readline().strip() == "PLACEHOLDER":
                self.skipTest("the module is not written yet")

    def make_game(self):
        with open(os.path.join(MODULE_DIR, "Norvane-Config.ps1"), encoding="utf-8") as f:
            game = self.game(module=f.read())
        files = {"cstrike/Norvane_TAB.cfg": None, "cstrike/config.cfg": 'bind "TAB" "+showscores"\r\nname "hrac"\r\n',
                 "Norvane/Launcher/Norvane.Launcher.exe": "MZ", "cstrike/resource/cstrike_english.txt": "x",
                 "cstrike/resource/gameui_english.txt": "x", "platform/servers/serverbrowser_english.txt": "x",
                 "valve/resource/valve_english.txt": "x"}
        for rel, content in files.items():
            path = os.path.join(game.path, *rel.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is None:
                shutil.copyfile(os.path.join(MODULE_DIR, os.path.basename(rel)), path)
            else:
                with open(path, "w", newline="") as f:
                    f.write(content)
        return game

    def cstrike(self, game, name):
        with open(os.path.join(game.path, "cstrike", name), "rb") as f:
            return f.read().decode("utf-8")

    def test_install_check_restore_check_end_to_end(self):
        game = self.make_game()
        linux_root = game.path  # the bridge hands the module the Linux form of GamePath
        bridge = {"NORVANE_PS_BRIDGE": self.bridge.port}

        out = game.run("INSTALL_NORVANE_TAB.cmd", "/S", **bridge)
        self.assertEqual(out.returncode, 0, out.text)
        self.assertIn("[OK] Norvane TAB klient bol uspesne aktivovany.", out.text)
        self.assertNotRegex(out.text, PAUSE)
        self.assertIn("exec Norvane_TAB.cfg", self.cstrike(game, "userconfig.cfg"))

        out = game.run("CHECK_NORVANE_TAB.bat", **bridge)
        self.assertEqual(out.returncode, 0, out.text)
        self.assertIn("[OK] Povinne subory aj aktivacia TAB klienta su v poriadku.", out.text)

        out = game.run("RESTORE_DEFAULT_TAB.bat", "/S", **bridge)
        self.assertEqual(out.returncode, 0, out.text)
        self.assertIn("[OK] Pri dalsom spusteni bude TAB opat pouzivat povodnu funkciu.", out.text)
        self.assertNotIn("Norvane_TAB", self.cstrike(game, "userconfig.cfg"))

        # Now the TAB client is off: the check fails with the module's own line first.
        out = game.run("CHECK_NORVANE_TAB.bat", **bridge)
        self.assertEqual(out.returncode, 1, out.text)
        self.assertIn("[CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii.\n"
                      "[CHYBA] Kontrola nasla problem. Pozri Norvane_INSTALL.log.\n", out.text)

        with open(game.log, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.startswith(b"\r\n["), "a log begun by a service script has no byte-order mark")
        self.assertNotIn(b"\xef\xbb\xbf", raw)
        lines = raw.decode("utf-8").split("\r\n")
        script_lines = [l for l in lines if re.match(STAMP + "(START|END|CHYBA)", l)]
        module_lines = [l for l in lines if re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ", l)]
        self.assertEqual([re.sub("^" + STAMP, "", l) for l in script_lines], [
            "START: INSTALL_NORVANE_TAB.bat; GamePath=" + game.win, "END: aktivacia bola uspesna; ExitCode=0",
            "START: CHECK_NORVANE_TAB.bat; GamePath=" + game.win, "END: kontrola; ExitCode=0",
            "START: RESTORE_DEFAULT_TAB.bat; GamePath=" + game.win, "END: obnova bola uspesna; ExitCode=0",
            "START: CHECK_NORVANE_TAB.bat; GamePath=" + game.win, "END: kontrola; ExitCode=1"])
        starts = [l[21:] for l in module_lines if "  START: " in l]
        self.assertEqual(len(starts), 4)
        for action, line in zip(["Install", "Check", "Restore", "Check"], starts):
            # The module got the game path whole, without a trailing separator.
            self.assertTrue(line.startswith("START: Action=%s; GamePath=%s; " % (action, linux_root)), line)

    def test_failing_install_shows_the_module_error_and_pauses(self):
        game = self.make_game()
        os.remove(os.path.join(game.path, "cstrike", "Norvane_TAB.cfg"))
        out = game.run("INSTALL_NORVANE_TAB.bat", NORVANE_PS_BRIDGE=self.bridge.port)
        self.assertEqual(out.returncode, 1, out.text)
        self.assertIn("[CHYBA] Subor Norvane_TAB.cfg nebol najdeny.\n\n"
                      "[CHYBA] Aktivacia Norvane TAB klienta zlyhala.\nPodrobnosti: Norvane_INSTALL.log\n", out.text)
        self.assertRegex(out.text, PAUSE)
        self.assertRegex(game.log_lines()[-2], STAMP + "END: aktivacia zlyhala; ExitCode=1$")


if __name__ == "__main__":
    unittest.main()
