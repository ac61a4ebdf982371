"""Shared helpers for the Python test suites: where the build is, and how to
run Windows programs under the Wine prefix that tools/test.sh prepared."""
import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("NORVANE_BUILD_DIR", os.path.join(ROOT, "build"))
DOUBLES = os.path.join(BUILD, "doubles")
SETUP_EXE = os.path.join(BUILD, "Norvane_GameLauncher_v1.7.1_Setup.exe")


def wine_env(**extra):
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.update({k: str(v) for k, v in extra.items()})
    return env


def drive_c():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c")


def to_windows(path):
    """Linux path -> Windows path as Wine sees it."""
    out = subprocess.run(["winepath", "-w", path], capture_output=True, text=True, env=wine_env())
    return out.stdout.strip()


def to_linux(path):
    out = subprocess.run(["winepath", "-u", path], capture_output=True, text=True, env=wine_env())
    return out.stdout.strip()


def run_wine(args, env=None, timeout=300, cwd=None):
    """Runs a Windows program under Wine; returns the CompletedProcess."""
    return subprocess.run(["wine"] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                          env=env or wine_env(), timeout=timeout, cwd=cwd)


def run_cmdline(cmdline, env=None, cwd=None, timeout=300):
    """Starts an exact Windows command line (no re-quoting by wine) through the
    runcmdline double; returns the CompletedProcess, its returncode the whole
    unsigned 32-bit exit code of the started program."""
    import tempfile
    env = dict(env or wine_env())
    env["NORVANE_RUN_CMDLINE"] = cmdline
    if cwd:
        env["NORVANE_RUN_CWD"] = cwd
    fd, code_file = tempfile.mkstemp(prefix="norvane-exitcode-")
    os.close(fd)
    try:
        env["NORVANE_RUN_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")
        out = run_wine([os.path.join(DOUBLES, "runcmdline.exe")], env=env, timeout=timeout)
        with open(code_file) as f:
            text = f.read().strip()
        if text.isdigit():
            out.returncode = int(text)
        return out
    finally:
        os.remove(code_file)


POWERSHELL_DIR = ("windows", "system32", "WindowsPowerShell", "v1.0")


class PowerShellDouble:
    """Puts the powershell double at C:\\windows\\system32\\WindowsPowerShell\\v1.0
    \\powershell.exe of the current prefix and gives the earlier file back on
    exit. With present=False that place is left empty instead (no PowerShell).
    Without NORVANE_PS_* variables the double behaves like Wine's stub, so a
    copy left behind by an aborted run harms no other suite."""

    def __init__(self, present=True):
        self.present = present
        self.path = os.path.join(drive_c(), *POWERSHELL_DIR, "powershell.exe")
        self._saved = "%s.saved-%d-%d" % (self.path, os.getpid(), id(self))

    def __enter__(self):
        import shutil
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if os.path.exists(self.path):
            os.replace(self.path, self._saved)
        if self.present:
            shutil.copyfile(os.path.join(DOUBLES, "powershell.exe"), self.path)
        elif os.path.exists(self.path):
            os.remove(self.path)
        return self

    def __exit__(self, *exc):
        if os.path.exists(self.path):
            os.remove(self.path)
        if os.path.exists(self._saved):
            os.replace(self._saved, self.path)
