"""The payload archive code on real archives: archives written by other ZIP
programs, damaged copies of them, and the payload archive that the build
produces. Fixtures are made here at test time; the reading and unpacking is
done by our own code under Wine, through tests/probes/payload_probe.cpp."""
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import harness

PROBE = os.path.join(harness.BUILD, "probes", "payload_probe.exe")
BUILT_ZIP = os.path.join(harness.BUILD, "generated", "payload.zip")
LAUNCHER = os.path.join(harness.BUILD, "launcher", "Norvane.GameLauncher.exe")
BUILD_PAYLOAD = os.path.join(harness.ROOT, "tools", "build_payload.py")
MANIFEST = "Norvane/Tools/payload-manifest.sha256"
LAUNCHER_ENTRY = "Norvane/Launcher/Norvane.Launcher.exe"


def win(path):
    """A Linux path as Wine sees it on its Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(*args):
    """Runs payload_probe under Wine; returns (exit code, output text)."""
    out = harness.run_wine([PROBE] + list(args), timeout=600)
    return out.returncode, out.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def listing(path):
    """Our reader's view of an archive: name -> (host, attributes, method, flags, folder, size)."""
    rc, text = probe("list", win(path))
    if rc != 0:
        raise AssertionError("list %s: %s" % (path, text))
    out = {}
    for line in text.splitlines():
        name, host, attrs, method, flags, folder, size = line.split("\t")
        out[name] = (int(host), int(attrs, 16), int(method), int(flags, 16), folder == "1", int(size))
    return out


def tree(folder):
    """Every file (with its content) and folder (None) under `folder`, relative, with forward slashes."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = os.path.relpath(dirpath, folder).replace(os.sep, "/")
        for d in dirnames:
            out[d if rel == "." else rel + "/" + d] = None
        for f in filenames:
            with open(os.path.join(dirpath, f), "rb") as fh:
                out[f if rel == "." else rel + "/" + f] = fh.read()
    return out


class Unseekable(io.RawIOBase):
    """A write-only stream without tell/seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


class PayloadArchiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (PROBE, BUILT_ZIP, LAUNCHER):
            if not os.path.isfile(path):
                raise AssertionError("missing build output %s (build the whole project first)" % path)

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="norvane-payload-py-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def extract(self, archive, name="out"):
        dest = self.path(name)
        os.makedirs(dest, exist_ok=True)
        rc, text = probe("extract", win(archive), win(dest))
        return rc, text, dest

    # ------------------------------------------------------------ other tools

    def source_tree(self):
        """A small tree to pack: text that compresses, bytes that do not, an
        empty file and an empty folder."""
        src = self.path("src")
        os.makedirs(os.path.join(src, "sub", "deeper"))
        os.makedirs(os.path.join(src, "emptydir"))
        files = {
            "a.txt": ("Riadok textu payloadu\n" * 800).encode("utf-8"),
            "sub/b.bin": os.urandom(70000),
            "sub/deeper/c.txt": b"c" * 5,
            "empty.txt": b"",
        }
        for rel, data in files.items():
            with open(os.path.join(src, rel), "wb") as f:
                f.write(data)
        expected = dict(files)
        expected.update({"sub": None, "sub/deeper": None, "emptydir": None})
        return src, expected

    def python_archive(self, src, out, unseekable):
        """zipfile writing deflated and stored entries, folder entries made on
        Unix (mode bits, no trailing slash) and on Windows (attribute 0x10)."""
        sink = Unseekable() if unseekable else open(out, "wb")
        with zipfile.ZipFile(sink, "w") as zf:
            for rel in ("a.txt", "sub/b.bin", "sub/deeper/c.txt", "empty.txt"):
                with open(os.path.join(src, rel), "rb") as f:
                    data = f.read()
                info = zipfile.ZipInfo(rel, (2024, 5, 1, 12, 0, 0))
                info.compress_type = zipfile.ZIP_STORED if rel == "sub/b.bin" else zipfile.ZIP_DEFLATED
                with zf.open(info, "w") as w:  # streamed: sizes unknown up front
                    w.write(data)
            unix_dir = zipfile.ZipInfo("sub", (2024, 5, 1, 12, 0, 0))
            unix_dir.create_system = 3
            unix_dir.external_attr = 0o40755 << 16
            zf.writestr(unix_dir, b"")
            windows_dir = zipfile.ZipInfo("emptydir", (2024, 5, 1, 12, 0, 0))
            windows_dir.create_system = 0
            windows_dir.external_attr = 0x10
            zf.writestr(windows_dir, b"")
            deeper = zipfile.ZipInfo("sub/deeper/", (2024, 5, 1, 12, 0, 0))
            zf.writestr(deeper, b"")
        if unseekable:
            with open(out, "wb") as f:
                f.write(sink.data)
        else:
            sink.close()

    def make_archives(self, src):
        """Archives of `src` by each tool: name -> (path, what the fixture must show)."""
        archives = {}

        def run(name, cmd, shows, **kw):
            out = self.path(name + ".zip")
            subprocess.run(cmd(out), cwd=src, check=True, capture_output=True, **kw)
            archives[name] = (out, shows)

        run("zip-deflate", lambda o: ["zip", "-q", "-r", o, "."], {"deflate", "folder-slash"})
        run("zip-stored", lambda o: ["zip", "-q", "-0", "-r", o, "."], {"stored"})

        def streamed(o):
            return ["sh", "-c", 'zip -q -r -fz- - . | cat > "$0"', o]

        run("zip-streamed", streamed, {"descriptor"})
        # Named one by one: "." would give bsdtar an entry "./", which the rules refuse.
        top = sorted(os.listdir(src))
        run("bsdtar", lambda o: ["bsdtar", "-c", "--format", "zip", "-f", o] + top, {"descriptor"})
        run("bsdtar-stored", lambda o: ["bsdtar", "-c", "--format", "zip", "--options", "zip:compression=store",
                                        "-f", o] + top, {"stored"})
        run("7z", lambda o: ["7z", "a", "-tzip", "-bd", o, "."], {"deflate"})
        for unseekable in (False, True):
            name = "python-streamed" if unseekable else "python"
            out = self.path(name + ".zip")
            self.python_archive(src, out, unseekable)
            shows = {"stored", "deflate", "windows-folder", "unix-folder"}
            if unseekable:
                shows.add("descriptor")
            archives[name] = (out, shows)
        return archives

    def assert_fixture_shows(self, name, entries, shows):
        """The fixture really holds what it is meant to test."""
        def any_entry(pred):
            return any(pred(n, e) for n, e in entries.items())
        checks = {
            "deflate": lambda n, e: e[2] == 8 and e[5] > 0,
            "stored": lambda n, e: e[2] == 0 and e[5] > 0,
            "descriptor": lambda n, e: e[3] & 0x08,
            "folder-slash": lambda n, e: n.endswith("/"),
            "windows-folder": lambda n, e: e[0] == 0 and e[1] == 0x10 and not n.endswith("/"),
            "unix-folder": lambda n, e: e[0] == 3 and (e[1] >> 16) & 0o170000 == 0o040000 and not n.endswith("/"),
        }
        for what in shows:
            self.assertTrue(any_entry(checks[what]), "%s: no entry shows %s: %r" % (name, what, entries))

    def test_archives_from_other_tools_are_read_and_unpacked(self):
        src, expected = self.source_tree()
        for name, (archive, shows) in self.make_archives(src).items():
            with self.subTest(tool=name):
                entries = listing(archive)
                self.assert_fixture_shows(name, entries, shows)
                with zipfile.ZipFile(archive) as zf:
                    theirs = {i.filename: i.file_size for i in zf.infolist()}
                self.assertEqual({n: e[5] for n, e in entries.items()}, theirs)
                rc, text, dest = self.extract(archive, "out-" + name)
                self.assertEqual(rc, 0, text)
                got = tree(dest)
                # Not every tool stores the empty folder or the folders it passes through.
                for folder in ("sub", "sub/deeper", "emptydir"):
                    if folder not in got and not any(n.rstrip("/") == folder for n in entries):
                        got[folder] = None
                self.assertEqual(got, expected)

    # ------------------------------------------------------------ damaged copies

    def test_damaged_copies_are_refused(self):
        data = ("obsah na poskodenie\n" * 500).encode()
        good = self.path("good.zip")
        with zipfile.ZipFile(good, "w") as zf:
            zf.writestr(zipfile.ZipInfo("deflated.txt"), data, compress_type=zipfile.ZIP_DEFLATED)
            zf.writestr(zipfile.ZipInfo("stored.txt"), data, compress_type=zipfile.ZIP_STORED)
        with open(good, "rb") as f:
            raw = bytearray(f.read())
        with zipfile.ZipFile(good) as zf:
            infos = {i.filename: i for i in zf.infolist()}
        cd = raw.index(b"PK\x01\x02")
        cd2 = raw.index(b"PK\x01\x02", cd + 4)

        def data_offset(info):
            name_len, extra_len = struct.unpack_from("<HH", raw, info.header_offset + 26)
            return info.header_offset + 30 + name_len + extra_len

        def flipped(info, delta):
            b = bytearray(raw)
            b[data_offset(info) + delta] ^= 0x40
            return b

        def patched(at, value):
            b = bytearray(raw)
            struct.pack_into("<I", b, at, value)
            return b

        cases = {
            "flipped byte in Deflate data": (flipped(infos["deflated.txt"], 10), "deflated.txt"),
            "flipped byte in stored data": (flipped(infos["stored.txt"], 10), "stored.txt"),
            "uncompressed size too large": (patched(cd + 24, len(data) + 1), "deflated.txt"),
            "uncompressed size too small": (patched(cd + 24, len(data) - 1), "deflated.txt"),
            "stored sizes too small": (patched_pair(raw, cd2, len(data) - 1), "stored.txt"),
            "CRC-32 in the directory": (patched(cd + 16, infos["deflated.txt"].CRC ^ 0xFFFF), "deflated.txt"),
        }
        for what, (blob, bad) in cases.items():
            with self.subTest(damage=what):
                path = self.path(what.replace(" ", "-") + ".zip")
                with open(path, "wb") as f:
                    f.write(blob)
                rc, text, dest = self.extract(path, "out-" + what.replace(" ", "-"))
                self.assertEqual(rc, 1, text)
                self.assertIn('error: zip: entry "%s": ' % bad, text)
                # The damaged entry never appears, not even as a temporary file.
                self.assertNotIn(bad, tree(dest))
                self.assertNotIn(bad + ".norvane-new", tree(dest))

    # ------------------------------------------------------------ the built archive

    def test_built_archive_layout(self):
        with zipfile.ZipFile(BUILT_ZIP) as zf:
            infos = zf.infolist()
            self.assertEqual(zf.comment, b"")
            contents = {i.filename: zf.read(i) for i in infos}
        names = [i.filename for i in infos]
        self.assertEqual(len(names), 22)
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        for i in infos:
            self.assertFalse(i.filename.endswith("/"), i.filename)
            self.assertNotIn("\\", i.filename)
            self.assertEqual(i.compress_type, zipfile.ZIP_DEFLATED, i.filename)
            self.assertEqual(i.create_system, 3, i.filename)
            mode = 0o100755 if i.filename == LAUNCHER_ENTRY else 0o100644
            self.assertEqual(i.external_attr >> 16, mode, i.filename)
        with open(LAUNCHER, "rb") as f:
            self.assertEqual(contents[LAUNCHER_ENTRY], f.read())
        with open(os.path.join(harness.ROOT, "assets", "CHANGELOG.txt"), "rb") as f:
            changelog = f.read()
        self.assertEqual(contents["CHANGELOG.txt"], changelog)
        self.assertEqual(contents["valve/resource/valve_english.txt"], contents["cstrike/resource/valve_english.txt"])
        self.assertEqual(contents["valve/resource/gameui_english.txt"], contents["cstrike/resource/gameui_english.txt"])

        manifest = contents[MANIFEST]
        self.assertTrue(manifest.endswith(b"\r\n"))
        lines = manifest[:-2].split(b"\r\n")
        self.assertEqual(len(lines), 21)
        listed = []
        for line in lines:
            m = re.fullmatch(rb"([0-9a-f]{64})  ([!-~][ -~]*)", line)
            self.assertIsNotNone(m, line)
            listed.append((m.group(2).decode(), m.group(1).decode()))
        self.assertEqual([n for n, _ in listed], [n for n in names if n != MANIFEST])

        # Unpacked by our extractor, every file matches its manifest digest.
        rc, text, dest = self.extract(BUILT_ZIP)
        self.assertEqual(rc, 0, text)
        unpacked = tree(dest)
        self.assertEqual({n: c for n, c in unpacked.items() if c is not None}, contents)
        for name, digest in listed:
            self.assertEqual(hashlib.sha256(unpacked[name]).hexdigest(), digest, name)

        # The module and the manifest as the install sequence takes them.
        out = self.path("module-out")
        os.makedirs(out)
        rc, text = probe("module", win(BUILT_ZIP), win(out))
        self.assertEqual(rc, 0, text)
        taken = tree(out)
        self.assertEqual(taken, {"module": contents["Norvane/Tools/Norvane-Config.ps1"], "manifest": manifest})

    def test_two_builds_are_byte_identical(self):
        outs = []
        for n in (1, 2):
            out = self.path("payload-%d.zip" % n)
            subprocess.run([sys.executable, BUILD_PAYLOAD, "--root", harness.ROOT, "--launcher", LAUNCHER,
                            "--out", out], check=True)
            with open(out, "rb") as f:
                outs.append(f.read())
        self.assertEqual(outs[0], outs[1])
        self.assertEqual(len(zipfile.ZipFile(io.BytesIO(outs[0])).infolist()), 22)


def patched_pair(raw, cd, size):
    """Both sizes of a stored entry's directory record set to `size`."""
    b = bytearray(raw)
    struct.pack_into("<II", b, cd + 20, size, size)
    return b


if __name__ == "__main__":
    unittest.main()
