"""The build inputs the setup carries: the Slovak documents, the localisation
files, the icons, the setup's own resources, the DLLs that the setup and the
launcher import, and the launcher's window under Wine."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import harness
from harness import BUILD, ROOT, SETUP_EXE, drive_c, run_wine, wine_env
from langfile import FormatError, check_lang_lines, parse_lang, read_inventory

GEN = os.path.join(BUILD, "generated")
LAUNCHER_EXE = os.path.join(BUILD, "launcher", "Norvane.GameLauncher.exe")
ASSETS = os.path.join(ROOT, "assets")
LOCALISATION = os.path.join(ASSETS, "localisation")

SLOVAK_LETTERS = set("áäčďéíĺľňóôŕšťúýžÁÄČĎÉÍĹĽŇÓÔŔŠŤÚÝŽ")
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
ICONS = ["Norvane_Launcher.ico", "CS16_exact.ico", "CS2_exact.ico"]

# file -> texts it must contain
DOCUMENTS = {
    "README_INSTALLER_SK.txt": ["Setup 1.7.1", "Norvane_GameLauncher_v1.7.1_Setup.exe", "Launcher 1.8.1",
                                "Counter-Strike 1.6", "Counter-Strike 2", "Čo je nové", "zálohuje",
                                "vráti späť", "Counter-Strike 2 setup nemení", "podpísané", "SmartScreen",
                                "Neznámy\nvydavateľ", "SHA-256", "Get-FileHash"],
    "CHANGELOG.txt": ["Setup 1.7.1 / Launcher 1.8.1", "Setup 1.6.2 / Launcher 1.7.5"],
    "README_SK.txt": ["Setup 1.7.1", "Game Launcher\n1.8.1", "iba Counter-Strike 1.6",
                      "Counter-Strike 2 sa nemení", "oficiálny klient Steam", "crack", "NonSteam",
                      "nemení súbory Counter-Strike 2", "INSTALL_NORVANE_TAB.cmd", "CHECK_NORVANE_TAB.bat",
                      "RESTORE_DEFAULT_TAB.cmd", "steam://rungameid/10", "steam://rungameid/730"],
}

# game path -> source in the repository; which keys each must hold is the
# business of test_localisation_keys.py
LOCALISATION_FILES = {
    "cstrike/resource/cstrike_english.txt": "cstrike/resource/cstrike_english.txt",
    "cstrike/resource/gameui_english.txt": "cstrike/resource/gameui_english.txt",
    "cstrike/resource/valve_english.txt": "cstrike/resource/valve_english.txt",
    "platform/resource/platform_english.txt": "platform/resource/platform_english.txt",
    "platform/resource/vgui_english.txt": "platform/resource/vgui_english.txt",
    "platform/servers/serverbrowser_english.txt": "platform/servers/serverbrowser_english.txt",
    "valve/resource/gameui_english.txt": "cstrike/resource/gameui_english.txt",
    "valve/resource/valve_english.txt": "cstrike/resource/valve_english.txt",
}
INVENTORY = os.path.join(ROOT, "tools", "localisation", "keys")


def game_blanks():
    """The keys whose value the game's own files leave blank."""
    return {key for name in os.listdir(INVENTORY) if name.endswith(".tsv")
            for key, facts in read_inventory(os.path.join(INVENTORY, name)).items() if facts[3]}

# DLLs that Windows maps from System32 only (its KnownDLLs), so that no copy
# planted beside an executable can be loaded in their place.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll",
}

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ------------------------------------------------------------------ the localisation text format

