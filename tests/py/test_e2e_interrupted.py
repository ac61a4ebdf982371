"""End to end: a setup ended in the middle of the game integration, as a crash
or a power cut would end it, and a rolled-back integration, followed by what a
player does next.

Properties proven here:
- kill table: the setup killed right after BackupPayload, in the middle of
  unpacking and right after Install, then recovered (a) by running the setup
  again and uninstalling, or (b) only by running the uninstaller that the
  killed install left in Program Files; every row gives the game folder back
  byte-identical, with no .Norvane and no unpacking temporary file;
- a game update between a rolled-back install and the next install survives
  that install's uninstall;
- a rollback that could not restore the game's files does not say it did, and
  the uninstaller then finishes the restore.
"""
import json
import os
import threading
import time
import unittest

from e2e import (FAILED_PREFIX, FAILED_SUFFIX, INSTALL_WIN, PRODUCT_KEY, REMOVED_TEXT, SUCCESS_TEXT, UNINSTALL_KEY,
                 GameProcessWatch, Machine, diff, fixture, game_differences, leftovers, linux, payload_files, snapshot,
                 utf16le, wait_gone, wait_until_no_game_runs)

# The first lines of the failure box after a rollback that did not put the
# game's files back (setup/progress.cpp).
NOT_RESTORED_PREFIX = ("Inštalácia zlyhala. Pôvodné súbory CS 1.6 sa nepodarilo úplne obnoviť; spustite Setup znova "
                       "alebo odinštalovanie, ktoré obnovu dokončí.\n\nDôvod: ")
CHECK_FAILED = b"[CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii.\r\n"
CHECK_REASON = "záverečná kontrola CS 1.6 zlyhala: [CHYBA] Norvane_TAB.cfg nie je aktivovany v konfiguracii."
# A player's file with a backup, in the middle of the payload archive: the
# mid-unpacking kill comes the moment unpacking reaches it.
MID_UNPACK_ENTRY = "cstrike/resource/cstrike_english.txt"
KILL_POINTS = ("after BackupPayload", "mid-unpack", "after Install")
RECOVERIES = ("setup again, then uninstall", "left uninstaller only")


