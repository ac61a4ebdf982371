"""The launcher under Wine and Xvfb, driven through its window: live server
lines against fake game servers on 127.0.0.1 (a table of behaviours), the
settings file beside the executable, joining and the web button through a
URL-protocol double, and the "Slovenčina + TAB" section running the real game
configuration module through the PowerShell bridge against a fixture game."""
import os
import re
import shutil
import unittest

import harness
from a2s_fake import CHALLENGE, QUERY, FakeServer, FakeServers
from e2e import FakeGameProcess, payload_files, remove_tree
from launcher_driver import (ADDRESS, ID_SETTINGS_NOTE, ID_TAB_CHECK, ID_TAB_FOLDER, ID_TAB_INSTALL, ID_TAB_MESSAGE,
                             ID_TAB_RESTORE, ID_TAB_STATE, ID_WEB, JOIN, LAUNCHER_EXE, NAME, PENDING, LauncherFolder,
                             LauncherRun, UrlHandlers, cell, product_url)
from psbridge import PsBridge

NEEDS_WINE = unittest.skipUnless(
    os.environ.get("WINEPREFIX") and os.environ.get("DISPLAY") and shutil.which("xdotool")
    and os.path.exists(LAUNCHER_EXE),
    "needs the built launcher and the Wine prefix, display and xdotool that tools/wine-env.sh provides")

SLOW_DELAY = 0.8  # seconds the slow server waits before it answers

# The seven CS 1.6 lines and the CS 2 line: the behaviour of the fake server,
# the name in the settings file, and what the server reports. None: the line
# must read offline.
SERVERS = [
    ("plain", "Norvane Verejný", dict(name="Norvane | Verejný [SK]", map="de_dust2", players=12, max_players=32)),
    ("challenge", "Norvane Výzva", dict(name="Norvane Challenge", map="de_inferno", players=5, max_players=20)),
    ("goldsrc", "Norvane Starý", dict(name="Norvane GoldSrc", map="cs_assault", players=0, max_players=16)),
    ("silent", "Norvane Ticho", None),
    ("truncated", "Norvane Useknutý", None),
    ("oversized", "Norvane Obrovský", None),
    ("slow", "Norvane Pomalý", dict(name="Norvane Slow", map="de_nuke", players=31, max_players=32)),
    ("plain", "Norvane CS2 Casual", dict(name="Norvane CS2 Casual", map="de_mirage", players=9, max_players=24,
                                          app_id=730)),
]


def fake_servers():
    out = []
    for behaviour, label, reports in SERVERS:
        values = dict(reports or dict(name="Niekto iný", map="de_aztec", players=1, max_players=10))
        out.append(FakeServer(behaviour, delay=SLOW_DELAY, **values))
    return FakeServers(out)


def settings_for(servers):
    lines = ["# servery pre test launchera"]
    for i, ((_, label, _), server) in enumerate(zip(SERVERS, servers)):
        game = "cs2" if i == len(SERVERS) - 1 else "cs16"
        lines.append("%s = %s | %s" % (game, label, server.address))
    return "\r\n".join(lines) + "\r\n"


def all_answered(texts):
    return all(texts.get(cell(i, c)) not in (None, PENDING) for i in range(len(SERVERS)) for c in range(5))