class LocalisationFormatParser(unittest.TestCase):
    """The format check itself must catch broken files."""

    GOOD = '// x\r\n"lang"\r\n{\r\n"Language" "Slovak"\r\n"Tokens"\r\n{\r\n"A_b" "Áno"\r\nC_d "Nie"\r\n}\r\n}\r\n'

    def test_accepts_the_format_with_comments_and_unquoted_keys(self):
        self.assertEqual(parse_lang(self.GOOD), {"A_b": "Áno", "C_d": "Nie"})

    # A value over two lines, a line break the game makes of \n, escaped
    # quotes, a tab, and a blank that the game's own file has too.
    RICH = ('"lang"\r\n{\r\n"Language"\t"Slovak"\r\n"Tokens"\r\n{\r\n'
            '"A_b"\t"Prvý riadok\r\ndruhý riadok"\r\n"C_d"\t"\\"%s1\\" ide\\nďalej"\r\n'
            '"E f"\t"1712\t J"\r\n"G_h"\t" "\r\n}\r\n}\r\n')

    def test_accepts_values_over_several_lines_escapes_and_allowed_blanks(self):
        self.assertEqual(parse_lang(self.RICH, blank_ok={"G_h"}),
                         {"A_b": "Prvý riadok\r\ndruhý riadok", "C_d": '\\"%s1\\" ide\\nďalej',
                          "E f": "1712\t J", "G_h": " "})
        check_lang_lines(self.RICH)
        check_lang_lines(self.GOOD.replace('C_d "Nie"', '"C_d" "Nie"'))

    def test_line_check_rejects_what_is_no_pair_or_value_line(self):
        cases = {
            "text after the value": self.RICH.replace('"G_h"\t" "', '"G_h"\t" " x'),
            "bare text": self.RICH.replace('"G_h"\t" "', "G_h"),
            "value still open at the end": self.RICH.replace('"G_h"\t" "', '"G_h"\t" '),
            "quote inside a continued value": self.RICH.replace("druhý riadok", 'druhý "riadok'),
            "unescaped quote in a value": self.RICH.replace('\\"%s1\\"', '"%s1"'),
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(FormatError):
                    check_lang_lines(text)

    def test_rejects_broken_files(self):
        cases = {
            "missing closing brace": self.GOOD[:-3],
            "extra closing brace": self.GOOD + "}\r\n",
            "unterminated quote": self.GOOD.replace('"Nie"', '"Nie'),
            "duplicate key": self.GOOD.replace("C_d", "a_B"),
            "empty value": self.GOOD.replace('"Nie"', '" "'),
            "other language": self.GOOD.replace("Slovak", "English"),
            "other root": self.GOOD.replace('"lang"', '"language"'),
            "no Tokens block": self.GOOD.replace('"Tokens"\r\n{\r\n"A_b" "Áno"\r\nC_d "Nie"\r\n}',
                                                 '"Tokens" "x"'),
            "key without value": self.GOOD.replace('C_d "Nie"', '"C_d"'),
            "blank value of a key not allowed one": self.RICH,
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(FormatError):
                    parse_lang(text)


# ------------------------------------------------------------------ documents and localisation

class Documents(unittest.TestCase):
    def test_documents_are_slovak_utf8_with_lf_and_name_the_versions(self):
        for name, needles in DOCUMENTS.items():
            with self.subTest(name):
                data = read(os.path.join(ASSETS, name))
                self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "byte-order mark")
                self.assertNotIn(b"\r", data)
                self.assertTrue(data.endswith(b"\n"))
                text = data.decode("utf-8")  # fails on invalid UTF-8
                self.assertNotIn("PLACEHOLDER", text)
                self.assertGreaterEqual(len(SLOVAK_LETTERS & set(text)), 8, "too few Slovak letters")
                for needle in needles:
                    self.assertIn(needle, text)

    def test_changelog_lists_releases_newest_first(self):
        text = read(os.path.join(ASSETS, "CHANGELOG.txt")).decode("utf-8")
        releases = re.findall(r"^Setup (\d+)\.(\d+)\.(\d+) / Launcher (\d+)\.(\d+)\.(\d+)$", text, re.M)
        versions = [tuple(map(int, r)) for r in releases]
        self.assertGreaterEqual(len(versions), 3)
        self.assertEqual(versions[0], (1, 7, 1, 1, 8, 1))
        self.assertIn((1, 6, 2, 1, 7, 5), versions)
        self.assertEqual(versions, sorted(versions, reverse=True))
        self.assertEqual(len(versions), len(set(versions)))


class Localisation(unittest.TestCase):
    def test_committed_files_match_their_sources(self):
        out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_localisation.py"), "--check"],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_files_are_utf16_with_crlf_and_parse_as_slovak_tokens(self):
        for game_path, source in LOCALISATION_FILES.items():
            if game_path.startswith("valve/"):
                continue  # the payload's copies, checked with the archive
            with self.subTest(game_path):
                data = read(os.path.join(LOCALISATION, source))
                self.assertTrue(data.startswith(b"\xff\xfe"), "UTF-16 LE byte-order mark")
                text = data[2:].decode("utf-16-le")
                self.assertNotIn("\ufeff", text)
                self.assertEqual(text.count("\n"), text.count("\r\n"), "bare LF")
                self.assertEqual(text.count("\r"), text.count("\r\n"), "bare CR")
                self.assertTrue(text.endswith("\r\n"))
                check_lang_lines(text)
                tokens = parse_lang(text, blank_ok=game_blanks())
                slovak = [v for v in tokens.values() if SLOVAK_LETTERS & set(v)]
                self.assertGreater(len(slovak), len(tokens) // 3, "too few texts with diacritics")

    def test_player_facing_texts_are_covered(self):
        tokens = {}
        for source in set(LOCALISATION_FILES.values()):
            tokens.update(parse_lang(read(os.path.join(LOCALISATION, source))[2:].decode("utf-16-le"),
                                     blank_ok=game_blanks()))
        samples = {
            "GameUI_GameMenu_FindServers": "Nájsť servery",
            "GameUI_GameMenu_Options": "Možnosti",
            "Cstrike_Terrorist_Forces": "&1 TERORISTI",
            "Cstrike_Rifles": "&4 PUŠKY",
            "Cstrike_TitlesTXT_DEATHS": "SMRTI",
            "Cstrike_TitlesTXT_Bomb_Defused": "Bomba bola zneškodnená!",
            "Cstrike_TitlesTXT_Game_will_restart_in": "Hra sa reštartuje o %s1 %s2",
            "Cstrike_Chat_T_Dead": "*MŔTVY*(Terorista) %s1 :  %s2",
            # a value over two lines, and one with escaped quotes
            "Cstrike_TitlesTXT_Terrorist_cant_buy": "Teroristi si na tejto mape\r\nnemôžu nič kúpiť!",
            "Cstrike_TitlesTXT_Alias_Not_Avail": 'Predmet \\"%s1\\"\r\nsi tvoj tím nemôže kúpiť.',
            "ServerBrowser_FavoritesTab": "Obľúbené",
            "Valve_Jump": "Skok",
        }
        for key, value in samples.items():
            self.assertEqual(tokens.get(key), value, key)

    def test_payload_carries_the_localisation_files_byte_for_byte(self):
        payload = os.path.join(GEN, "payload.zip")
        if not os.path.exists(payload):
            self.skipTest("payload archive not built: %s" % payload)
        with zipfile.ZipFile(payload) as zf:
            for game_path, source in LOCALISATION_FILES.items():
                with self.subTest(game_path):
                    self.assertEqual(zf.read(game_path), read(os.path.join(LOCALISATION, source)))
            for name in ("README_SK.txt", "CHANGELOG.txt"):
                self.assertEqual(zf.read(name), read(os.path.join(ASSETS, name)))


# ------------------------------------------------------------------ icons

def ico_images(data):
    """Returns [(width, height, bit count, image bytes)] of a Windows icon file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        w, h, colors, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def png_header(data):
    """Returns (width, height, bit depth, colour type) of a PNG image."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG image")
    return struct.unpack_from(">IIBB", data, 16)


class Icons(unittest.TestCase):
    def test_each_icon_holds_seven_32_bit_png_images(self):
        for name in ICONS:
            with self.subTest(name):
                images = ico_images(read(os.path.join(GEN, name)))
                self.assertEqual([img[0] for img in images], ICON_SIZES)
                for w, h, bits, png in images:
                    self.assertEqual((w, h, bits), (w, w, 32))
                    self.assertEqual(png_header(png), (w, w, 8, 6))  # 8-bit RGBA

    def test_icons_are_drawn_reproducibly_and_differ_from_each_other(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_icons.py"), out], check=True)
            for name in ICONS:
                self.assertEqual(read(os.path.join(out, name)), read(os.path.join(GEN, name)), name)
        self.assertEqual(len(set(read(os.path.join(GEN, n)) for n in ICONS)), 3)


# ------------------------------------------------------------------ the executables

class PE:
    """Just enough of the PE format for resources and imports."""

    def __init__(self, path):
        self.data = data = read(path)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (112 if magic == 0x20B else 96)
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError("rva %#x outside every section" % rva)

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstr(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def resources(self):
        """Returns {type: {id or name: {language: bytes}}}."""
        base = self.dirs[2][0]
        if not base:
            return {}

        def entries(rva):
            named, ids = self.u16(rva + 12), self.u16(rva + 14)
            for i in range(named + ids):
                name, target = self.u32(rva + 16 + 8 * i), self.u32(rva + 20 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length = self.u16(at)
                    start = self.offset(at + 2)
                    name = self.data[start:start + 2 * length].decode("utf-16-le")
                yield name, target

        tree = {}
        for kind, t1 in entries(base):
            tree[kind] = {}
            for rid, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                tree[kind][rid] = {}
                for lang, leaf in entries(base + (t2 & 0x7FFFFFFF)):
                    data_rva, size = self.u32(base + leaf), self.u32(base + leaf + 4)
                    start = self.offset(data_rva)
                    tree[kind][rid][lang] = self.data[start:start + size]
        return tree

    def imports(self):
        """Returns {dll name: [imported procedure names]}."""
        rva, result = self.dirs[1][0], {}
        while rva:
            lookup, name = self.u32(rva), self.u32(rva + 12)
            if not name:
                break
            thunk = lookup or self.u32(rva + 16)
            procs = []
            while True:
                entry = struct.unpack_from("<Q", self.data, self.offset(thunk))[0]
                if not entry:
                    break
                if not entry & (1 << 63):
                    procs.append(self.cstr((entry & 0x7FFFFFFF) + 2))
                thunk += 8
            result[self.cstr(name)] = procs
            rva += 20
        return result


def group_icon_images(resources, group):
    """The (width, height, bit count, bytes) of each image of an icon group."""
    data = list(group.values())[0]
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        w, h, _, _, _, bits, size, rid = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        image = list(resources[RT_ICON][rid].values())[0]
        if len(image) != size:
            raise ValueError("icon %d: size %d in the group, %d in the resource" % (rid, size, len(image)))
        images.append((w or 256, h or 256, bits, image))
    return images


class Executables(unittest.TestCase):
    def test_setup_has_only_its_product_icon_as_resource(self):
        resources = PE(SETUP_EXE).resources()
        self.assertNotIn(RT_MANIFEST, resources, "the setup must carry no manifest")
        self.assertEqual(set(resources), {RT_ICON, RT_GROUP_ICON})
        self.assertEqual(list(resources[RT_GROUP_ICON]), [1])
        product = ico_images(read(os.path.join(GEN, "Norvane_Launcher.ico")))
        self.assertEqual(group_icon_images(resources, resources[RT_GROUP_ICON][1]), product)

    def test_launcher_carries_the_product_and_game_icons_and_no_manifest(self):
        # No manifest: the launcher runs with the rights of whoever starts it
        # and never asks for more.
        resources = PE(LAUNCHER_EXE).resources()
        self.assertNotIn(RT_MANIFEST, resources)
        self.assertEqual(sorted(resources[RT_GROUP_ICON]), [1, 2, 3])
        for group, name in ((1, "Norvane_Launcher.ico"), (2, "CS16_exact.ico"), (3, "CS2_exact.ico")):
            with self.subTest(name):
                icon = ico_images(read(os.path.join(GEN, name)))
                self.assertEqual(group_icon_images(resources, resources[RT_GROUP_ICON][group]), icon)

    def test_setup_and_launcher_import_only_system_dlls(self):
        for path in (SETUP_EXE, LAUNCHER_EXE):
            with self.subTest(os.path.basename(path)):
                imports = PE(path).imports()
                dlls = {name.lower() for name in imports}
                self.assertIn("kernel32.dll", dlls)
                self.assertEqual(dlls - SYSTEM_DLLS, set())
                kernel32 = [procs for name, procs in imports.items() if name.lower() == "kernel32.dll"][0]
                self.assertIn("SetDefaultDllDirectories", kernel32)


# ------------------------------------------------------------------ the launcher under Wine

@unittest.skipUnless(os.environ.get("WINEPREFIX") and os.environ.get("DISPLAY") and shutil.which("xdotool"),
                     "needs the Wine prefix, the display and xdotool that tools/wine-env.sh provides")
class LauncherWindow(unittest.TestCase):
    """Starts the launcher, clicks its game buttons and sees what Steam would
    be handed: a stand-in handler for steam:// addresses writes the address
    into a file."""

    HANDLER_KEY = r"HKEY_LOCAL_MACHINE\Software\Classes\steam"
    TITLE = "Norvane Game Launcher 1.8.1"

    def setUp(self):
        self.record_linux = os.path.join(drive_c(), "norvane_steam_url.txt")
        if os.path.exists(self.record_linux):
            os.remove(self.record_linux)
        command = r"C:\\windows\\system32\\cmd.exe /c echo %1>C:\\norvane_steam_url.txt"
        reg_file = os.path.join(drive_c(), "norvane_steam_handler.reg")
        with open(reg_file, "w", encoding="ascii", newline="\r\n") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    "[%s]\n@=\"URL:steam\"\n\"URL Protocol\"=\"\"\n\n"
                    "[%s\\shell\\open\\command]\n@=\"%s\"\n" % (self.HANDLER_KEY, self.HANDLER_KEY, command))
        self.assertEqual(run_wine(["reg", "IMPORT", r"C:\norvane_steam_handler.reg"]).returncode, 0)
        self.addCleanup(os.remove, reg_file)
        self.addCleanup(run_wine, ["reg", "DELETE", self.HANDLER_KEY, "/f"])
        self.proc = subprocess.Popen(["wine", LAUNCHER_EXE], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=wine_env())
        self.addCleanup(self.stop)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=30)

    def find_window(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(self.TITLE)],
                                 capture_output=True, text=True)
            if out.stdout.split():
                return out.stdout.split()[0]
            time.sleep(0.5)
        self.fail("the launcher window did not appear")

    def centre(self, ident):
        """The middle of a control in client coordinates (the window has no frame under Xvfb)."""
        out = run_wine([os.path.join(harness.DOUBLES, "wintool.exe"), "--class", "NorvaneGameLauncher", "dump"])
        for line in out.stdout.decode("utf-8").splitlines():
            c = json.loads(line)
            if c["id"] == ident:
                return c["x"] + c["width"] // 2, c["y"] + c["height"] // 2
        self.fail("no control %d in the launcher window" % ident)

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], check=True)

    def wait_for_record(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.record_linux):
                text = read(self.record_linux).decode("ascii", "replace").strip()
                if text:
                    os.remove(self.record_linux)
                    return text
            time.sleep(0.3)
        self.fail("no steam:// address was handed over")

    def test_buttons_hand_the_games_to_steam_and_close_ends_the_launcher(self):
        window = self.find_window()
        self.click(window, *self.centre(1002))  # SPUSTIŤ CS 1.6
        self.assertEqual(self.wait_for_record(), "steam://rungameid/10")
        self.click(window, *self.centre(1003))  # SPUSTIŤ CS 2
        self.assertEqual(self.wait_for_record(), "steam://rungameid/730")
        self.click(window, *self.centre(2))  # Zavrieť
        self.assertEqual(self.proc.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
