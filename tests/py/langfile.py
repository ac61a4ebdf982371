"""The game's localisation text format as the tests read it: a root "lang"
block with "Language" and a "Tokens" block of key and value pairs, values in
double quotes that may run over several lines and hold \\" escapes, "//"
comments."""
import re


class FormatError(Exception):
    pass


def tokenize(text):
    """Yields ("str", text), ("word", text), "{" or "}"; "//" runs to the end of its line."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\r\n":
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] not in "\r\n":
                i += 1
        elif c in "{}":
            yield c
            i += 1
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            if j >= n:
                raise FormatError("unterminated quoted text at %d" % i)
            yield ("str", text[i + 1:j])
            i = j + 1
        else:
            j = i
            while j < n and text[j] not in ' \t\r\n{}"':
                j += 1
            yield ("word", text[i:j])
            i = j


def parse_lang(text, blank_ok=()):
    """Parses the key-value text and returns the tokens as {key: value}, each
    value as the file holds it between its quotes; raises FormatError for
    anything that is not the expected layout, and for a blank value unless its
    key is in blank_ok."""
    tokens = list(tokenize(text))
    pos = 0

    def parse_block():
        nonlocal pos
        pairs = []
        while True:
            if pos >= len(tokens):
                raise FormatError("missing closing brace")
            tok = tokens[pos]
            if tok == "}":
                pos += 1
                return pairs
            if tok == "{":
                raise FormatError("block without a key")
            key = tok[1]
            pos += 1
            if pos >= len(tokens):
                raise FormatError("key %r without a value" % key)
            if tokens[pos] == "{":
                pos += 1
                pairs.append((key, parse_block()))
            elif tokens[pos] == "}":
                raise FormatError("key %r without a value" % key)
            else:
                pairs.append((key, tokens[pos][1]))
                pos += 1

    if not tokens or tokens[0] != ("str", "lang") or len(tokens) < 2 or tokens[1] != "{":
        raise FormatError('root key "lang" with a block expected')
    pos = 2
    root = parse_block()
    if pos != len(tokens):
        raise FormatError("text after the root block")
    entries = dict((k.lower(), v) for k, v in root)
    if len(entries) != len(root) or set(entries) != {"language", "tokens"}:
        raise FormatError('the root block must hold exactly "Language" and "Tokens"')
    if entries["language"] != "Slovak":
        raise FormatError('"Language" must be "Slovak"')
    if not isinstance(entries["tokens"], list):
        raise FormatError('"Tokens" must be a block')
    result, seen = {}, set()
    for key, value in entries["tokens"]:
        if isinstance(value, list):
            raise FormatError("nested block %r in Tokens" % key)
        if key.lower() in seen:
            raise FormatError("duplicate key %r" % key)
        seen.add(key.lower())
        if not value.strip() and key not in blank_ok:
            raise FormatError("empty value for %r" % key)
        result[key] = value
    return result


QUOTED = r'"(?:[^"\\\r\n]|\\.)*'
KEY = r'"[A-Za-z0-9](?:[A-Za-z0-9_ ]*[A-Za-z0-9_])?"'
PAIR = re.compile(r"^%s\s+%s\"$" % (KEY, QUOTED))
PAIR_OPENS = re.compile(r"^%s\s+%s$" % (KEY, QUOTED))
CONTINUES = re.compile(r'^(?:[^"\\\r\n]|\\.)*$')
CLOSES = re.compile(r'^(?:[^"\\\r\n]|\\.)*"$')


def check_lang_lines(text):
    """Every line is empty, a "//" comment, a brace, quoted key and value, or
    the start, middle or end of a quoted value that runs over several lines."""
    inside = False
    for number, line in enumerate(text.split("\r\n"), 1):
        if inside:
            if CLOSES.match(line):
                inside = False
            elif not CONTINUES.match(line):
                raise FormatError("line %d: %r inside a value" % (number, line))
            continue
        if line in ("", "{", "}", '"lang"', '"Tokens"') or line.startswith("//") or PAIR.match(line):
            continue
        if PAIR_OPENS.match(line):
            inside = True
            continue
        raise FormatError("line %d: %r" % (number, line))
    if inside:
        raise FormatError("value open at the end of the file")


def read_inventory(path):
    """Reads a key inventory (tools/localisation/keys/<name>.tsv) and returns
    {key: (placeholders, line breaks, escaped line breaks, blank in the game)}."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line and not line.startswith("#"):
                key, found, breaks, escaped, blank = line.split("\t")
                out[key] = (found.split(), int(breaks), int(escaped), blank == "1")
    return out
