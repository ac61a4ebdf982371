"""The localisation files of the built payload hold exactly the game's keys
(the key inventory in tools/localisation/keys), each value with the game's
placeholders and line breaks, none empty where the game's is not."""
import collections
import os
import re
import subprocess
import sys
import unittest
import zipfile

from harness import BUILD, ROOT
from langfile import check_lang_lines, parse_lang, read_inventory

PAYLOAD = os.path.join(BUILD, "generated", "payload.zip")
INVENTORY = os.path.join(ROOT, "tools", "localisation", "keys")
# The translator's reference lies beside the repository on the test machines.
REFERENCE = os.environ.get("NORVANE_GAME_TEXTS",
                           os.path.join(os.path.dirname(ROOT), "shared", "reference", "game-texts"))

# archive entry -> (inventory, number of keys the game looks up)
FILES = {
    "cstrike/resource/cstrike_english.txt": ("cstrike_english", 1578),
    "cstrike/resource/gameui_english.txt": ("gameui_english", 249),
    "cstrike/resource/valve_english.txt": ("valve_english", 190),
    "platform/resource/platform_english.txt": ("platform_english", 11),
    "platform/resource/vgui_english.txt": ("vgui_english", 72),
    "platform/servers/serverbrowser_english.txt": ("serverbrowser_english", 157),
    "valve/resource/gameui_english.txt": ("gameui_english", 249),
    "valve/resource/valve_english.txt": ("valve_english", 190),
}

# The inventory's notation: named ones (%game%), numbered ones, %hs and %ls
# as %h and %l, plain %s %d %i.
PLACEHOLDER = re.compile(r"%[a-z_]{2,}%|%s\d|%[hl](?=s)|%[sdi]")
NUMBERED = re.compile(r"%s\d\Z")


def problems(tokens, inventory):
    """Returns one line per way the parsed tokens differ from the inventory."""
    found = []
    for key in sorted(set(inventory) - set(tokens)):
        found.append("missing: %s" % key)
    for key in sorted(set(tokens) - set(inventory)):
        found.append("not a key of the game: %s" % key)
    for key, value in tokens.items():
        if key not in inventory:
            continue
        expected, breaks, escaped, blank = inventory[key]
        have = PLACEHOLDER.findall(value)
        # %s1..%s4 may move with Slovak word order; the others keep their order.
        if (collections.Counter(have) != collections.Counter(expected)
                or [p for p in have if not NUMBERED.match(p)] != [p for p in expected if not NUMBERED.match(p)]):
            found.append("placeholders of %s: %s, the game's %s" % (key, have, expected))
        if value.count("\r\n") != breaks:
            found.append("line breaks in %s: %d, the game's %d" % (key, value.count("\r\n"), breaks))
        if value.count("\\n") != escaped:
            found.append("escaped line breaks in %s: %d, the game's %d" % (key, value.count("\\n"), escaped))
        if not value.strip() and not blank:
            found.append("empty: %s" % key)
    return found


class LocalisationKeys(unittest.TestCase):
    maxDiff = None

    def test_built_files_hold_exactly_the_games_keys_with_their_placeholders_and_line_breaks(self):
        with zipfile.ZipFile(PAYLOAD) as zf:
            for entry, (name, count) in FILES.items():
                with self.subTest(entry):
                    inventory = read_inventory(os.path.join(INVENTORY, name + ".tsv"))
                    self.assertEqual(len(inventory), count, "the inventory of %s is incomplete" % name)
                    data = zf.read(entry)
                    self.assertTrue(data.startswith(b"\xff\xfe"))
                    text = data[2:].decode("utf-16-le")
                    check_lang_lines(text)
                    tokens = parse_lang(text, blank_ok={k for k, facts in inventory.items() if facts[3]})
                    self.assertEqual(problems(tokens, inventory), [])

    def test_the_check_finds_each_kind_of_fault(self):
        inventory = {"A": (["%s1", "%s2"], 0, 0, False), "B": (["%d", "%s"], 1, 1, False),
                     "C": ([], 0, 0, True)}
        good = {"A": "%s2 a %s1", "B": "%d x\r\ny\\n %s", "C": " "}
        self.assertEqual(problems(good, inventory), [])
        cases = {
            "missing key": ({"A": good["A"], "B": good["B"]}, "missing: C"),
            "invented key": (dict(good, D="x"), "not a key of the game: D"),
            "placeholder lost": (dict(good, A="%s1 a"), "placeholders of A"),
            "placeholder doubled": (dict(good, A="%s1 %s1 %s2"), "placeholders of A"),
            "plain placeholders swapped": (dict(good, B="%s x\r\ny\\n %d"), "placeholders of B"),
            "real line break lost": (dict(good, B="%d x y\\n %s"), "line breaks in B"),
            "escaped line break lost": (dict(good, B="%d x\r\ny %s"), "escaped line breaks in B"),
            "escaped break made real": (dict(good, B="%d x\r\ny\r\n %s"), "escaped line breaks in B"),
            "empty value": (dict(good, A=" "), "empty: A"),
        }
        for name, (tokens, expected) in cases.items():
            with self.subTest(name):
                self.assertTrue(any(p.startswith(expected) for p in problems(tokens, inventory)),
                                problems(tokens, inventory))

    @unittest.skipUnless(os.path.isdir(REFERENCE), "the translator's reference is not beside the repository")
    def test_inventory_matches_the_reference(self):
        out = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_key_inventory.py"),
                              "--reference", REFERENCE, "--check"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)


if __name__ == "__main__":
    unittest.main()
