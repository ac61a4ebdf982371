"""Runs the real setup executable under Wine and drives its window through
doubles/wintool.exe, the way a user would: read the controls, click, answer
the message boxes."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness

WINTOOL = os.path.join(harness.DOUBLES, "wintool.exe")
CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows\CurrentVersion"
LAUNCHER_TITLE = "Norvane Game Launcher 1.8.1"
SETUP_TITLE = "Norvane Game Launcher Setup 1.7.1"


def wintool(*args, timeout=120):
    return harness.run_wine([WINTOOL] + [str(a) for a in args], timeout=timeout)


def program_files_dir():
    out = harness.run_wine(["reg", "query", CURRENT_VERSION, "/v", "ProgramFilesDir"]).stdout.decode(errors="replace")
    for line in out.splitlines():
        parts = line.split("REG_SZ")
        if len(parts) == 2 and "ProgramFilesDir" in parts[0]:
            return parts[1].strip()
    return r"C:\Program Files"


def set_program_files_dir(windows_path):
    """Wine sets %ProgramFiles% of every new process from this value."""
    rc = harness.run_wine(["reg", "add", CURRENT_VERSION, "/v", "ProgramFilesDir", "/d", windows_path, "/f"])
    if rc.returncode != 0:
        raise RuntimeError("reg add ProgramFilesDir failed: %r" % rc.stderr)


def end_windows(title):
    """Ends every process that shows a top-level window with this title."""
    for _ in range(10):
        if wintool("kill-title", title).returncode != 0:
            return


class SetupSession:
    """One scratch world: Program Files and the temporary folder in a fresh
    folder; the setup (or a copy of it) started there."""

    def __init__(self, exe=None):
        self.root = tempfile.mkdtemp(prefix="norvane-shell-")
        self.pf = os.path.join(self.root, "pf")
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.pf)
        os.makedirs(self.tmp)
        self.exe = exe or harness.SETUP_EXE
        self.proc = None
        self._saved_pf = program_files_dir()
        set_program_files_dir(harness.to_windows(self.pf))
        self.install_dir = os.path.join(self.pf, "Norvane", "Game Launcher")

    def start(self, *args, extra_env=None):
        # wintool finds the setup window by its class: a window left by an
        # earlier run would take this session's clicks.
        end_windows(SETUP_TITLE)
        wtmp = harness.to_windows(self.tmp)
        cmd = ["wine", WINTOOL, "run", "TMP=" + wtmp, "TEMP=" + wtmp, "--", harness.to_windows(self.exe)]
        cmd += list(args)
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=harness.wine_env(**(extra_env or {})))

    def wait_window(self, timeout_ms=60000):
        return wintool("wait-window", timeout_ms).returncode == 0

    def dump(self):
        out = wintool("dump")
        if out.returncode != 0:
            return []
        return [json.loads(line) for line in out.stdout.decode("utf-8").splitlines() if line.strip()]

    def controls(self):
        """The children by creation order (the main window dropped)."""
        return self.dump()[1:]

    def control(self, ident):
        return next(c for c in self.controls() if c["id"] == ident)

    def boxes(self, timeout_ms=30000):
        out = wintool("boxes", timeout_ms)
        return [json.loads(line) for line in out.stdout.decode("utf-8").splitlines() if line.strip()]

    def box_with(self, text, timeout_ms=60000):
        """Waits for a message box whose text contains `text`."""
        deadline = time.time() + timeout_ms / 1000
        while time.time() < deadline:
            for box in self.boxes(timeout_ms=2000):
                if text in box["text"]:
                    return box
            time.sleep(0.2)
        return None

    def answer(self, button, text=None, timeout_ms=20000):
        args = ["answer", button, timeout_ms] + ([text] if text else [])
        return wintool(*args).returncode == 0

    def wait_exit(self, timeout=60):
        return self.proc.wait(timeout=timeout)

    def launcher_window_pid(self, timeout_ms):
        out = wintool("find-title", LAUNCHER_TITLE, timeout_ms)
        return out.stdout.decode().strip() if out.returncode == 0 else None

    def parent_name(self, pid):
        """The image name of the process that started process `pid`, or "-"
        when that one has ended."""
        out = wintool("parent", pid)
        text = out.stdout.decode("utf-8").strip()
        return json.loads(text) if text else "-"

    def setup_log(self):
        with open(os.path.join(self.tmp, "Norvane_GameLauncher_Setup.log"), "rb") as f:
            return f.read()

    def diagnostics(self):
        """What a failing check shows: the open message boxes and the setup log."""
        log_path = os.path.join(self.tmp, "Norvane_GameLauncher_Setup.log")
        log = ""
        if os.path.exists(log_path):
            with open(log_path, "rb") as f:
                log = f.read().decode("utf-8", errors="replace")
        windows = wintool("count-title", SETUP_TITLE).stdout.decode().strip()
        return "setup windows: %s\nboxes: %r\nsetup log:\n%s" % (windows, self.boxes(timeout_ms=500), log)

    def screenshot(self, name):
        folder = os.path.join(harness.BUILD, "artifacts")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        subprocess.run(["import", "-window", "root", path], env=harness.wine_env(), capture_output=True, timeout=60)
        return path

    def close(self):
        if self.proc and self.proc.poll() is None:
            wintool("close")
            for ident, text in ((1, None), (7, None)):
                self.answer(ident, text, timeout_ms=500)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                # Ending "wintool run" alone would leave the setup it started.
                end_windows(SETUP_TITLE)
                self.proc.kill()
        end_windows(LAUNCHER_TITLE)
        set_program_files_dir(self._saved_pf)
        shutil.rmtree(self.root, ignore_errors=True)
