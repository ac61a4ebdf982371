"""DLL planting: a comctl32.dll dropped beside the setup (as in a Downloads
folder) must never be loaded. Wine prefers its own DLLs unless told
otherwise; WINEDLLOVERRIDES "comctl32=n,b" makes it search like Windows,
which the control case proves with the same planted DLL.

version.dll and uxtheme.dll are not planted here: with "n,b" for them, Wine
loads a planted copy for its own built-in DLLs (version.dll while resolving
the imports of its built-in system DLLs, before the program's first
instruction; uxtheme.dll as a delay-load of its built-in comctl32), which
Windows does not do for its system DLLs, so such a test would measure Wine.
The setup's own part is checked instead: it imports only DLLs that Windows
holds loaded, and binds comctl32 by name from the system folder."""
import os
import shutil
import struct
import tempfile
import unittest

import harness
from shell_driver import SetupSession, wintool

PLANTED = os.path.join(harness.DOUBLES, "dll", "planted.dll")
PROBE = os.path.join(harness.DOUBLES, "loadlib_probe.exe")
NAMES = ("comctl32",)
# Known DLLs: Windows always loads them from the system folder, whatever lies
# beside the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll"}


def override_env():
    current = os.environ.get("WINEDLLOVERRIDES", "")
    return {"WINEDLLOVERRIDES": ";".join(filter(None, [current, ",".join(NAMES) + "=n,b"]))}


def plant(folder):
    for name in NAMES:
        shutil.copyfile(PLANTED, os.path.join(folder, name + ".dll"))


def markers(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".loaded"))


def imported_dlls(path):
    """The DLL names in a PE32+ file's import directory."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    import_rva = struct.unpack_from("<I", data, opt + 112 + 8)[0]  # data directory 1
    table = []
    for i in range(sections):
        sec = opt + opt_size + 40 * i
        vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, sec + 8)
        table.append((vaddr, max(vsize, rsize), raw))

    def offset(rva):
        for vaddr, size, raw in table:
            if vaddr <= rva < vaddr + size:
                return raw + rva - vaddr
        raise ValueError(rva)

    names, pos = [], offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, pos + 12)[0]
        if name_rva == 0:
            return names
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode().lower())
        pos += 20


class DllPlantingTest(unittest.TestCase):
    def setUp(self):
        for f in (harness.SETUP_EXE, PLANTED, PROBE):
            if not os.path.exists(f):
                self.skipTest(f + " not built")
        self.folder = tempfile.mkdtemp(prefix="norvane-downloads-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        plant(self.folder)

    def test_control_planted_dll_is_loaded_without_the_restriction(self):
        probe = shutil.copy(PROBE, self.folder)
        out = harness.run_wine([probe, "comctl32.dll"], env=harness.wine_env(**override_env()))
        self.assertEqual(out.returncode, 0)
        self.assertEqual(markers(self.folder), ["comctl32.dll.loaded"])

        os.remove(os.path.join(self.folder, "comctl32.dll.loaded"))
        out = harness.run_wine([probe, "comctl32.dll", "protected"], env=harness.wine_env(**override_env()))
        self.assertEqual(out.returncode, 0)
        self.assertEqual(markers(self.folder), [])

    def test_setup_imports_only_dlls_that_windows_holds(self):
        self.assertLessEqual(set(imported_dlls(harness.SETUP_EXE)), SYSTEM_DLLS)

    def test_setup_never_loads_a_planted_dll(self):
        setup = shutil.copy(harness.SETUP_EXE, os.path.join(self.folder, "Norvane_GameLauncher_v1.7.1_Setup.exe"))
        session = SetupSession(exe=setup)
        self.addCleanup(session.close)
        session.start(extra_env=override_env())
        self.assertTrue(session.wait_window(), "the setup window did not open")
        classes = [c["class"] for c in session.controls()]
        wintool("close")
        self.assertEqual(session.wait_exit(), 0)
        self.assertEqual(markers(self.folder), [])
        # The progress bar exists: the common controls came from the system copy.
        self.assertIn("msctls_progress32", classes)


if __name__ == "__main__":
    unittest.main()
