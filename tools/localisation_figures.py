#!/usr/bin/env python3
"""Prints the state of the Slovak localisation, file by file, against the key
inventory (tools/localisation/keys): keys present of the game's, keys of ours
the game does not have, values whose placeholders or line breaks differ from
the game's, empty values. Given the translator's reference (default
../shared/reference/game-texts beside the repository), it also counts the
values that are the same as the game's English (and of those, the ones that
hold no word: numbers, prices, placeholders) and looks through every file
of the repository for an English sentence of the reference.

  localisation_figures.py [--reference DIR] [--list]

--list names every key behind a figure. Exit code 1 when a key is missing or
invented, a placeholder, line break or empty value is wrong, or an English
sentence is found.
"""
import argparse
import collections
import os
import re
import subprocess
import sys

from make_key_inventory import DEFAULT_REFERENCE, INVENTORY, PLACEHOLDER, placeholders
from make_localisation import FILES, ROOT, SOURCES, decode_value, parse_source

NUMBERED = re.compile(r"%s\d\Z")
WORD = re.compile(r"[^\W\d_]{2,}")


def read_inventory(name):
    """Returns {key: (placeholders, breaks, escaped breaks, blank)}."""
    out = {}
    with open(os.path.join(INVENTORY, name + ".tsv"), encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line and not line.startswith("#"):
                key, found, breaks, escaped, blank = line.split("\t")
                out[key] = (found.split(), int(breaks), int(escaped), blank == "1")
    return out


def read_english(reference, name):
    """Returns {key: English value} from the reference, or None without it."""
    path = os.path.join(reference, name + ".tsv")
    if not os.path.exists(path):
        return None
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line and not line.startswith("#"):
                fields = line.split("\t")
                out[fields[0]] = decode_value(fields[3])
    return out


def placeholders_match(expected, value):
    """Same placeholders as often; numbered ones (%s1..) in any order, the
    others in the game's order."""
    found = placeholders(value)
    if collections.Counter(found) != collections.Counter(expected):
        return False
    return [p for p in found if not NUMBERED.match(p)] == [p for p in expected if not NUMBERED.match(p)]


def figures(name, reference):
    inventory = read_inventory(name)
    with open(os.path.join(SOURCES, name + ".txt"), encoding="utf-8") as f:
        ours = {item[1]: item[2] for item in parse_source(f.read(), name + ".txt") if item[0] == "token"}
    english = read_english(reference, name)
    wrong = collections.defaultdict(list)
    wrong["missing"] = [k for k in inventory if k not in ours]
    wrong["invented"] = [k for k in ours if k not in inventory]
    for key, (expected, breaks, escaped, blank) in inventory.items():
        value = ours.get(key)
        if value is None:
            continue
        if not placeholders_match(expected, value):
            wrong["placeholders"].append(key)
        if (value.count("\n"), value.count("\\n")) != (breaks, escaped):
            wrong["line breaks"].append(key)
        if not value.strip() and not blank:
            wrong["empty"].append(key)
        if english is not None and value == english.get(key) and value.strip():
            wrong["same as English"].append(key)
    return inventory, ours, wrong


SENTENCE_WORD = re.compile(r"[a-z]{2,}\Z")


def is_sentence(text):
    """Three words or more, one of them a lower-case word: a sentence or a
    phrase, not a name like "Krieg 550 Commando" or "SEAL TEAM 6"."""
    words = text.split()
    return len(words) >= 3 and any(SENTENCE_WORD.match(w.strip(".,:;!?'()")) for w in words)


def house_check(reference):
    """Returns [(file, English text)] for every English sentence of the
    reference that a file of the repository (tracked, or new and not ignored)
    holds."""
    texts = set()
    for name in FILES:
        english = read_english(reference, name) or {}
        for value in english.values():
            for line in value.replace("\\n", "\n").split("\n"):
                if is_sentence(line.strip()):
                    texts.add(line.strip())
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    hits = []
    for path in sorted(set(filter(None, listed.decode("utf-8").split("\0")))):
        try:
            with open(os.path.join(ROOT, path), "rb") as f:
                data = f.read()
        except OSError:
            continue
        try:
            text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode("utf-8")
        except UnicodeDecodeError:
            continue
        hits += [(path, t) for t in sorted(texts) if t in text]
    return hits


def main(argv):
    ap = argparse.ArgumentParser(description="Figures of the Slovak localisation.")
    ap.add_argument("--reference", default=DEFAULT_REFERENCE)
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args(argv[1:])
    have_reference = os.path.isdir(a.reference)
    print("| file | keys present | invented | placeholder mismatches | line-break mismatches | empty "
          "| same as English | of those without a word |")
    print("|---|---|---|---|---|---|---|---|")
    failed = False
    for name in FILES:
        inventory, ours, wrong = figures(name, a.reference)
        present = len(inventory) - len(wrong["missing"])
        same = len(wrong["same as English"])
        bare = len([k for k in wrong["same as English"] if not WORD.search(PLACEHOLDER.sub("", ours[k]))])
        print("| %s | %d of %d | %d | %d | %d | %d | %s | %s |" % (
            name, present, len(inventory), len(wrong["invented"]), len(wrong["placeholders"]),
            len(wrong["line breaks"]), len(wrong["empty"]),
            "%d (%.1f %%)" % (same, 100.0 * same / len(inventory)) if have_reference else "-",
            "%d" % bare if have_reference else "-"))
        failed |= any(wrong[k] for k in ("missing", "invented", "placeholders", "line breaks", "empty"))
        if a.list:
            for what, keys in wrong.items():
                for key in keys:
                    print("  %s: %s\t%s" % (what, key, ours.get(key, "").replace("\n", "\\n")))
    if have_reference:
        hits = house_check(a.reference)
        print("English sentences of the reference found in the repository: %d" % len(hits))
        for path, text in hits:
            print("  %s: %s" % (path, text))
        failed |= bool(hits)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
