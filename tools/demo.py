#!/usr/bin/env python3
"""Drives the demo run (see tools/demo.sh): a demo Steam library in the Wine
prefix, the setup started and clicked through, screenshots along the way."""
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "py"))

import harness  # noqa: E402
from a2s_fake import FakeServer, FakeServers  # noqa: E402
from e2e import GAME_WIN, INSTALL_WIN, IDOK, IDYES, Game, Machine, linux, wait_gone  # noqa: E402
from launcher_driver import PENDING, ID_TAB_STATE, cell, wintool as launcher_wintool  # noqa: E402

OUT = os.path.join(ROOT, "out", "demo")


def shot(name):
    path = os.path.join(OUT, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False, capture_output=True)
    print("  screenshot", os.path.relpath(path, ROOT))


def demo_game():
    return Game({
        "hl.exe": b"MZ demo game",
        "cstrike/liblist.gam": b'game "Counter-Strike"\n',
        "cstrike/config.cfg": b'bind "TAB" "+showscores"\r\nname "Hrac"\r\nsensitivity "2.5"\r\n',
        "cstrike/userconfig.cfg": b'echo "moje nastavenia"\r\n',
    }).create()


# Stand-ins for the Norvane servers on 127.0.0.1, so the launcher shows live
# lines: game, name in the settings file, and what the server answers.
DEMO_SERVERS = [
    ("cs16", "Norvane #1 Public", FakeServer("plain", name="Norvane #1 Public | SK/CZ", map="de_dust2",
                                             players=27, max_players=32)),
    ("cs16", "Norvane #2 Dust2", FakeServer("challenge", name="Norvane #2 Dust2 Only", map="de_dust2",
                                            players=18, max_players=24)),
    ("cs16", "Norvane #3 Mix", FakeServer("goldsrc", name="Norvane #3 Mix", map="de_inferno", players=11,
                                          max_players=20)),
    ("cs16", "Norvane #4 AWP", FakeServer("plain", name="Norvane #4 AWP", map="awp_india", players=7,
                                          max_players=16)),
    ("cs16", "Norvane #5 Deathmatch", FakeServer("plain", name="Norvane #5 Deathmatch", map="de_nuke",
                                                 players=22, max_players=32)),
    ("cs16", "Norvane #6 Zombie", FakeServer("plain", name="Norvane #6 Zombie", map="zm_ice_attack",
                                             players=30, max_players=32)),
    ("cs16", "Norvane #7 Surf", FakeServer("silent")),
    ("cs2", "Norvane CS2 Casual", FakeServer("plain", name="Norvane CS2 Casual", map="de_mirage", players=14,
                                             max_players=24, app_id=730)),
]


def write_server_settings(folder, servers):
    lines = ["# Demo: the Norvane servers stand in on 127.0.0.1"]
    lines += ["%s = %s | %s" % (game, label, server.address) for game, label, server in servers]
    with open(os.path.join(folder, "Norvane.Servers.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def wait_launcher_filled(env, seconds=90):
    """Waits until every server line and the TAB state show what was asked."""
    deadline = time.time() + seconds
    ids = [cell(i, c) for i in range(len(DEMO_SERVERS)) for c in range(5)]
    while time.time() < deadline:
        out = launcher_wintool("dump", env=env)
        texts = {}
        for line in out.stdout.decode("utf-8", "replace").splitlines():
            control = json.loads(line)
            texts[control["id"]] = control["text"]
        if all(texts.get(i) not in (None, PENDING) for i in ids) and "zisťujem" not in texts.get(ID_TAB_STATE, ""):
            return True
        time.sleep(0.5)
    return False


def listing(folder):
    lines = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(base, name)
            lines.append("%10d  %s" % (os.path.getsize(full), os.path.relpath(full, folder)))
    return "\n".join(lines) + "\n"


def main():
    uninstall = "--uninstall" in sys.argv[1:]
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    servers = FakeServers([server for _, _, server in DEMO_SERVERS])
    with Machine() as m, servers, harness.PowerShellDouble():
        # The launcher runs the module through Windows PowerShell in the system
        # folder: the double there hands it to pwsh like the setup's runs.
        game = demo_game()
        print("demo game folder:", GAME_WIN)
        proc = subprocess.Popen(["wine", harness.SETUP_EXE], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=m.env())
        assert m.wintool("wait-window", 240000)[0] == 0, "the setup window did not open"
        time.sleep(1)
        shot("1-setup-window")
        m.wintool("click", 1001)
        time.sleep(2)
        shot("2-installing")
        code, out = m.wintool("boxes", 900000)
        box = json.loads(out.splitlines()[0])
        print("setup says:", box["text"].replace("\n", " "))
        shot("3-finished")
        if os.path.isdir(linux(INSTALL_WIN)):
            write_server_settings(linux(INSTALL_WIN), DEMO_SERVERS)
        m.wintool("answer", IDYES if box["title"] == "Norvane Game Launcher" else IDOK, 10000)
        proc.wait(timeout=120)
        if m.wintool("find-title", "Norvane Game Launcher 1.8.1", 30000)[0] == 0:
            if not wait_launcher_filled(m.env()):
                print("  the launcher did not show every value in time")
            shot("4-launcher")
            m.wintool("kill-title", "Norvane Game Launcher 1.8.1")
        with open(os.path.join(OUT, "setup.log"), "wb") as f:
            f.write(m.setup_log())
        state = os.path.join(linux(INSTALL_WIN), "install-state.json")
        if os.path.exists(state):
            shutil.copyfile(state, os.path.join(OUT, "install-state.json"))
        with open(os.path.join(OUT, "game-folder-after-install.txt"), "w") as f:
            f.write(listing(game.path))
        with open(os.path.join(OUT, "install-dir.txt"), "w") as f:
            f.write(listing(linux(INSTALL_WIN)))
        print("installed to", INSTALL_WIN)
        if uninstall:
            proc = subprocess.Popen(["wine", os.path.join(linux(INSTALL_WIN), "Uninstall_Norvane_GameLauncher.exe"),
                                     "--uninstall"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=m.env())
            code, out = m.wintool("boxes", 600000)
            print("uninstaller says:", json.loads(out.splitlines()[0])["text"].replace("\n", " "))
            shot("5-uninstalled")
            m.wintool("answer", IDOK, 10000)
            proc.wait(timeout=120)
            print("install directory removed:", wait_gone(linux(INSTALL_WIN)))
            with open(os.path.join(OUT, "game-folder-after-uninstall.txt"), "w") as f:
                f.write(listing(game.path))
    print("results in", os.path.relpath(OUT, ROOT))


if __name__ == "__main__":
    main()
