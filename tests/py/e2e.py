"""Support for the end-to-end suites: a player's machine inside the Wine prefix.

A fixture Steam library with a Counter-Strike 1.6 folder lies where the setup's
game detection looks by default (C:\\Program Files (x86)\\Steam). The setup runs
for real under Wine and Xvfb and is driven through its window with wintool, as
a user would. Windows PowerShell is the powershell.exe double, which hands
every run to pwsh through the bridge, so the real detection script, the real
game configuration module and the shortcut command run; tasklist.exe is a
recording double; both stand in the system folder, where the setup starts
them from; reg.exe and cmd.exe are Wine's own.
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import zipfile

import harness
from psbridge import PsBridge
from shell_driver import SETUP_TITLE, end_windows

BIN_WIN = "C:\\norvane-e2e\\bin"
STEAM_WIN = "C:\\Program Files (x86)\\Steam"
GAME_WIN = STEAM_WIN + "\\steamapps\\common\\Half-Life"
INSTALL_WIN = "C:\\Program Files\\Norvane\\Game Launcher"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_GameLauncher"
PRODUCT_KEY = "HKLM\\Software\\Tamberlyn\\Norvane Game Launcher"
LEGACY_UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norvane_CS16_SK"
LEGACY_PRODUCT_KEY = "HKLM\\Software\\Tamberlyn\\Norvane CS16 Slovak Client"
START_MENU_WIN = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\Game Launcher"
LEGACY_START_MENU_WIN = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane\\CS 1.6 klient"
PUBLIC_DESKTOP_WIN = "C:\\users\\Public\\Desktop"

IDOK, IDYES, IDNO = 1, 6, 7

# The texts of the boxes the setup and the uninstaller end with.
FAILED_PREFIX = "Inštalácia zlyhala. Funkčné časti boli ponechané alebo bezpečne obnovené.\n\nDôvod: "
FAILED_SUFFIX = "\n\nSkontrolujte Norvane_GameLauncher_Setup.log."
SUCCESS_TEXT = "Setup 1.7.1 bol úspešne nainštalovaný.\n\nChcete teraz spustiť Norvane Game Launcher 1.8.1?"
REMOVED_TEXT = ("Norvane Game Launcher bol odinštalovaný.\n\nAk bola aktívna CS 1.6 Slovenčina + TAB, "
                "pôvodné súbory boli obnovené.")
# Without a restore the notice says nothing of restored files.
REMOVED_NO_RESTORE_TEXT = "Norvane Game Launcher bol odinštalovaný."


def linux(win_path):
    """C:\\a\\b inside the prefix -> its Linux path."""
    assert win_path[1:3] == ":\\" and win_path[0].upper() == "C", win_path
    return os.path.join(harness.drive_c(), *win_path[3:].split("\\"))


def payload_files():
    """Entry name -> bytes of the payload archive the build produced."""
    with zipfile.ZipFile(os.path.join(harness.BUILD, "generated", "payload.zip")) as z:
        return {n: z.read(n) for n in z.namelist()}


def snapshot(folder, skip=("Norvane_INSTALL.log",)):
    """Every file under folder: relative path -> (bytes, read-only)."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in files:
            full = os.path.join(base, name)
            rel = os.path.relpath(full, folder)
            if rel in skip:
                continue
            with open(full, "rb") as f:
                out[rel] = (f.read(), not (os.stat(full).st_mode & stat.S_IWUSR))
    return out


def diff(before, after):
    """A readable list of differences between two snapshots."""
    lines = []
    for rel in sorted(set(before) | set(after)):
        if rel not in after:
            lines.append("missing: " + rel)
        elif rel not in before:
            lines.append("added: " + rel)
        elif before[rel] != after[rel]:
            lines.append("changed: %s %r -> %r" % (rel, before[rel][0][:60], after[rel][0][:60]))
    return lines