def stat_key(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_size, st.st_mtime_ns


def file_bytes(path):
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class InterruptedIntegration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machine = Machine().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.machine.__exit__(None, None, None)

    def tearDown(self):
        self.machine.kill_setup()
        self.machine.bridge.hook = None
        self.machine.bridge.on_reply = None

    def reset(self):
        self.wait_for_foreign_games()
        self.machine.kill_setup()
        self.machine.clean()
        self.machine.bridge.hook = None
        self.machine.bridge.on_reply = None
        self.machine.bridge.calls.clear()

    # -- helpers -------------------------------------------------------------
    def run_afresh(self, body, *args):
        """Runs body(*args) on a clean machine. The module's running-game check
        sees every process named hl on the machine; when body fails while one
        ran (this suite starts none: another suite's stand-in for the game, on
        a shared machine), the module was right to refuse, and body runs again
        afresh, up to three times in all."""
        for attempt in range(3):
            self.reset()
            with GameProcessWatch() as watch:
                try:
                    return body(*args)
                except AssertionError:
                    if not watch.seen or attempt == 2:
                        raise

    def wait_for_foreign_games(self):
        self.assertTrue(wait_until_no_game_runs(), "a process named hl keeps running on this machine")

    def module_actions(self):
        return [a[a.index("-Action") + 1] for a in list(self.machine.bridge.calls) if "-Action" in a]

    def start_and_wait_for_kill(self, killed, before_click=None):
        self.machine.start_install(before_click=before_click)
        deadline = time.time() + 600
        while not killed.wait(10):
            # A box means the setup stopped before the point of the kill.
            if self.machine.wintool("boxes", 100)[0] == 0 or time.time() > deadline:
                if not killed.is_set():
                    self.fail("the setup was not killed\n" + self.diagnostics())
        self.machine.kill_setup()  # waits until the Wine process is gone

    def diagnostics(self):
        _, boxes = self.machine.wintool("boxes", 500)
        try:
            log = self.machine.setup_log().decode("utf-8", "replace")
        except OSError as e:
            log = str(e)
        return "module actions: %r\nboxes: %s\nsetup log:\n%s" % (self.module_actions(), boxes, log)

    def kill_at_reply(self, action):
        """Installs and kills the setup once the module has done `action`, before
        the setup gets the answer."""
        killed = threading.Event()

        def on_reply(argv, output, code):
            if action in argv and not killed.is_set():
                self.machine.kill_setup()
                killed.set()
        self.machine.bridge.on_reply = on_reply
        self.start_and_wait_for_kill(killed)
        self.machine.bridge.on_reply = None
        self.assertEqual(self.module_actions()[-1], action)

    def kill_mid_unpack(self, game):
        """Installs and kills the setup the moment unpacking reaches
        MID_UNPACK_ENTRY (its temporary file appears, or the player's file is
        deleted or replaced). True when the kill really came mid-unpacking:
        Install was never asked for, some payload file is in place or a
        temporary file exists, and some payload file is not in place yet."""
        target = os.path.join(game.path, *MID_UNPACK_ENTRY.split("/"))
        temp = target + ".norvane-new"
        first = stat_key(target)
        killed, stop = threading.Event(), threading.Event()

        def watch():
            while not stop.is_set():
                if os.path.exists(temp) or stat_key(target) != first:
                    self.machine.kill_setup()
                    killed.set()
                    return
                time.sleep(0.001)
        watcher = threading.Thread(target=watch, daemon=True)
        try:
            self.start_and_wait_for_kill(killed, before_click=watcher.start)
        finally:
            stop.set()
            if watcher.is_alive():
                watcher.join()

        placed, pending, temps = [], [], []
        for name, data in payload_files().items():
            full = os.path.join(game.path, *name.split("/"))
            if game.files.get(name) == data:
                continue  # identical before: says nothing
            (placed if file_bytes(full) == data else pending).append(name)
            if os.path.exists(full + ".norvane-new"):
                temps.append(name)
        return "Install" not in self.module_actions() and bool(placed or temps) and bool(pending)

    def kill(self, point, game):
        if point == "after BackupPayload":
            self.kill_at_reply("BackupPayload")
        elif point == "after Install":
            self.kill_at_reply("Install")
        else:
            for attempt in range(4):
                if self.kill_mid_unpack(game):
                    return
                self.reset()  # the kill came too late: the same game, afresh
                game.create()
            self.fail("four kills in a row missed the middle of unpacking")

    def assertStateRecordNamesTheGame(self):
        with open(os.path.join(linux(INSTALL_WIN), "install-state.json"), encoding="utf-8") as f:
            state = json.load(f)
        self.assertTrue(state["cs16_integration"], state)
        self.assertTrue(state["cs16_path"], state)

    # -- the kill table ---------------------------------------------------------
    def test_a_killed_integration_recovers(self):
        for point in KILL_POINTS:
            for recovery in RECOVERIES:
                with self.subTest(kill=point, recovery=recovery):
                    self.run_afresh(self.kill_and_recover, point, recovery)

    def kill_and_recover(self, point, recovery):
        game = fixture("encodings-a").create()
        before = snapshot(game.path)
        self.kill(point, game)
        self.assertIn(".Norvane", leftovers(game.path), "the kill came before any change")
        self.assertStateRecordNamesTheGame()
        self.assertIsNone(self.machine.reg_values(UNINSTALL_KEY))

        if recovery == "setup again, then uninstall":
            box, _ = self.machine.install()
            self.assertEqual(box["text"], SUCCESS_TEXT)
        self.machine.bridge.calls.clear()
        box = self.machine.uninstall()
        self.assertEqual(box["text"], REMOVED_TEXT)
        self.assertEqual(self.module_actions(), ["TestRunning", "Uninstall", "RestorePayload"])
        self.assertTrue(wait_gone(linux(INSTALL_WIN)), "the install directory should be gone")
        self.assertIsNone(self.machine.reg_values(UNINSTALL_KEY))
        self.assertIsNone(self.machine.reg_values(PRODUCT_KEY))
        self.assertEqual(game_differences(before, game), [])

    # -- rollbacks ---------------------------------------------------------------
    def test_a_game_update_after_a_rollback_comes_back_at_uninstall(self):
        self.run_afresh(self.update_after_rollback)

    def update_after_rollback(self):
        game = fixture("encodings-a").create()
        before = snapshot(game.path)
        self.machine.bridge.hook = lambda argv: (CHECK_FAILED, 1) if "Check" in argv else None
        box, _ = self.machine.install()
        self.assertEqual(box["text"], FAILED_PREFIX + CHECK_REASON + FAILED_SUFFIX)
        self.assertEqual(diff(before, self.without_metadata(snapshot(game.path))), [])

        # The game is updated: a file the payload replaces changes.
        self.machine.bridge.hook = None
        updated = utf16le('"lang"\r\n{\r\n"Language" "English"\r\n"Tokens" { "aktualizacia" "2" }\r\n}\r\n')
        with open(os.path.join(game.path, *MID_UNPACK_ENTRY.split("/")), "wb") as f:
            f.write(updated)
        after_update = self.without_metadata(snapshot(game.path))

        box, _ = self.machine.install()
        self.assertEqual(box["text"], SUCCESS_TEXT)
        self.assertEqual(self.machine.uninstall()["text"], REMOVED_TEXT)
        self.assertTrue(wait_gone(linux(INSTALL_WIN)), "the install directory should be gone")
        self.assertEqual(game_differences(after_update, game), [])
        self.assertEqual(file_bytes(os.path.join(game.path, *MID_UNPACK_ENTRY.split("/"))), updated)

    def test_an_incomplete_rollback_does_not_say_the_game_was_restored(self):
        self.run_afresh(self.incomplete_rollback)

    def incomplete_rollback(self):
        game = fixture("encodings-a").create()
        before = snapshot(game.path)

        def hook(argv):
            if "Check" in argv:
                return CHECK_FAILED, 1
            if "RestorePayload" in argv:
                return b"[CHYBA] Pristup odmietnuty.\r\n", 1
            return None
        self.machine.bridge.hook = hook
        box, _ = self.machine.install()
        self.assertEqual(box["title"], "Norvane Setup – chyba")
        self.assertEqual(box["text"], NOT_RESTORED_PREFIX + CHECK_REASON + FAILED_SUFFIX)
        self.assertNotIn("obnovené", box["text"])
        log = self.machine.setup_log().decode("utf-8")
        self.assertIn("\r\nRollback RestorePayload code=1 output=[CHYBA] Pristup odmietnuty.\r\n", log)
        self.assertNotEqual(diff(before, self.without_metadata(snapshot(game.path))), [],
                            "the payload files should still be in place")

        # What the box advises: the uninstaller left behind finishes the restore.
        self.machine.bridge.hook = None
        self.assertEqual(self.machine.uninstall()["text"], REMOVED_TEXT)
        self.assertTrue(wait_gone(linux(INSTALL_WIN)), "the install directory should be gone")
        self.assertEqual(game_differences(before, game), [])

    @staticmethod
    def without_metadata(snap):
        return {k: v for k, v in snap.items() if not k.startswith(".Norvane" + os.sep)}


if __name__ == "__main__":
    unittest.main()
