"""Shared helpers for the Python test suites: where the build is, and how to
run Windows programs under the Wine prefix that tools/test.sh prepared."""
import os
import subprocess
import tempfile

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


def run_captured(cmd, env=None, timeout=300, cwd=None):
    """Runs a Wine command and returns the CompletedProcess with its output as
    bytes. The output goes through temporary files, not pipes: a Wine command
    may start Wine's background processes (the desktop, services), which
    inherit its standard handles and live on; with pipes, reading to their end
    would wait for those processes instead of the command."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env or wine_env(),
                              timeout=timeout, cwd=cwd)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(cmd, done.returncode, out.read(), err.read())


def to_windows(path):
    """Linux path -> Windows path as Wine sees it."""
    return run_captured(["winepath", "-w", path]).stdout.decode("utf-8", "replace").strip()


def to_linux(path):
    return run_captured(["winepath", "-u", path]).stdout.decode("utf-8", "replace").strip()


def run_wine(args, env=None, timeout=300, cwd=None):
    """Runs a Windows program under Wine; returns the CompletedProcess."""
    return run_captured(["wine"] + list(args), env=env, timeout=timeout, cwd=cwd)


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


POWERSHELL = "WindowsPowerShell\\v1.0\\powershell.exe"


class SystemProgram:
    """Puts a test double where Windows keeps a system program, relative to
    C:\\windows\\system32 of the current prefix ("tasklist.exe", POWERSHELL),
    and gives the earlier file back on exit; with double=None that place is
    left empty instead. The setup starts these programs from the system folder
    only. tools/wine-env.sh has Wine run the file that lies there (not its
    built-in program of that name), as Windows does; without the suite's
    NORVANE_* variables the doubles behave like Wine's own programs, so a copy
    left behind by an aborted run harms no other suite."""

    def __init__(self, relative, double):
        self.path = os.path.join(drive_c(), "windows", "system32", *relative.split("\\"))
        self.double = double
        self._saved = "%s.saved-%d-%d" % (self.path, os.getpid(), id(self))

    def __enter__(self):
        import shutil
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if os.path.exists(self.path):
            os.replace(self.path, self._saved)
        if self.double:
            shutil.copyfile(os.path.join(DOUBLES, self.double), self.path)
        return self

    def __exit__(self, *exc):
        if os.path.exists(self.path):
            os.remove(self.path)
        if os.path.exists(self._saved):
            os.replace(self._saved, self.path)


class PowerShellDouble(SystemProgram):
    """The powershell double (tests/doubles/powershell.c) as Windows
    PowerShell; with present=False no PowerShell at all."""

    def __init__(self, present=True):
        super().__init__(POWERSHELL, "powershell.exe" if present else None)
