#!/usr/bin/env python3
"""Writes the game's Slovak localisation files from their readable sources.

Sources: tools/localisation/<name>.txt, UTF-8, one token per line: the text
identifier, blanks or a tab, the Slovak text. "//" lines are section comments
that go into the game file; "#" lines and empty lines stay in the source.

Output: assets/localisation/<folder>/<name>.txt in the game's key-value text
format (root "lang", "Language" "Slovak", a "Tokens" block), UTF-16
little-endian with the byte-order mark and CR LF line ends.

  make_localisation.py           write the files
  make_localisation.py --check   fail when a written file differs from its source
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(ROOT, "tools", "localisation")
OUTPUT = os.path.join(ROOT, "assets", "localisation")

# source name -> place in the game folder
FILES = {
    "cstrike_english": "cstrike/resource",
    "gameui_english": "cstrike/resource",
    "valve_english": "cstrike/resource",
    "platform_english": "platform/resource",
    "vgui_english": "platform/resource",
    "serverbrowser_english": "platform/servers",
}

HEADER = "// Norvane - slovenská lokalizácia Counter-Strike 1.6, Tamberlyn Dev Team"
KEY = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")


class SourceError(Exception):
    pass


def parse_source(text, name):
    """Returns the list of ("comment", text) and ("token", key, value) items."""
    items, seen = [], {}
    for number, line in enumerate(text.split("\n"), 1):
        where = "%s:%d" % (name, number)
        line = line.rstrip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("//"):
            items.append(("comment", line))
            continue
        parts = line.split(None, 1)
        if len(parts) != 2:
            raise SourceError("%s: token without a text" % where)
        key, value = parts[0], parts[1].strip()
        if not KEY.match(key):
            raise SourceError("%s: bad identifier %r" % (where, key))
        if '"' in value or "\t" in value or value.endswith("\\"):
            raise SourceError("%s: text may not hold a double quote, a tab or end in a backslash" % where)
        # The game looks identifiers up without regard to letter case.
        if key.lower() in seen:
            raise SourceError("%s: %s already defined on line %d" % (where, key, seen[key.lower()]))
        seen[key.lower()] = number
        items.append(("token", key, value))
    if not any(item[0] == "token" for item in items):
        raise SourceError("%s: no tokens" % name)
    return items


def render(items):
    lines = [HEADER, '"lang"', "{", '"Language"\t"Slovak"', '"Tokens"', "{"]
    for item in items:
        if item[0] == "comment":
            lines.append(item[1])
        else:
            lines.append('"%s"\t"%s"' % (item[1], item[2]))
    lines += ["}", "}"]
    return "\ufeff".encode("utf-16-le") + ("\r\n".join(lines) + "\r\n").encode("utf-16-le")


def build():
    """Returns {output path: bytes} for every localisation file."""
    out = {}
    for name, folder in FILES.items():
        with open(os.path.join(SOURCES, name + ".txt"), encoding="utf-8") as f:
            items = parse_source(f.read(), name + ".txt")
        out[os.path.join(OUTPUT, folder, name + ".txt")] = render(items)
    return out


def main(argv):
    check = "--check" in argv[1:]
    try:
        files = build()
    except SourceError as e:
        print("make_localisation: %s" % e, file=sys.stderr)
        return 1
    stale = []
    for path, data in files.items():
        current = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                current = f.read()
        if current == data:
            continue
        if check:
            stale.append(os.path.relpath(path, ROOT))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    if stale:
        print("make_localisation: out of date: %s" % ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
