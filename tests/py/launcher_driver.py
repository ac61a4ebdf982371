"""Runs the real launcher under Wine and reads its window through
doubles/wintool.exe, as the setup's window tests do with the setup: a copy of
the launcher in a scratch folder of the prefix (with the servers' settings
file beside it when a test wants one), its controls read back by id, its
buttons clicked, and the addresses it hands to Windows caught by the recorder
double registered as the handler of steam:// and https://."""
import json
import os
import re
import shutil
import subprocess
import time

import harness

LAUNCHER_EXE = os.path.join(harness.BUILD, "launcher", "Norvane.GameLauncher.exe")
WINTOOL = os.path.join(harness.DOUBLES, "wintool.exe")
CLASS = "NorvaneGameLauncher"
TITLE = "Norvane Game Launcher 1.8.1"
SETTINGS_NAME = "Norvane.Servers.txt"

ID_CLOSE, ID_WEB, ID_START_CS16, ID_START_CS2 = 2, 1001, 1002, 1003
ID_SETTINGS_NOTE, ID_STATUS = 1020, 1021
ID_TAB_CHECK, ID_TAB_INSTALL, ID_TAB_RESTORE = 1101, 1102, 1103
ID_TAB_FOLDER, ID_TAB_STATE, ID_TAB_MESSAGE = 1110, 1111, 1112
ROW_BASE = 2000
NAME, ADDRESS, MAP, PLAYERS, PING, JOIN = range(6)
PENDING = "\u2026"


def cell(line, column):
    """The id of a column of the server line in place `line` (CS 1.6 lines in
    places 0 to 6, the CS 2 line in place 7)."""
    return ROW_BASE + 10 * line + column