class Game:
    """The fixture game folder; `files` maps relative paths (with /) to bytes."""

    def __init__(self, files, read_only=()):
        self.path = linux(GAME_WIN)
        self.files = files
        self.read_only = read_only

    def create(self):
        remove_tree(linux(STEAM_WIN))
        os.makedirs(os.path.join(self.path, "cstrike"))
        for rel, data in self.files.items():
            full = os.path.join(self.path, *rel.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        for rel in self.read_only:
            full = os.path.join(self.path, *rel.split("/"))
            os.chmod(full, os.stat(full).st_mode & ~0o222)
        return self


def utf16le(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def utf16be(text):
    return b"\xfe\xff" + text.encode("utf-16-be")


def fixture(name):
    """The player's game folders: configuration files in each encoding the
    module keeps (and missing), payload files absent, different and already
    identical, a read-only one among them."""
    payload = payload_files()
    base = {"hl.exe": b"MZ fixture game", "cstrike/liblist.gam": b'game "Counter-Strike"\n'}
    if name == "encodings-a":
        files = dict(base, **{
            "cstrike/config.cfg": utf16le('// hráčove nastavenia\r\nbind "TAB" "+showscores"\r\nname "Hráč"\r\n'),
            "cstrike/userconfig.cfg": b"\xef\xbb\xbf" + 'echo "ahoj svet"\r\nvolume "0.6"\r\n'.encode(),
            "cstrike/autoexec.cfg": 'say "Ľubomír šťastný"\r\nexec moje.cfg\r\n'.encode("cp1250"),
            "cstrike/resource/cstrike_english.txt": utf16le('"lang"\r\n{\r\n"Language" "English"\r\n}\r\n'),
            "cstrike/resource/gameui_english.txt": payload["cstrike/resource/gameui_english.txt"],
            "valve/resource/valve_english.txt": utf16le('"lang" { "Language" "English" }\r\n'),
        })
        return Game(files, read_only=["valve/resource/valve_english.txt"])
    if name == "encodings-b":
        files = dict(base, **{
            "cstrike/config.cfg": b'bind "tab" "+mojescore"\r\nunbind x\r\nsensitivity "3"\r\n',
            "cstrike/autoexec.cfg": utf16be('cl_righthand "1"\r\n'),
            "platform/servers/serverbrowser_english.txt": utf16le('"lang" { }\r\n'),
            "cstrike/Norvane_TAB.cfg": payload["cstrike/Norvane_TAB.cfg"],
        })
        return Game(files)
    if name == "no-configs":
        return Game(dict(base))
    if name == "read-only-config":
        files = dict(base, **{
            "cstrike/config.cfg": b'bind "TAB" "+showscores"\r\nname "hrac"\r\nsensitivity "2.5"\r\n',
            "cstrike/userconfig.cfg": b'echo "moje"\r\n',
        })
        return Game(files, read_only=["cstrike/config.cfg"])
    raise ValueError(name)


def leftovers(folder):
    """What an integration may leave and a finished uninstall must not: the
    .Norvane folder and unpacking's temporary files, as relative paths."""
    found = []
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            if name == ".Norvane" or name.endswith(".norvane-new"):
                found.append(os.path.relpath(os.path.join(base, name), folder))
    return sorted(found)


def game_differences(before, game):
    """How the game folder differs from `before` (a snapshot taken before the
    first install), plus any leftovers; empty when it is as it was. A
    userconfig.cfg or autoexec.cfg that the install created may stay, emptied:
    restoring the TAB binding deletes no configuration file."""
    after = snapshot(game.path)
    problems = []
    for rel in {"cstrike/userconfig.cfg", "cstrike/autoexec.cfg"} - set(game.files):
        created = after.pop(rel.replace("/", os.sep), None)
        if created != (b"", False):
            problems.append("created %s is not an empty file: %r" % (rel, created))
    return problems + diff(before, after) + ["left: " + rel for rel in leftovers(game.path)]


def remove_tree(path):
    if not os.path.lexists(path):
        return
    if os.path.islink(path):  # a link goes, never what it points to
        os.remove(path)
        return

    # Another process (an uninstaller's delayed removal) may be deleting the
    # same files at the same time: what is gone already is fine.
    def onerror(func, p, exc):
        if isinstance(exc[1], FileNotFoundError):
            return
        try:
            os.chmod(p, 0o755)
            func(p)
        except FileNotFoundError:
            pass
    for base, dirs, files in os.walk(path):
        for d in dirs:
            try:
                os.chmod(os.path.join(base, d), 0o755)
            except FileNotFoundError:
                pass
    shutil.rmtree(path, onerror=onerror)


class FakeGameProcess:
    """A Linux process named hl: for the module's running-game test, the game."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="norvane-hl-")
        self.exe = os.path.join(self.dir, "hl")
        shutil.copyfile("/bin/sleep", self.exe)
        os.chmod(self.exe, 0o755)
        self.proc = None

    def start(self):
        if self.proc is None:
            self.proc = subprocess.Popen([self.exe, "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        return self

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)


def game_processes():
    """Process ids of every Linux process named hl on this machine."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() == "hl":
                    found.append(int(pid))
        except (OSError, ValueError):
            pass
    return found


def wait_until_no_game_runs(seconds=900):
    """The module's running-game check sees every process named hl on the
    machine, also one that another suite started (FakeGameProcess); waits
    until none is left, so that such a process does not stop this suite's run."""
    deadline = time.time() + seconds
    while game_processes() and time.time() < deadline:
        time.sleep(1)
    return not game_processes()


class GameProcessWatch:
    """While in use, notes whether a process named hl ran at any moment."""

    def __init__(self):
        self.seen = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self):
        while not self._stop.is_set():
            if game_processes():
                self.seen = True
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


class Machine:
    """The player's machine: doubles in the system folder, the bridge, the
    registry, helpers to run the setup and the uninstaller and to read what
    they left."""

    def __init__(self):
        self.bridge = PsBridge()
        self.bin = linux(BIN_WIN + "\\x")[:-2]
        self.extra_env = {}
        self.programs = [harness.PowerShellDouble(), harness.SystemProgram("tasklist.exe", "recorder.exe")]
        self.uninstalled_at = 0.0

    def __enter__(self):
        self.bridge.start()
        os.makedirs(self.bin, exist_ok=True)
        for program in self.programs:
            program.__enter__()
        self.tasklist_rules = os.path.join(self.bin, "tasklist-rules.txt")
        self.tasklist_log = os.path.join(self.bin, "tasklist-calls.txt")
        self.set_tasklist("")
        self.clean()
        return self

    def __exit__(self, *exc):
        self.bridge.stop()
        for program in reversed(self.programs):
            program.__exit__(None, None, None)
        self.clean()
        remove_tree(linux("C:\\norvane-e2e"))

    # -- environment -------------------------------------------------------
    def env(self, **extra):
        e = harness.wine_env(
            NORVANE_PS_BRIDGE=self.bridge.port,
            NORVANE_REC_RULES=BIN_WIN + "\\tasklist-rules.txt",
            NORVANE_REC_LOG=BIN_WIN + "\\tasklist-calls.txt",
            LANG="sk_SK.UTF-8",
        )
        e.update({k: str(v) for k, v in self.extra_env.items()})
        e.update({k: str(v) for k, v in extra.items()})
        return e

    def set_tasklist(self, rules):
        """Lines "substring|exit|o|output" for the tasklist.exe double."""
        with open(self.tasklist_rules, "w") as f:
            f.write(rules)

    def wintool(self, *args, timeout=900):
        r = harness.run_wine([os.path.join(harness.DOUBLES, "wintool.exe")] + [str(a) for a in args],
                             env=self.env(), timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    # -- state of the machine ----------------------------------------------
    def clean(self):
        """Removes everything an installation leaves, so each test starts afresh."""
        # The uninstaller removes its folder a few seconds after it ends;
        # that removal must not hit the next run's install.
        if time.time() - self.uninstalled_at < 60:
            wait_gone(linux(INSTALL_WIN), 15)
        for key in (UNINSTALL_KEY, PRODUCT_KEY, LEGACY_UNINSTALL_KEY, LEGACY_PRODUCT_KEY):
            harness.run_wine(["reg", "delete", key, "/f"])
        remove_tree(linux("C:\\Program Files\\Norvane"))
        remove_tree(linux("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Norvane"))
        for name in ("Norvane Game Launcher.lnk", "Norvane Launcher.lnk"):
            p = os.path.join(linux(PUBLIC_DESKTOP_WIN), name)
            if os.path.exists(p):
                os.remove(p)
        remove_tree(linux(STEAM_WIN))

    def reg_values(self, key):
        """Value name -> (type, data) as reg query prints them; None when the key is missing."""
        r = harness.run_wine(["reg", "query", key])
        if r.returncode != 0:
            return None
        values = {}
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    def shortcuts(self):
        """File name -> properties of every shortcut in the Start-menu folder."""
        folder = linux(START_MENU_WIN)
        out = {}
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8-sig") as f:
                out[name] = json.load(f)
        return out

    def temp_dir(self):
        r = harness.run_wine(["cmd", "/c", "echo %TEMP%"])
        return harness.to_linux(r.stdout.decode().strip())

    def setup_log(self):
        with open(os.path.join(self.temp_dir(), "Norvane_GameLauncher_Setup.log"), "rb") as f:
            return f.read()

    # -- running the programs ----------------------------------------------
    def install(self, cs16=True, desktop=True, launch=False, env=None, before_click=None, exe=None):
        """Starts the setup (the build's, or exe), sets the two options, clicks
        Install and answers the final box. Returns (box, controls): the box shown
        at the end and the controls as the window showed them before the click."""
        try:
            controls = self.start_install(cs16, desktop, env, before_click, exe)
            code, out = self.wintool("boxes", 900000)
            assert code == 0, "no message box after Install"
            box = json.loads(out.splitlines()[0])
            if box["title"] == "Norvane Game Launcher":
                self.wintool("answer", IDYES if launch else IDNO, 10000)
            else:
                self.wintool("answer", IDOK, 10000)
                self.wintool("close")
            self.wintool("wait-gone", 30000)
            self.setup_proc.wait(timeout=60)
            return box, controls
        finally:
            self.kill_setup()

    def start_install(self, cs16=True, desktop=True, env=None, before_click=None, exe=None):
        """Starts the setup in a process group of its own (see kill_setup), sets
        the two options and clicks Install; returns the controls as the window
        showed them before the click. The setup is then at work."""
        end_windows(SETUP_TITLE)  # a leftover window would take the clicks
        self.setup_proc = subprocess.Popen(["wine", exe or harness.SETUP_EXE], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           env=self.env(**(env or {})), start_new_session=True)
        code, _ = self.wintool("wait-window", 240000)
        assert code == 0, "the setup window did not appear"
        _, dump = self.wintool("dump")
        everything = [json.loads(line) for line in dump.splitlines()]
        controls = Controls({c["id"]: c for c in everything if c.get("id")})
        controls.all = everything
        if controls[1003]["enabled"] and bool(controls[1003]["checked"]) != cs16:
            self.wintool("click", 1003)
        if bool(controls[1004]["checked"]) != desktop:
            self.wintool("click", 1004)
        if before_click:
            before_click()
        code, _ = self.wintool("click", 1001)
        assert code == 0
        return controls

    def kill_setup(self):
        """Ends the setup at once, as a crash or a power cut would: SIGKILL to the
        process group of its Wine process and to the group of any pwsh (with
        its dotnet child) the bridge is running. The powershell.exe double gets
        a session of its own from Wine, as a child outlives its parent on
        Windows; it ends once the bridge has answered it. Safe to call when the
        setup has ended already."""
        proc = getattr(self, "setup_proc", None)
        if proc is not None and proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.bridge.kill_running()
        if proc is not None:
            proc.wait(timeout=60)

    def uninstall(self, exe_win=None, args=("--uninstall",), env=None):
        """Starts the uninstaller, answers its box and returns the box."""
        exe = linux(exe_win or INSTALL_WIN + "\\Uninstall_Norvane_GameLauncher.exe")
        proc = subprocess.Popen(["wine", exe] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env(**(env or {})))
        try:
            code, out = self.wintool("boxes", 600000)
            assert code == 0, "the uninstaller showed no box"
            box = json.loads(out.splitlines()[0])
            self.wintool("answer", IDOK, 10000)
            proc.wait(timeout=60)
            self.uninstalled_at = time.time()
            return box
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


class Controls(dict):
    """The window's controls by id; `all` also holds those without an id."""
    all = ()


def wait_gone(path, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not os.path.exists(path):
            return True
        time.sleep(0.2)
    return False
