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