def product_url():
    """The product web address the build was configured with."""
    with open(os.path.join(harness.BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("NORVANE_PRODUCT_URL:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("NORVANE_PRODUCT_URL not in CMakeCache.txt")


def wintool(*args, env=None, timeout=120):
    return harness.run_wine([WINTOOL, "--class", CLASS] + [str(a) for a in args], env=env, timeout=timeout)


def end_launchers():
    """Ends every launcher window left by an earlier run."""
    for _ in range(10):
        if harness.run_wine([WINTOOL, "kill-title", TITLE]).returncode != 0:
            return


class LauncherFolder:
    """C:\\norvane-launcher-<n> in the prefix with a copy of the launcher."""

    def __init__(self, exe_name="Norvane.GameLauncher.exe"):
        n = 0
        while os.path.exists(os.path.join(harness.drive_c(), "norvane-launcher-%d" % n)):
            n += 1
        self.win = "C:\\norvane-launcher-%d" % n
        self.path = os.path.join(harness.drive_c(), "norvane-launcher-%d" % n)
        os.makedirs(self.path)
        self.exe = os.path.join(self.path, exe_name)
        shutil.copyfile(LAUNCHER_EXE, self.exe)

    def write_settings(self, data):
        with open(os.path.join(self.path, SETTINGS_NAME), "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class LauncherRun:
    """One run of the launcher from a LauncherFolder."""

    def __init__(self, folder, env=None):
        self.folder = folder
        self.env = env or harness.wine_env()
        self.proc = None

    def start(self, timeout_ms=60000):
        end_launchers()  # wintool finds the window by its class
        self.proc = subprocess.Popen(["wine", self.folder.exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=self.env, cwd=self.folder.path)
        if wintool("wait-window", timeout_ms, env=self.env).returncode != 0:
            raise AssertionError("the launcher window did not open")
        return self

    def dump(self):
        out = wintool("dump", env=self.env)
        if out.returncode != 0:
            return []
        return [json.loads(line) for line in out.stdout.decode("utf-8").splitlines() if line.strip()]

    def controls(self):
        """Controls with an id, by id (the main window left out)."""
        return {c["id"]: c for c in self.dump()[1:] if c["id"] not in (0, -1, 65535)}

    def texts(self):
        return {ident: c["text"] for ident, c in self.controls().items()}

    def line(self, index, texts=None):
        """(name, address, map, players, ping) of a server line."""
        texts = texts if texts is not None else self.texts()
        return tuple(texts.get(cell(index, c)) for c in (NAME, ADDRESS, MAP, PLAYERS, PING))

    def wait_controls(self, predicate, timeout=60, what="the window state"):
        """Polls the controls until predicate(controls by id) is true; returns them."""
        deadline = time.time() + timeout
        controls = {}
        while time.time() < deadline:
            controls = self.controls()
            if controls and predicate(controls):
                return controls
            time.sleep(0.3)
        texts = {ident: c["text"] for ident, c in controls.items()}
        raise AssertionError("timed out waiting for %s; window texts: %r" % (what, texts))

    def wait_for(self, predicate, timeout=60, what="the window state"):
        """Polls the texts until predicate(texts by id) is true; returns the texts."""
        controls = self.wait_controls(lambda c: predicate({i: x["text"] for i, x in c.items()}), timeout, what)
        return {ident: c["text"] for ident, c in controls.items()}

    def click(self, ident):
        if wintool("click", ident, env=self.env).returncode != 0:
            raise AssertionError("no control %d to click" % ident)

    def x_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(TITLE)],
                             capture_output=True, text=True)
        ids = out.stdout.split()
        if not ids:
            raise AssertionError("the launcher's X window was not found")
        return ids[0]

    def double_click(self, ident):
        """A real double click with the mouse in the middle of the control."""
        c = self.controls()[ident]
        x, y = c["x"] + c["width"] // 2, c["y"] + c["height"] // 2
        subprocess.run(["xdotool", "mousemove", "--window", self.x_window(), str(x), str(y),
                        "click", "--repeat", "2", "--delay", "60", "1"], check=True)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=60)
        return path

    def close(self):
        """Closes the window as a user would; returns the exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            wintool("close", env=self.env)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                end_launchers()
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class UrlHandlers:
    """Registers the recorder double as the program for steam:// and https://
    addresses (HKLM\\Software\\Classes: Wine 8 builds HKEY_CLASSES_ROOT from
    there only) and puts the earlier registration back afterwards. Each
    address handed over lands as one line in a log file."""

    PROTOCOLS = ("steam", "https")

    def __init__(self):
        self.folder = os.path.join(harness.drive_c(), "norvane-url-handler")
        self.log_win = "C:\\norvane-url-handler\\calls.txt"
        self.log = os.path.join(self.folder, "calls.txt")
        self._saved = {}

    def env(self):
        """What the launcher's environment needs so that the handler records."""
        return {"NORVANE_REC_LOG": self.log_win}

    def _command_key(self, proto):
        return "HKLM\\Software\\Classes\\%s\\shell\\open\\command" % proto

    def _query_default(self, key):
        out = harness.run_wine(["reg", "query", key, "/ve"])
        if out.returncode != 0:
            return None
        for line in out.stdout.decode("utf-8", "replace").splitlines():
            if "REG_SZ" in line:
                return line.split("REG_SZ", 1)[1].strip()
        return None

    def __enter__(self):
        os.makedirs(self.folder, exist_ok=True)
        shutil.copyfile(os.path.join(harness.DOUBLES, "recorder.exe"), os.path.join(self.folder, "recorder.exe"))
        for proto in self.PROTOCOLS:
            key = "HKLM\\Software\\Classes\\" + proto
            existed = harness.run_wine(["reg", "query", key]).returncode == 0
            self._saved[proto] = (existed, self._query_default(self._command_key(proto)))
            harness.run_wine(["reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"])
            command = '"C:\\norvane-url-handler\\recorder.exe" "%1"'
            if harness.run_wine(["reg", "add", self._command_key(proto), "/ve", "/d", command, "/f"]).returncode:
                raise AssertionError("could not register the %s handler" % proto)
        self.clear()
        return self

    def __exit__(self, *exc):
        for proto, (existed, command) in self._saved.items():
            if not existed:
                harness.run_wine(["reg", "delete", "HKLM\\Software\\Classes\\" + proto, "/f"])
            elif command is not None:
                harness.run_wine(["reg", "add", self._command_key(proto), "/ve", "/d", command, "/f"])
        shutil.rmtree(self.folder, ignore_errors=True)

    def clear(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def addresses(self):
        """The addresses handed over so far, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
        out = []
        for line in lines:
            m = re.match(r'^"[^"]*recorder\.exe"\s+"?(.*?)"?$', line, re.I)
            out.append(m.group(1) if m else line)
        return out

    def wait_address(self, count=1, timeout=30):
        """Waits until `count` addresses were handed over; returns the last."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            got = self.addresses()
            if len(got) >= count:
                return got[count - 1]
            time.sleep(0.2)
        raise AssertionError("no address was handed over (got %r)" % self.addresses())
