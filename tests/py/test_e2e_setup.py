"""End to end: the real setup and uninstaller under Wine, driven as a player
would, against a fixture Steam copy of Counter-Strike 1.6.

Properties proven here:
- round trip: install with the CS 1.6 option, then uninstall, leaves the game
  folder byte-identical to before (apart from the install log and the folders
  the payload created), over fixtures in every configuration encoding;
- rollback: every failure from unpacking on leaves the game folder as before,
  a second install then succeeds and the uninstall restores the first state;
- repeat: two installs, then an uninstall, restore the first state;
- links: a link planted in the game folder stops the install with the
  unpacker's refusal, the rollback restores the game folder and nothing
  outside it is touched; a game folder behind a link above it installs and
  uninstalls as any other;
- what the registry, shortcuts, state record and setup log hold after each run;
- the uninstall variants without a usable record.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import unittest

import harness
import shell_driver
from e2e import (FAILED_PREFIX, FAILED_SUFFIX, GAME_WIN, INSTALL_WIN, LEGACY_PRODUCT_KEY, LEGACY_START_MENU_WIN,
                 LEGACY_UNINSTALL_KEY, PRODUCT_KEY, PUBLIC_DESKTOP_WIN, REMOVED_NO_RESTORE_TEXT, REMOVED_TEXT,
                 START_MENU_WIN, STEAM_WIN, SUCCESS_TEXT, UNINSTALL_KEY, FakeGameProcess, Game, Machine, diff, fixture,
                 game_differences, linux, payload_files, remove_tree, snapshot, wait_gone)


def without_metadata(snap):
    return {k: v for k, v in snap.items() if not k.startswith(".Norvane" + os.sep)}


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = Machine().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.machine.__exit__(None, None, None)

    def setUp(self):
        self.machine.clean()
        self.machine.bridge.hook = None
        self.machine.set_tasklist("")
        self.machine.extra_env = {}
        self.game_process = None

    def tearDown(self):
        self.machine.bridge.hook = None
        if self.game_process:
            self.game_process.stop()

    # -- helpers -------------------------------------------------------------
    def install_ok(self, **kw):
        box, controls = self.machine.install(**kw)
        self.assertEqual(box["title"], "Norvane Game Launcher", box["text"])
        self.assertEqual(box["text"], SUCCESS_TEXT)
        return controls

    def install_fails(self, reason_start, **kw):
        box, _ = self.machine.install(**kw)
        self.assertEqual(box["title"], "Norvane Setup – chyba")
        self.assertTrue(box["text"].startswith(FAILED_PREFIX + reason_start), box["text"])
        self.assertTrue(box["text"].endswith(FAILED_SUFFIX), box["text"])
        return box["text"][len(FAILED_PREFIX):-len(FAILED_SUFFIX)]

    def uninstall_ok(self, text=REMOVED_TEXT, **kw):
        box = self.machine.uninstall(**kw)
        self.assertEqual(box["text"], text)
        self.assertTrue(wait_gone(linux(INSTALL_WIN)), "the install directory should be gone")

    def module_actions(self):
        return [a[a.index("-Action") + 1] for a in self.machine.bridge.calls if "-Action" in a]

    def assertSameGame(self, before, game):
        """The game folder as before the first install (see game_differences)."""
        self.assertEqual(game_differences(before, game), [])

    # -- round trip ----------------------------------------------------------
    def test_round_trip_leaves_the_game_as_it_was(self):
        for name in ("encodings-a", "encodings-b", "no-configs"):
            with self.subTest(fixture=name):
                self.machine.clean()
                game = fixture(name).create()
                before = snapshot(game.path)
                controls = self.install_ok()
                self.assertEqual(controls[1003]["checked"], 1)
                self.assertTrue(controls[1003]["enabled"])
                self.assertTrue(os.path.isfile(os.path.join(game.path, "cstrike", "Norvane_TAB.cfg")))
                self.assertTrue(os.path.isdir(os.path.join(game.path, ".Norvane", "backup")))
                self.uninstall_ok()
                self.assertSameGame(before, game)
                self.assertTrue(os.path.isfile(os.path.join(game.path, "Norvane_INSTALL.log")))

    def test_what_an_integrated_install_leaves_and_uninstall_removes(self):
        game = fixture("encodings-a").create()
        self.install_ok(desktop=True)
        install = linux(INSTALL_WIN)

        # The state record, exactly.
        with open(os.path.join(install, "install-state.json"), "rb") as f:
            state = f.read().decode("utf-8")
        stamp = re.search(r'"installed_at": "([^"]+)"', state).group(1)
        self.assertRegex(stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")
        self.assertEqual(state, (
            '{\n  "setup_version": "1.7.1",\n  "launcher_version": "1.8.1",\n'
            '  "cs16_path": "%s",\n  "cs16_integration": true,\n  "desktop_shortcut": true,\n'
            '  "installed_at": "%s"\n}') % (GAME_WIN.replace("\\", "\\\\"), stamp))

        # The registry: 9 values in the Uninstall key, 4 in the product key.
        u = self.machine.reg_values(UNINSTALL_KEY)
        p = self.machine.reg_values(PRODUCT_KEY)
        self.assertEqual(len(u), 9, u)
        self.assertEqual(len(p), 4, p)
        self.assertEqual(u["DisplayName"], ("REG_SZ", "Norvane Game Launcher"))
        self.assertEqual(u["DisplayVersion"], ("REG_SZ", "1.7.1"))
        self.assertEqual(u["Publisher"], ("REG_SZ", "Tamberlyn Dev Team"))
        self.assertEqual(u["InstallLocation"], ("REG_SZ", INSTALL_WIN))
        self.assertEqual(u["DisplayIcon"], ("REG_SZ", INSTALL_WIN + "\\Assets\\Norvane_Launcher.ico"))
        self.assertEqual(u["UninstallString"],
                         ("REG_SZ", '"%s\\Uninstall_Norvane_GameLauncher.exe" --uninstall' % INSTALL_WIN))
        self.assertEqual(u["NoModify"][0], "REG_DWORD")
        self.assertEqual(int(u["NoRepair"][1], 0), 1)
        self.assertEqual(p["CS16Path"], ("REG_SZ", GAME_WIN))
        self.assertEqual(p["SetupVersion"], ("REG_SZ", "1.7.1"))
        self.assertEqual(p["LauncherVersion"], ("REG_SZ", "1.8.1"))

        # The shortcuts, through the WScript.Shell stand-in.
        links = self.machine.shortcuts()
        self.assertEqual(sorted(links), sorted([
            "Norvane Game Launcher.lnk", "Spustiť Counter-Strike 1.6.lnk", "Spustiť Counter-Strike 2.lnk",
            "Odinštalovať Norvane Game Launcher.lnk"]))
        cs16 = links["Spustiť Counter-Strike 1.6.lnk"]
        self.assertTrue(cs16["TargetPath"].lower().endswith("\\explorer.exe"), cs16)
        self.assertEqual(cs16["Arguments"], "steam://rungameid/10")
        self.assertEqual(cs16["IconLocation"], INSTALL_WIN + "\\Assets\\CS16_exact.ico,0")
        self.assertEqual(links["Spustiť Counter-Strike 2.lnk"]["Arguments"], "steam://rungameid/730")
        un = links["Odinštalovať Norvane Game Launcher.lnk"]
        self.assertEqual(un["TargetPath"], INSTALL_WIN + "\\Uninstall_Norvane_GameLauncher.exe")
        self.assertEqual(un["Arguments"], "--uninstall")
        self.assertEqual(un["WorkingDirectory"], INSTALL_WIN)
        with open(os.path.join(linux(PUBLIC_DESKTOP_WIN), "Norvane Game Launcher.lnk"), encoding="utf-8-sig") as f:
            desktop = json.load(f)
        self.assertEqual(desktop["TargetPath"], INSTALL_WIN + "\\Norvane.GameLauncher.exe")
        self.assertEqual(desktop["Description"], "Norvane Game Launcher 1.8.1")

        # The setup log: header, the three module lines, SUCCESS only in the temporary copy.
        log = self.machine.setup_log().decode("utf-8")
        lines = log.split("\r\n")
        self.assertEqual(lines[0], "Norvane Game Launcher Setup 1.7.1")
        self.assertRegex(lines[1], r"^START \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$")
        self.assertEqual([l.split(" output=")[0] for l in lines[2:5]],
                         ["BackupPayload code=0", "Install TAB code=0", "Check code=0"])
        self.assertEqual(lines[5:], ["SUCCESS", ""])
        with open(os.path.join(install, "Norvane_GameLauncher_Setup.log"), "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), log[:-len("SUCCESS\r\n")])

        # The installed files.
        for rel in ("Norvane.GameLauncher.exe", "Uninstall_Norvane_GameLauncher.exe", "README_INSTALLER_SK.txt",
                    "CHANGELOG.txt", "Assets/Norvane_Launcher.ico", "Assets/CS16_exact.ico", "Assets/CS2_exact.ico",
                    "Tools/Norvane-Config.ps1", "Tools/payload-manifest.sha256"):
            self.assertTrue(os.path.isfile(os.path.join(install, *rel.split("/"))), rel)

        # Uninstall through the registered command takes it all away again.
        self.machine.bridge.calls.clear()
        self.uninstall_ok()
        self.assertEqual(self.module_actions(), ["TestRunning", "Uninstall", "RestorePayload"])
        self.assertIsNone(self.machine.reg_values(UNINSTALL_KEY))
        self.assertIsNone(self.machine.reg_values(PRODUCT_KEY))
        self.assertFalse(os.path.exists(linux(START_MENU_WIN)))
        self.assertFalse(os.path.exists(os.path.dirname(linux(START_MENU_WIN))), "the empty brand folder goes too")
        self.assertFalse(os.path.exists(os.path.join(linux(PUBLIC_DESKTOP_WIN), "Norvane Game Launcher.lnk")))
        self.assertFalse(os.path.exists(os.path.join(game.path, ".Norvane")))

    def test_install_without_the_game_option(self):
        fixture("encodings-a").create()
        self.machine.bridge.calls.clear()
        self.install_ok(cs16=False, desktop=False)
        self.assertEqual(self.module_actions(), [])
        with open(os.path.join(linux(INSTALL_WIN), "install-state.json"), encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual(state["cs16_path"], GAME_WIN)
        self.assertFalse(state["cs16_integration"])
        self.assertFalse(state["desktop_shortcut"])
        self.assertEqual(len(self.machine.reg_values(UNINSTALL_KEY)), 9)
        self.assertNotIn("CS16Path", self.machine.reg_values(PRODUCT_KEY))
        self.assertFalse(os.path.exists(os.path.join(linux(PUBLIC_DESKTOP_WIN), "Norvane Game Launcher.lnk")))
        log = self.machine.setup_log().decode("utf-8").split("\r\n")
        self.assertEqual(log[2:], ["SUCCESS", ""])

    def test_no_game_on_the_machine(self):
        controls = self.install_ok(desktop=False)
        self.assertFalse(controls[1003]["enabled"])
        self.assertEqual(controls[1003]["checked"], 0)
        label = [c for c in controls.all if c["text"].startswith("CS 1.6 nebolo")]
        self.assertEqual(len(label), 1)
        with open(os.path.join(linux(INSTALL_WIN), "install-state.json"), encoding="utf-8") as f:
            self.assertNotIn("cs16_path", json.load(f))
        self.assertFalse([n for n in os.listdir(self.machine.temp_dir()) if n.startswith("Norvane-detect-")])

    def test_a_running_launcher_stops_the_install(self):
        fixture("no-configs").create()
        self.machine.set_tasklist("IMAGENAME eq Norvane.GameLauncher.exe|0|o|Norvane.GameLauncher.exe  4242 Console 1 9,999 K\n")
        reason = self.install_fails("")
        self.assertEqual(reason, "Norvane.GameLauncher.exe je stále spustený. Zatvorte Launcher a skúste inštaláciu znova")
        self.assertFalse(os.path.exists(linux(INSTALL_WIN)))

    def test_a_read_only_config_survives_install_and_uninstall(self):
        """A player who keeps config.cfg read-only, so that servers cannot
        change it: the install adds its line and the file stays read-only; the
        uninstall gives back the very bytes, still read-only."""
        game = fixture("read-only-config").create()
        config = os.path.join(game.path, "cstrike", "config.cfg")
        before = snapshot(game.path)
        self.assertTrue(before[os.path.join("cstrike", "config.cfg")][1], "the fixture's config.cfg is read-only")

        self.install_ok()
        with open(config, "rb") as f:
            installed = f.read()
        self.assertEqual(installed, game.files["cstrike/config.cfg"] + b"\r\n// BEGIN Norvane managed: load-userconfig\r\n"
                         b"exec userconfig.cfg\r\n// END Norvane managed: load-userconfig\r\n")
        self.assertFalse(os.stat(config).st_mode & stat.S_IWUSR, "still read-only after the install")

        self.uninstall_ok()
        self.assertSameGame(before, game)
        with open(os.path.join(game.path, "Norvane_INSTALL.log"), encoding="utf-8-sig", newline="") as f:
            notes = [l for l in f.read().split("\r\n") if "INFO: " in l]
        self.assertEqual([l[21:] for l in notes], [
            "INFO: subor cstrike\\config.cfg ma atributy ReadOnly; bol upraveny a atributy zostali zachovane."] * 2)

    # -- rollback ------------------------------------------------------------
    def check_rollback(self, reason_start, arrange, undo):
        game = fixture("encodings-a").create()
        before = snapshot(game.path)
        arrange(game)
        reason = self.install_fails(reason_start)
        undo(game)
        self.assertEqual(diff(before, without_metadata(snapshot(game.path))), [])
        log = self.machine.setup_log().decode("utf-8")
        self.assertIn("\r\nRollback Uninstall code=", log)
        self.assertIn("\r\nRollback RestorePayload code=0 output=", log)
        self.assertNotIn("SUCCESS", log)
        self.assertIsNone(self.machine.reg_values(UNINSTALL_KEY))
        # A second attempt succeeds, and the uninstall still restores the state
        # from before the first attempt.
        self.machine.bridge.hook = None
        self.install_ok()
        self.uninstall_ok()
        self.assertSameGame(before, game)
        return reason

    def test_rollback_after_an_unpacking_error(self):
        obstacle = "cstrike/Norvane_TAB_DEFAULT.cfg"

        def arrange(game):  # a folder where the payload puts a file
            os.makedirs(os.path.join(game.path, *obstacle.split("/"), "x"))

        def undo(game):
            self.assertTrue(os.path.isdir(os.path.join(game.path, *obstacle.split("/"))))
            shutil.rmtree(os.path.join(game.path, *obstacle.split("/")))
        self.check_rollback("kopírovanie CS 1.6 payloadu: ", arrange, undo)

    def test_rollback_when_the_game_starts_during_the_install(self):
        self.game_process = FakeGameProcess()

        def hook(argv):
            if "Install" in argv:
                self.game_process.start()
            return None

        def arrange(game):
            self.machine.bridge.hook = hook

        def undo(game):
            self.game_process.stop()
        reason = self.check_rollback("aktivácia Norvane TAB zlyhala: ", arrange, undo)
        self.assertEqual(reason, "aktivácia Norvane TAB zlyhala: [CHYBA] Counter-Strike 1.6 je spusteny. "
                                 "Najprv hru uplne vypnite.")

    def test_rollback_after_a_failing_check(self):
        def hook(argv):
            if "Check" in argv:
                return b"[CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii.\r\n", 1
            return None

        def arrange(game):
            self.machine.bridge.hook = hook
        reason = self.check_rollback("záverečná kontrola CS 1.6 zlyhala: ", arrange, lambda game: None)
        self.assertEqual(reason, "záverečná kontrola CS 1.6 zlyhala: [CHYBA] Norvane_TAB.cfg nie je aktivovany "
                                 "v konfiguracii.")

    def test_failures_before_unpacking_change_no_game_file(self):
        game = fixture("encodings-a").create()
        before = snapshot(game.path)
        # The game runs when the stage starts.
        self.game_process = FakeGameProcess().start()
        reason = self.install_fails("Counter-Strike 1.6 je stále spustený.")
        self.assertEqual(reason, "Counter-Strike 1.6 je stále spustený. Úplne vypnite hru a skúste Setup znova")
        self.game_process.stop()
        self.assertEqual(diff(before, snapshot(game.path)), [])
        self.assertFalse(os.path.exists(os.path.join(game.path, ".Norvane")))
        # A failing backup: no rollback runs.
        self.machine.bridge.hook = lambda argv: (b"", 1) if "BackupPayload" in argv else None
        self.install_fails("bezpečnostnú zálohu CS 1.6 sa nepodarilo vytvoriť: ")
        log = self.machine.setup_log().decode("utf-8")
        self.assertIn("BackupPayload code=1 output=\r\n", log)
        self.assertNotIn("Rollback", log)
        self.assertEqual(diff(before, without_metadata(snapshot(game.path))), [])

    # -- links ------------------------------------------------------------------
    def test_a_planted_link_stops_the_install_and_nothing_outside_is_touched(self):
        # A standard user's link where unpacking puts its temporary file: the
        # earlier unpacker wrote the payload through it into any file.
        victim = linux("C:\\norvane-victim")
        remove_tree(victim)
        os.makedirs(victim)
        self.addCleanup(remove_tree, victim)
        with open(os.path.join(victim, "important.cfg"), "wb") as f:
            f.write(b"the administrator's own file\r\n")
        victim_before = snapshot(victim)
        planted = []

        def arrange(game):
            link = os.path.join(game.path, "cstrike", "Norvane_TAB.cfg.norvane-new")
            os.symlink(os.path.join(victim, "important.cfg"), link)
            planted.append(link)

        def undo(game):
            self.assertEqual(diff(victim_before, snapshot(victim)), [])
            self.assertTrue(os.path.islink(planted[0]), "the link itself stays")
            os.remove(planted[0])
        reason = self.check_rollback("kopírovanie CS 1.6 payloadu: ", arrange, undo)
        self.assertEqual(reason, 'kopírovanie CS 1.6 payloadu: payload cesta opúšťa cieľový priečinok: '
                                 '"cstrike/Norvane_TAB.cfg"')
        self.assertEqual(diff(victim_before, snapshot(victim)), [])

    def test_a_game_folder_behind_a_link_installs_and_uninstalls(self):
        # The Steam folder moved elsewhere, a link left in its place: links
        # above the game folder are the player's business and keep working.
        game = fixture("encodings-a").create()
        before = snapshot(game.path)
        steam, moved = linux(STEAM_WIN), linux("C:\\Steam on another drive")
        remove_tree(moved)
        shutil.move(steam, moved)
        os.symlink(moved, steam)

        def unlink():
            if os.path.islink(steam):
                os.remove(steam)
            remove_tree(moved)
        self.addCleanup(unlink)
        self.install_ok()
        self.assertTrue(os.path.isfile(os.path.join(moved, "steamapps", "common", "Half-Life", "cstrike",
                                                    "Norvane_TAB.cfg")))
        self.uninstall_ok()
        self.assertSameGame(before, game)

    # -- repeat and legacy -----------------------------------------------------
    def test_installing_twice_then_uninstalling_restores_the_first_state(self):
        game = fixture("encodings-b").create()
        before = snapshot(game.path)
        # Traces of the older setup, removed after a completed integration.
        for key in (LEGACY_UNINSTALL_KEY, LEGACY_PRODUCT_KEY):
            harness.run_wine(["reg", "add", key, "/v", "DisplayName", "/d", "old", "/f"])
        legacy_uninstaller = os.path.join(game.path, "Uninstall_Norvane_CS16.exe")
        with open(legacy_uninstaller, "wb") as f:
            f.write(b"MZ old")
        os.makedirs(linux(LEGACY_START_MENU_WIN), exist_ok=True)
        legacy_link = os.path.join(linux(PUBLIC_DESKTOP_WIN), "Norvane Launcher.lnk")
        os.makedirs(os.path.dirname(legacy_link), exist_ok=True)
        with open(legacy_link, "w") as f:
            f.write("old")

        self.install_ok(desktop=False)
        self.assertIsNone(self.machine.reg_values(LEGACY_UNINSTALL_KEY))
        self.assertIsNone(self.machine.reg_values(LEGACY_PRODUCT_KEY))
        self.assertFalse(os.path.exists(legacy_uninstaller))
        self.assertFalse(os.path.exists(linux(LEGACY_START_MENU_WIN)))
        self.assertFalse(os.path.exists(legacy_link))

        self.install_ok(desktop=False)
        self.assertEqual(len(self.machine.shortcuts()), 4)
        self.uninstall_ok()
        self.assertSameGame(before, game)

    # -- uninstall without a usable record --------------------------------------
    def test_uninstall_without_a_state_record(self):
        fixture("no-configs").create()
        self.install_ok(desktop=True)
        os.remove(os.path.join(linux(INSTALL_WIN), "install-state.json"))
        self.machine.bridge.calls.clear()
        # Run from the install directory, the root is that folder whatever
        # ProgramFiles says now (Wine takes it from the registry for every process).
        saved = shell_driver.program_files_dir()
        shell_driver.set_program_files_dir("C:\\elsewhere")
        try:
            self.uninstall_ok(REMOVED_NO_RESTORE_TEXT)
        finally:
            shell_driver.set_program_files_dir(saved)
        self.assertEqual(self.module_actions(), [])
        self.assertFalse(os.path.exists(linux(START_MENU_WIN)))
        self.assertIsNone(self.machine.reg_values(UNINSTALL_KEY))
        self.assertTrue(os.path.exists(os.path.join(linux(PUBLIC_DESKTOP_WIN), "Norvane Game Launcher.lnk")),
                        "without a record the desktop shortcut stays")

    def test_uninstall_when_the_game_folder_is_gone(self):
        game = fixture("no-configs").create()
        self.install_ok(desktop=False)
        remove_tree(game.path)
        self.machine.bridge.calls.clear()
        self.uninstall_ok(REMOVED_NO_RESTORE_TEXT)
        self.assertEqual(self.module_actions(), [])
        self.assertIsNone(self.machine.reg_values(PRODUCT_KEY))

    def test_uninstall_with_the_module_gone_stops_and_keeps_everything(self):
        game = fixture("no-configs").create()
        self.install_ok(desktop=False)
        remove_tree(os.path.join(linux(INSTALL_WIN), "Tools"))
        box = self.machine.uninstall()
        self.assertTrue(box["text"].startswith("Nepodarilo sa overiť stav CS 1.6:\n\n"), box["text"])
        self.assertGreater(len(box["text"]), len("Nepodarilo sa overiť stav CS 1.6:\n\n"))
        self.assertTrue(os.path.isdir(linux(INSTALL_WIN)))
        self.assertIsNotNone(self.machine.reg_values(UNINSTALL_KEY))
        self.assertEqual(len(self.machine.shortcuts()), 4)
        self.assertTrue(os.path.isdir(os.path.join(game.path, ".Norvane")))


if __name__ == "__main__":
    unittest.main()
