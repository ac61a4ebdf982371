#!/usr/bin/env python3
r"""Writes the key inventory of the game's localisation files from the
translator's reference (game-texts/<name>.tsv beside the repository, under
../shared/reference).

The inventory keeps facts about each key and nothing of the reference's
English: tools/localisation/keys/<name>.tsv, UTF-8, one key per line:

  key <TAB> placeholders <TAB> breaks <TAB> escaped breaks <TAB> blank

placeholders: the value's placeholders in their order, blank-separated
(%s1, %s2, %d, the %hs/%ls forms as %h and %l, named ones like %game%);
breaks: line breaks inside the quoted value (the value runs over several
lines); escaped breaks: the two characters \n, which the game turns into a
line break when it shows the text; blank: 1 when the game's own value is only
blanks, else 0.

  make_key_inventory.py [--reference DIR]           write the inventory
  make_key_inventory.py [--reference DIR] --check   fail when it differs
"""
import argparse
import os
import re
import sys

from make_localisation import FILES, ROOT, decode_value

DEFAULT_REFERENCE = os.path.join(os.path.dirname(ROOT), "shared", "reference", "game-texts")
INVENTORY = os.path.join(ROOT, "tools", "localisation", "keys")
HEADER = ("# Key inventory of %s: key, placeholders, line breaks inside the value, escaped line breaks,\n"
          "# blank game value. Made by tools/make_key_inventory.py; do not edit.\n")

# Named placeholders first, so that %s in %steam% is not taken for one.
PLACEHOLDER = re.compile(r"%[a-z_]{2,}%|%s\d|%[hl](?=s)|%[sdi]")


def placeholders(value):
    return PLACEHOLDER.findall(value)


def inventory_lines(reference_text, name):
    """Returns the inventory's lines for one reference file; raises ValueError
    when a line does not have the reference's layout or its placeholder column
    disagrees with its text."""
    lines = []
    for number, line in enumerate(reference_text.split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4:
            raise ValueError("%s:%d: %d fields" % (name, number, len(fields)))
        key, listed, count, text = fields
        value = decode_value(text)
        found = placeholders(value)
        numbered = [p for p in found if not (p.startswith("%") and p.endswith("%") and len(p) > 2)]
        if numbered != listed.split():
            raise ValueError("%s:%d: placeholders %r, the text has %r" % (name, number, listed, numbered))
        breaks, escaped = value.count("\n"), value.count("\\n")
        if breaks + escaped != int(count):
            raise ValueError("%s:%d: %s line breaks, the text has %d" % (name, number, count, breaks + escaped))
        lines.append("\t".join([key, " ".join(found), str(breaks), str(escaped), "1" if not value.strip() else "0"]))
    return lines


def build(reference):
    """Returns {inventory path: text} for every localisation file."""
    out = {}
    for name in FILES:
        with open(os.path.join(reference, name + ".tsv"), encoding="utf-8") as f:
            lines = inventory_lines(f.read(), name + ".tsv")
        out[os.path.join(INVENTORY, name + ".tsv")] = HEADER % name + "".join(l + "\n" for l in lines)
    return out


def main(argv):
    ap = argparse.ArgumentParser(description="Writes the localisation key inventory.")
    ap.add_argument("--reference", default=DEFAULT_REFERENCE)
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args(argv[1:])
    try:
        files = build(a.reference)
    except (OSError, ValueError) as e:
        print("make_key_inventory: %s" % e, file=sys.stderr)
        return 1
    stale = []
    for path, text in files.items():
        current = None
        if os.path.exists(path):
            with open(path, encoding="utf-8", newline="") as f:
                current = f.read()
        if current == text:
            continue
        if a.check:
            stale.append(os.path.relpath(path, ROOT))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
    if stale:
        print("make_key_inventory: out of date: %s" % ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
