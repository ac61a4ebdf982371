#!/usr/bin/env python3
"""Benchmark of the launcher's live server lines (not a test): the time from
the moment its window is shown until all eight server lines show the first
answers of their servers (eight fake servers answering at once on 127.0.0.1).

wintool watches from inside Wine: it sees the window shown, then polls the
eight ping cells about every millisecond until none shows the placeholder.
Run through tools/bench_launcher.sh (it provides the Wine prefix and display).
    RUNS   number of launcher starts (default 5)
"""
import json
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "py"))

import harness  # noqa: E402
from a2s_fake import FakeServer, FakeServers  # noqa: E402
from launcher_driver import CLASS, PENDING, PING, WINTOOL, LauncherFolder, cell, end_launchers  # noqa: E402


def one_run(folder):
    end_launchers()
    ids = [str(cell(i, PING)) for i in range(8)]
    watch = subprocess.Popen(["wine", WINTOOL, "--class", CLASS, "time-fill", "60000", PENDING] + ids,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=harness.wine_env())
    launcher = subprocess.Popen(["wine", folder.exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=harness.wine_env())
    try:
        out, _ = watch.communicate(timeout=120)
    finally:
        end_launchers()
        launcher.wait(timeout=30)
    if watch.returncode != 0:
        raise RuntimeError("wintool time-fill failed (%d)" % watch.returncode)
    return json.loads(out.decode().strip().splitlines()[-1])


def main():
    runs = int(os.environ.get("RUNS", "5"))
    servers = FakeServers([FakeServer("plain", name="Norvane #%d" % (i + 1), map="de_dust2", players=i,
                                      max_players=32) for i in range(8)])
    folder = LauncherFolder()
    try:
        with servers:
            folder.write_settings("".join("%s = S%d | %s\n" % ("cs2" if i == 7 else "cs16", i, s.address)
                                          for i, s in enumerate(servers)))
            results = [one_run(folder) for _ in range(runs)]
    finally:
        folder.remove()
    filled = [r["filledMs"] for r in results]
    print("launcher: window shown -> first values of all 8 servers (ms)")
    for i, r in enumerate(results, 1):
        print("  run %d: %7.1f ms   (window seen %.0f ms after the watcher started)" % (i, r["filledMs"], r["shownMs"]))
    print("  min %.1f  median %.1f  max %.1f" % (min(filled), statistics.median(filled), max(filled)))


if __name__ == "__main__":
    main()
