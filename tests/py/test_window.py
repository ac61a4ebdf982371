"""The setup window, driven as a user would under Wine and Xvfb: the real
setup executable, Program Files and the temporary folder in a scratch folder."""
import os
import unittest

import harness
from shell_driver import SetupSession

WS_DISABLED = 0x08000000
NOT_FOUND = "CS 1.6 nebolo nájdené. Launcher sa aj tak nainštaluje a bude pripravený pre CS2."
SUCCESS_TEXT = "Setup 1.7.1 bol úspešne nainštalovaný.\n\nChcete teraz spustiť Norvane Game Launcher 1.8.1?"

# class, text, style, x, y, width, height, id, font group
CONTROLS = [
    ("Static", "NORVANE GAME LAUNCHER", 0x50000000, 34, 28, 650, 42, 0, "title"),
    ("Static", "Setup 1.7.1  \u2022  Game Launcher 1.8.1  \u2022  Counter-Strike 1.6 + Counter-Strike 2",
     0x50000000, 36, 72, 670, 28, 0, "subtitle"),
    ("Static", "Nainštaluje aktuálny Norvane Game Launcher pre obe hry. Launcher používa oficiálny Steam klient, "
     "nie je crack ani NonSteam a neupravuje CS2 súbory.", 0x50000000, 36, 118, 680, 54, 0, "body"),
    ("Static", "\u2713 Counter-Strike 1.6: 7 LIVE serverov, Slovenčina + TAB, Steam App ID 10\r\n"
     "\u2713 Counter-Strike 2: vlastná vetva, CS2 Casual :27022, Steam App ID 730\r\n"
     "\u2713 LIVE A2S mapa / hráči / ping, NORVANE WEB, presné herné ikony", 0x50000000, 52, 188, 655, 76, 0, "body"),
    ("Button", "Nainštalovať slovenskú lokalizáciu CS 1.6 + Norvane TAB", 0x50000003, 36, 288, 660, 30, 1003, "body"),
    ("Static", NOT_FOUND, 0x50000000, 60, 321, 636, 24, 0, "body"),
    ("Button", "Vytvoriť ikonu Norvane Game Launcher na pracovnej ploche", 0x50000003, 36, 356, 660, 30, 1004, "body"),
    ("Static", "Pripravené na inštaláciu.", 0x50000000, 36, 404, 660, 28, 1005, "body"),
    ("msctls_progress32", "", 0x50000000, 36, 438, 660, 20, 1006, None),
    ("Button", "INŠTALOVAŤ", 0x50000001, 414, 482, 135, 38, 1001, "subtitle"),
    ("Button", "ZRUŠIŤ", 0x50000000, 561, 482, 135, 38, 1002, "body"),
]


def enabled_states(session):
    return {c["id"]: c["enabled"] for c in session.controls() if c["id"] in (1001, 1002, 1003, 1004)}


class SetupWindowTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(harness.SETUP_EXE):
            self.skipTest("setup not built")
        self.s = SetupSession()
        self.addCleanup(self.s.close)
        self.s.start()
        self.assertTrue(self.s.wait_window(), "the setup window did not open")

    def test_controls_read_back_as_specified_and_cancel_closes(self):
        main, *children = self.s.dump()
        self.s.screenshot("setup-window.png")

        self.assertEqual(main["class"], "NorvaneSetupWindow160")
        self.assertEqual(main["text"], "Norvane Game Launcher Setup 1.7.1")
        self.assertEqual(main["style"] & 0x00CF0000, 0x00CF0000)  # WS_OVERLAPPEDWINDOW
        self.assertTrue(main["style"] & 0x10000000)  # shown
        screen_w, screen_h = main["screen"]
        self.assertEqual((main["x"], main["y"], main["width"], main["height"]),
                         ((screen_w - 760) // 2, (screen_h - 560) // 2, 760, 560))

        self.assertEqual(len(children), len(CONTROLS))
        fonts = {}
        for got, (cls, text, style, x, y, w, h, ident, font) in zip(children, CONTROLS):
            with self.subTest(text=text[:30]):
                self.assertEqual(got["class"].lower(), cls.lower())
                self.assertEqual(got["text"], text)
                want_style = style | (WS_DISABLED if ident == 1003 else 0)  # no game folder: disabled
                self.assertEqual(got["style"], want_style)
                self.assertEqual(got["exstyle"], 0)
                self.assertEqual((got["x"], got["y"], got["width"], got["height"]), (x, y, w, h))
                self.assertEqual(got["id"], ident)
                self.assertEqual(got["enabled"], ident != 1003)
                fonts.setdefault(font, set()).add(got["fontHandle"])
        # Three fonts, each control with the one of its group; the progress bar with none.
        self.assertEqual(fonts.pop(None), {0})
        self.assertTrue(all(len(handles) == 1 and 0 not in handles for handles in fonts.values()), fonts)
        self.assertEqual(len(set.union(*fonts.values())), 3)

        self.assertEqual(self.s.control(1003)["checked"], 0)
        self.assertEqual(self.s.control(1004)["checked"], 1)
        progress = self.s.control(1006)
        self.assertEqual((progress["range"], progress["pos"]), ([0, 100], 0))

        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "click", "1002"])
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertEqual(self.s.boxes(timeout_ms=300), [])
        self.assertFalse(os.path.exists(self.s.install_dir))

    def test_close_while_idle_ends_without_question(self):
        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "close"])
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertFalse(os.path.exists(self.s.install_dir))

    def test_close_refused_while_installing_then_yes_starts_the_launcher(self):
        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "click-close", "1001"])
        info = self.s.box_with("Počas inštalácie")
        self.assertEqual(info, {"title": "Norvane Setup", "text": "Počas inštalácie nie je možné okno zavrieť.",
                                "buttons": [1]})
        self.assertEqual(enabled_states(self.s), {1001: False, 1002: False, 1003: False, 1004: False},
                         self.s.diagnostics())
        self.assertTrue(self.s.answer(1, "Počas"))

        done = self.s.box_with("úspešne nainštalovaný")
        self.assertEqual(done, {"title": "Norvane Game Launcher", "text": SUCCESS_TEXT, "buttons": [6, 7]})
        status, progress = self.s.control(1005), self.s.control(1006)
        self.assertEqual((status["text"], progress["pos"]), ("Inštalácia bola úspešne dokončená.", 100))
        self.assertEqual(enabled_states(self.s), {1001: False, 1002: False, 1003: False, 1004: False})

        self.assertTrue(self.s.answer(6))
        self.assertEqual(self.s.wait_exit(), 0)
        launcher = self.s.launcher_window_pid(20000)
        self.assertIsNotNone(launcher, "the launcher did not start")
        self.assertTrue(os.path.isfile(os.path.join(self.s.install_dir, "Norvane.GameLauncher.exe")))
        # Started by the user's shell, not by the elevated setup.
        self.assertTrue(self.s.setup_log().endswith(b"\r\nSUCCESS\r\nLauncher start=shell\r\n"),
                        self.s.setup_log())
        self.assertEqual(self.s.parent_name(launcher).lower(), "explorer.exe")

    def test_without_a_reachable_shell_the_setup_starts_the_launcher_itself(self):
        # Restart the setup unable to reach the shell: the proxies for the
        # shell's interfaces are off in its process only.
        self.s.close()
        self.s = SetupSession()
        self.addCleanup(self.s.close)
        overrides = ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES", ""), "actxprxy=d"]))
        self.s.start(extra_env={"WINEDLLOVERRIDES": overrides})
        self.assertTrue(self.s.wait_window(), "the setup window did not open")
        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "click", "1001"])
        self.assertIsNotNone(self.s.box_with("úspešne nainštalovaný"), self.s.diagnostics())
        self.assertTrue(self.s.answer(6))
        self.assertEqual(self.s.wait_exit(), 0)
        launcher = self.s.launcher_window_pid(20000)
        self.assertIsNotNone(launcher, "the launcher did not start")
        log = self.s.setup_log().decode("utf-8")
        self.assertRegex(log, r"\r\nSUCCESS\r\nLauncher start=direct reason=ShellWindows: 0x[0-9A-F]{8}\r\n$")
        self.assertNotEqual(self.s.parent_name(launcher).lower(), "explorer.exe")

    def test_failure_shows_the_error_and_a_second_install_succeeds(self):
        os.makedirs(self.s.install_dir)
        tools = os.path.join(self.s.install_dir, "Tools")
        with open(tools, "w") as f:
            f.write("in the way")
        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "click", "1001"])

        box = self.s.box_with("Inštalácia zlyhala")
        self.assertIsNotNone(box)
        self.assertEqual(box["title"], "Norvane Setup \u2013 chyba")
        prefix = ("Inštalácia zlyhala. Funkčné časti boli ponechané alebo bezpečne obnovené.\n\nDôvod: mkdir "
                  + harness.to_windows(tools) + ": ")
        suffix = "\n\nSkontrolujte Norvane_GameLauncher_Setup.log."
        self.assertTrue(box["text"].startswith(prefix) and box["text"].endswith(suffix), box["text"])
        self.assertGreater(len(box["text"]), len(prefix) + len(suffix))  # the system's reason is there
        self.assertEqual(enabled_states(self.s), {1001: True, 1002: True, 1003: False, 1004: True})
        status, progress = self.s.control(1005), self.s.control(1006)
        self.assertEqual((status["text"], progress["pos"]), ("Inštalácia nebola dokončená.", 12))
        self.assertTrue(self.s.answer(1, "zlyhala"))

        os.remove(tools)
        harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "click", "1001"])
        self.assertIsNotNone(self.s.box_with("úspešne nainštalovaný"))
        self.assertTrue(self.s.answer(7))
        self.assertEqual(self.s.wait_exit(), 0)
        self.assertIsNone(self.s.launcher_window_pid(3000), "the launcher started although the answer was No")
        self.assertTrue(os.path.isdir(tools))


if __name__ == "__main__":
    unittest.main()
