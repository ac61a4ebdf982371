#!/usr/bin/env python3
r"""Writes the game's Slovak localisation files from their readable sources.

Sources: tools/localisation/<name>.txt, UTF-8, one token per line: the text
identifier, a tab, the Slovak text. The text runs to the end of the line,
blanks at either end included, and uses these escapes:

  \n   a line break inside the value (the game file's value runs over two lines)
  \t   a tab
  \\   one backslash, so \\n is the two characters backslash and n that the
       game turns into a line break when it shows the text, and \\" an
       escaped double quote

A double quote must be escaped that way, and a text may not end in a
backslash: either would end the game's quoted value early. "//" lines are
section comments that go into the game file; "#" lines and empty lines stay
in the source.

Output: assets/localisation/<folder>/<name>.txt in the game's key-value text
format (root "lang", "Language" "Slovak", a "Tokens" block), UTF-16
little-endian with the byte-order mark and CR LF line ends, also inside a
value that runs over several lines.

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
# Letters, digits and underscores; one of the game's identifiers holds a blank.
KEY = re.compile(r"[A-Za-z0-9](?:[A-Za-z0-9_ ]*[A-Za-z0-9_])?\Z")


class SourceError(Exception):
    pass


ESCAPES = {"n": "\n", "t": "\t", "\\": "\\"}


def decode_value(text):
    """Turns a text in the escape form above into the value it stands for;
    raises ValueError for an unknown escape or a lone backslash at the end."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        if i + 1 == len(text) or text[i + 1] not in ESCAPES:
            raise ValueError("unknown escape %r" % text[i:i + 2])
        out.append(ESCAPES[text[i + 1]])
        i += 2
    return "".join(out)


def value_problem(value):
    """Returns why a decoded value cannot stand between the game's quotes, or None."""
    if value == "":
        return "empty text"
    if "\r" in value:
        return "carriage return in the text"
    backslashes = 0
    for c in value:
        if c == '"' and backslashes % 2 == 0:
            return "double quote without a backslash"
        backslashes = backslashes + 1 if c == "\\" else 0
    if backslashes % 2:
        return "text ends in a backslash"
    return None


def parse_source(text, name):
    """Returns the list of ("comment", text) and ("token", key, value) items,
    the values decoded."""
    items, seen = [], {}
    for number, line in enumerate(text.split("\n"), 1):
        where = "%s:%d" % (name, number)
        if line.endswith("\r"):
            raise SourceError("%s: CR LF line end; the sources use LF" % where)
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("//"):
            items.append(("comment", line.rstrip()))
            continue
        key, tab, raw = line.partition("\t")
        if not tab:
            raise SourceError("%s: token without a tab and a text" % where)
        if not KEY.match(key):
            raise SourceError("%s: bad identifier %r" % (where, key))
        try:
            value = decode_value(raw)
        except ValueError as e:
            raise SourceError("%s: %s" % (where, e))
        problem = value_problem(value)
        if problem:
            raise SourceError("%s: %s" % (where, problem))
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
            # A line break inside the value becomes a CR LF like every other.
            lines.append('"%s"\t"%s"' % (item[1], item[2].replace("\n", "\r\n")))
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