@NEEDS_WINE
class LiveServers(unittest.TestCase):
    """Eight lines, each against its own fake server."""

    def setUp(self):
        self.servers = fake_servers().__enter__()
        self.addCleanup(self.servers.__exit__)
        self.folder = LauncherFolder()
        self.addCleanup(self.folder.remove)
        self.folder.write_settings(settings_for(self.servers))
        self.handlers = UrlHandlers().__enter__()
        self.addCleanup(self.handlers.__exit__)
        self.run_ = LauncherRun(self.folder, harness.wine_env(**self.handlers.env())).start()
        self.addCleanup(self.run_.close)

    def expected_line(self, index):
        behaviour, label, reports = SERVERS[index]
        address = self.servers[index].address
        if reports is None:
            return (label, address, "offline", "\u2013", "\u2013")
        return (reports["name"], address, reports["map"], "%d/%d" % (reports["players"], reports["max_players"]))

    def test_each_line_shows_what_its_server_answered(self):
        texts = self.run_.wait_for(all_answered, what="every server line answered")
        self.run_.screenshot(os.path.join(harness.BUILD, "artifacts", "launcher-window.png"))
        for index, (behaviour, _, reports) in enumerate(SERVERS):
            with self.subTest(behaviour=behaviour, line=index):
                line = self.run_.line(index, texts)
                want = self.expected_line(index)
                if reports is None:
                    self.assertEqual(line, want)
                else:
                    self.assertEqual(line[:4], want)
                    self.assertRegex(line[4], r"^\d+ ms$")
        slow_ping = int(self.run_.line(6, texts)[4].split()[0])
        self.assertGreaterEqual(slow_ping, int(SLOW_DELAY * 1000) - 50)
        self.assertEqual(texts[ID_SETTINGS_NOTE], "Servery podľa súboru Norvane.Servers.txt.")

        # The challenge server got the request twice, the second time with its challenge.
        challenge = self.servers[1].requests
        self.assertGreaterEqual(len(challenge), 2)
        self.assertEqual(challenge[0], QUERY)
        self.assertEqual(challenge[1], QUERY + CHALLENGE)
        # Every server was asked, also those that never gave a usable answer.
        for server in self.servers:
            self.assertTrue(server.requests and server.requests[0] == QUERY, server.behaviour)

    def test_lines_follow_their_servers_while_the_window_is_open(self):
        self.run_.wait_for(all_answered, what="every server line answered")
        self.servers[0].set(players=13, map="de_train")
        self.servers[3].set(behaviour="plain", name="Norvane Prebudený", map="de_cbble", players=2, max_players=10)
        self.servers[7].set(behaviour="silent")
        address = self.servers[3].address

        def refreshed(texts):
            return (self.run_.line(0, texts)[2:4] == ("de_train", "13/32")
                    and self.run_.line(3, texts)[:4] == ("Norvane Prebudený", address, "de_cbble", "2/10")
                    and self.run_.line(7, texts)[2] == "offline")
        self.run_.wait_for(refreshed, timeout=45, what="the changed servers to show")

    def test_join_web_and_double_click_hand_over_the_right_address(self):
        self.run_.click(cell(1, JOIN))
        self.assertEqual(self.handlers.wait_address(1), "steam://connect/" + self.servers[1].address)
        self.run_.click(cell(7, JOIN))
        self.assertEqual(self.handlers.wait_address(2), "steam://connect/" + self.servers[7].address)
        self.run_.double_click(cell(2, NAME))
        self.assertEqual(self.handlers.wait_address(3), "steam://connect/" + self.servers[2].address)
        self.run_.double_click(cell(4, ADDRESS))  # an offline server can be joined too
        self.assertEqual(self.handlers.wait_address(4), "steam://connect/" + self.servers[4].address)
        self.run_.click(ID_WEB)
        self.assertEqual(self.handlers.wait_address(5), product_url())
        self.assertEqual(len(self.handlers.addresses()), 5)
        self.assertEqual(self.run_.close(), 0)


DEFAULT_LABELS = ["Norvane #1 Public", "Norvane #2 Dust2", "Norvane #3 Mix", "Norvane #4 AWP",
                  "Norvane #5 Deathmatch", "Norvane #6 Zombie", "Norvane #7 Surf", "Norvane CS2 Casual"]


@NEEDS_WINE
class SettingsFile(unittest.TestCase):
    def start(self, settings=None, exe_name="Norvane.GameLauncher.exe"):
        folder = LauncherFolder(exe_name)
        self.addCleanup(folder.remove)
        if settings is not None:
            folder.write_settings(settings)
        run = LauncherRun(folder).start()
        self.addCleanup(run.close)
        return run

    def test_without_a_file_the_build_defaults_are_shown(self):
        texts = self.start().texts()
        self.assertEqual([texts[cell(i, NAME)] for i in range(8)], DEFAULT_LABELS)
        self.assertEqual(texts[cell(7, ADDRESS)], "cs2.norvane.sk:27022")
        self.assertEqual(texts[ID_SETTINGS_NOTE], "")

    def test_a_damaged_file_is_ignored_with_a_note(self):
        cases = {
            "no port": ("cs16 = Lokálny | 127.0.0.1:27015\r\ncs16 = 127.0.0.1\r\n",
                        "riadok 2: adresa „127.0.0.1“ nemá tvar server:port"),
            "not UTF-8": (b"cs16 = Hr\xe1\xe8 | 127.0.0.1:27015\r\n", "súbor nie je v kódovaní UTF-8"),
            "binary junk": (bytes(range(256)) * 4, "súbor nie je v kódovaní UTF-8"),
        }
        for name, (settings, reason) in cases.items():
            with self.subTest(name):
                run = self.start(settings)
                texts = run.texts()
                self.assertEqual(texts[ID_SETTINGS_NOTE],
                                 "Súbor Norvane.Servers.txt je poškodený (%s), preto ho launcher ignoruje a používa "
                                 "predvolené servery." % reason)
                self.assertEqual([texts[cell(i, NAME)] for i in range(8)], DEFAULT_LABELS)
                self.assertEqual(run.close(), 0)

    def test_the_payload_copy_reads_the_file_beside_it(self):
        run = self.start("cs16 = Kópia v hre | 127.0.0.1:27999\r\n", exe_name="Norvane.Launcher.exe")
        texts = run.texts()
        self.assertEqual(texts[cell(0, NAME)], "Kópia v hre")
        self.assertNotIn(cell(1, NAME), texts)  # one CS 1.6 line only, the other places stay empty
        self.assertEqual(texts[cell(7, NAME)], "Norvane CS2 Casual")  # CS 2 keeps its default
        self.assertEqual(texts[ID_SETTINGS_NOTE], "Servery podľa súboru Norvane.Servers.txt.")


