#!/usr/bin/env python3
"""Builds the payload archive: the files the setup places into the game folder.

The archive is reproducible: fixed entry order (ascending byte order of the
names), fixed timestamps, Unix modes, Deflate. The manifest lists the SHA-256
of every other entry in the same order, sha256sum layout with CR LF.
"""
import argparse
import hashlib
import os
import sys
import zipfile

MANIFEST = "Norvane/Tools/payload-manifest.sha256"
LAUNCHER = "Norvane/Launcher/Norvane.Launcher.exe"

# entry name -> source path relative to the repository root (None: built input)
ENTRIES = {
    "CHANGELOG.txt": "assets/CHANGELOG.txt",
    "CHECK_NORVANE_TAB.bat": "module/CHECK_NORVANE_TAB.bat",
    "INSTALL_NORVANE_TAB.bat": "module/INSTALL_NORVANE_TAB.bat",
    "INSTALL_NORVANE_TAB.cmd": "module/INSTALL_NORVANE_TAB.cmd",
    "NORVANE_CLIENT_INFO.txt": "module/NORVANE_CLIENT_INFO.txt",
    LAUNCHER: None,
    "Norvane/Tools/Norvane-Config.ps1": "module/Norvane-Config.ps1",
    "Norvane/Tools/README.txt": "module/Tools-README.txt",
    "README_SK.txt": "assets/README_SK.txt",
    "RESTORE_DEFAULT_TAB.bat": "module/RESTORE_DEFAULT_TAB.bat",
    "RESTORE_DEFAULT_TAB.cmd": "module/RESTORE_DEFAULT_TAB.cmd",
    "cstrike/Norvane_TAB.cfg": "module/Norvane_TAB.cfg",
    "cstrike/Norvane_TAB_DEFAULT.cfg": "module/Norvane_TAB_DEFAULT.cfg",
    "cstrike/resource/cstrike_english.txt": "assets/localisation/cstrike/resource/cstrike_english.txt",
    "cstrike/resource/gameui_english.txt": "assets/localisation/cstrike/resource/gameui_english.txt",
    "cstrike/resource/valve_english.txt": "assets/localisation/cstrike/resource/valve_english.txt",
    "platform/resource/platform_english.txt": "assets/localisation/platform/resource/platform_english.txt",
    "platform/resource/vgui_english.txt": "assets/localisation/platform/resource/vgui_english.txt",
    "platform/servers/serverbrowser_english.txt": "assets/localisation/platform/servers/serverbrowser_english.txt",
    # The game reads the same texts from its base folder too; one source, two entries.
    "valve/resource/gameui_english.txt": "assets/localisation/cstrike/resource/gameui_english.txt",
    "valve/resource/valve_english.txt": "assets/localisation/cstrike/resource/valve_english.txt",
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def build(root, launcher, out):
    contents = {}
    for name, src in ENTRIES.items():
        contents[name] = read(launcher if src is None else os.path.join(root, src))
    names = sorted(list(contents) + [MANIFEST], key=lambda n: n.encode("ascii"))
    manifest = b"".join(
        hashlib.sha256(contents[n]).hexdigest().encode("ascii") + b"  " + n.encode("ascii") + b"\r\n"
        for n in names if n != MANIFEST
    )
    contents[MANIFEST] = manifest
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as zf:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.create_system = 3
            mode = 0o755 if name == LAUNCHER else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, contents[name], compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    build(a.root, a.launcher, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