# ------------------------------------------------------------------ Slovenčina + TAB

PRODUCT_KEY = "HKLM\\Software\\Tamberlyn\\Norvane Game Launcher"
POWERSHELL_WIN = "C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe"
TAB_ROOT_WIN = "C:\\norvane-launcher-tab"
GAME_WIN = TAB_ROOT_WIN + "\\Half-Life"
INSTALL_WIN = TAB_ROOT_WIN + "\\Game Launcher"
CONFIG = b'bind "TAB" "+showscores"\r\nname "Hrac"\r\n'
REFUSED = "Counter-Strike 1.6 je spustený. Najprv hru úplne vypni a potom to skús znova."
NOT_ACTIVE = "Norvane_TAB.cfg nie je aktivovany v konfiguracii."
CHECKING = "Stav TAB: zisťujem\u2026"


def linux(win):
    return os.path.join(harness.drive_c(), *win[3:].split("\\"))


@NEEDS_WINE
class TabSection(unittest.TestCase):
    """The fixture game holds the unpacked payload, as after the setup's
    integration, but the TAB client is not activated yet."""

    def setUp(self):
        remove_tree(linux(TAB_ROOT_WIN))
        self.addCleanup(remove_tree, linux(TAB_ROOT_WIN))
        self.game = linux(GAME_WIN)
        for name, data in payload_files().items():
            path = os.path.join(self.game, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        with open(os.path.join(self.game, "hl.exe"), "wb") as f:
            f.write(b"MZ fixture")
        with open(os.path.join(self.game, "cstrike", "config.cfg"), "wb") as f:
            f.write(CONFIG)
        tools = os.path.join(linux(INSTALL_WIN), "Tools")
        os.makedirs(tools)
        shutil.copyfile(os.path.join(harness.ROOT, "module", "Norvane-Config.ps1"),
                        os.path.join(tools, "Norvane-Config.ps1"))

        self.addCleanup(harness.run_wine, ["reg", "delete", PRODUCT_KEY, "/f"])
        for name, value in (("InstallLocation", INSTALL_WIN), ("CS16Path", GAME_WIN)):
            self.assertEqual(harness.run_wine(["reg", "add", PRODUCT_KEY, "/v", name, "/d", value, "/f"]).returncode, 0)

        self.bridge = PsBridge().start()
        self.addCleanup(self.bridge.stop)
        self.powershell = harness.PowerShellDouble().__enter__()
        self.addCleanup(self.powershell.__exit__)
        self.game_process = FakeGameProcess()
        self.addCleanup(self.game_process.stop)

    def start(self):
        folder = LauncherFolder()
        self.addCleanup(folder.remove)
        folder.write_settings("cs16 = Nikde | 127.0.0.1:9\r\n")  # no waiting for the network
        run = LauncherRun(folder, harness.wine_env(NORVANE_PS_BRIDGE=self.bridge.port)).start()
        self.addCleanup(run.close)
        return run

    def read(self, rel):
        with open(os.path.join(self.game, *rel.split("/")), "rb") as f:
            return f.read()

    def wait_idle(self, run, what):
        """Waits until the section's action has ended (its buttons are enabled
        again, the first check has said something); returns (state, message)."""
        def idle(c):
            return (c[ID_TAB_STATE]["text"] != CHECKING
                    and all(c[i]["enabled"] for i in (ID_TAB_CHECK, ID_TAB_INSTALL, ID_TAB_RESTORE)))
        controls = run.wait_controls(idle, timeout=120, what=what)
        return controls[ID_TAB_STATE]["text"], controls[ID_TAB_MESSAGE]["text"]

    def actions(self):
        """The module actions run so far, from the bridge's calls."""
        out = []
        for argv in self.bridge.calls:
            self.assertEqual(argv[0].lower(), POWERSHELL_WIN.lower())
            self.assertEqual(argv[1:9], ["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                         "-File", INSTALL_WIN + "\\Tools\\Norvane-Config.ps1", "-Action"])
            self.assertEqual(argv[10:], ["-GamePath", GAME_WIN, "-Silent"])
            out.append(argv[9])
        return out

    def test_inactive_install_active_restore_and_refused_while_the_game_runs(self):
        run = self.start()
        texts = run.texts()
        self.assertEqual(texts[ID_TAB_FOLDER], "Priečinok hry: " + GAME_WIN)
        self.assertEqual(self.wait_idle(run, "the first check"),
                         ("Stav TAB: neaktívny", "Kontrola: " + NOT_ACTIVE))
        self.assertEqual(self.actions(), ["TestRunning", "Check"])

        run.click(ID_TAB_INSTALL)
        self.assertEqual(self.wait_idle(run, "Install"),
                         ("Stav TAB: aktívny", "Norvane TAB bol aktivovaný. Prejaví sa pri ďalšom spustení hry. "
                                              "Kontrola: Norvane TAB je aktívny."))
        self.assertIn(b"exec Norvane_TAB.cfg", self.read("cstrike/userconfig.cfg"))
        self.assertIn(b"exec userconfig.cfg", self.read("cstrike/config.cfg"))

        run.click(ID_TAB_CHECK)
        self.assertEqual(self.wait_idle(run, "Check"), ("Stav TAB: aktívny", "Kontrola: Norvane TAB je aktívny."))

        run.click(ID_TAB_RESTORE)
        self.assertEqual(self.wait_idle(run, "Restore"),
                         ("Stav TAB: neaktívny", "Klávese TAB bola vrátená jej pôvodná funkcia. Kontrola: " + NOT_ACTIVE))
        self.assertNotIn(b"Norvane", self.read("cstrike/userconfig.cfg"))
        self.assertEqual(self.read("cstrike/config.cfg"), CONFIG)

        self.game_process.start()
        for button in (ID_TAB_INSTALL, ID_TAB_RESTORE, ID_TAB_CHECK):
            before = len(self.bridge.calls)
            run.click(button)
            self.assertEqual(self.wait_idle(run, "the refusal"), ("Stav TAB: neaktívny", REFUSED))
            self.assertEqual(self.actions()[before:], ["TestRunning"])
        self.assertNotIn(b"Norvane", self.read("cstrike/userconfig.cfg"))
        self.assertEqual(self.actions(), ["TestRunning", "Check", "TestRunning", "Install", "Check",
                                          "TestRunning", "Check", "TestRunning", "Restore", "Check",
                                          "TestRunning", "TestRunning", "TestRunning"])

    def test_a_failing_action_shows_the_modules_error_line(self):
        os.remove(os.path.join(self.game, "cstrike", "Norvane_TAB.cfg"))
        run = self.start()
        self.assertEqual(self.wait_idle(run, "the first check"),
                         ("Stav TAB: neaktívny", "Kontrola: Chyba povinny subor: cstrike\\Norvane_TAB.cfg"))
        run.click(ID_TAB_INSTALL)
        self.assertEqual(self.wait_idle(run, "Install"),
                         ("Stav TAB: neaktívny", "Aktivácia TAB zlyhala: Subor Norvane_TAB.cfg nebol najdeny. "
                                                "Kontrola: Chyba povinny subor: cstrike\\Norvane_TAB.cfg"))
        self.assertFalse(os.path.exists(os.path.join(self.game, "cstrike", "userconfig.cfg")))

    def test_without_a_game_folder_the_section_says_why_and_offers_nothing(self):
        harness.run_wine(["reg", "delete", PRODUCT_KEY, "/v", "CS16Path", "/f"])
        run = self.start()
        controls = run.controls()
        self.assertEqual(controls[ID_TAB_FOLDER]["text"],
                         "Setup pri inštalácii nenašiel Counter-Strike 1.6 alebo integráciu nezvolil, preto launcher "
                         "nepozná priečinok hry. Spusti setup znova so slovenskou lokalizáciou CS 1.6.")
        for ident in (ID_TAB_CHECK, ID_TAB_INSTALL, ID_TAB_RESTORE, ID_TAB_STATE, ID_TAB_MESSAGE):
            self.assertNotIn(ident, controls)
        buttons = [c["text"] for c in run.dump()[1:] if c["class"].lower() == "button"]
        self.assertFalse([b for b in buttons if re.search("TAB|Skontrolovať", b)], buttons)
        self.assertEqual(self.bridge.calls, [])


if __name__ == "__main__":
    unittest.main()
