"""Links planted in the game folder, as a standard user can plant them in a
Steam library: the setup's own file work there (unpacking the payload, the
uninstaller's removal of .Norvane and of the unpacked manifest copy, the
removal of the older setup's uninstaller) never follows one out of the game
folder.

The links are made from the Linux side (os.symlink), which Wine shows as
junctions or symbolic links (see the platform notes). Every case runs the
real product code through a probe under Wine and checks that nothing outside
the game folder changed (names, bytes and modification times) and that a
refused action failed cleanly: the refusal "payload cesta opúšťa cieľový
priečinok" naming the offending path, no temporary file left, the link
itself left in place. Links above the game folder, and a game folder that is
itself a link when the setup starts, are followed as before.
"""
import os
import shutil
import unittest
import zipfile

import harness

PAYLOAD_PROBE = os.path.join(harness.BUILD, "probes", "payload_probe.exe")
GAME_PROBE = os.path.join(harness.BUILD, "probes", "game_folder_probe.exe")
PAYLOAD = os.path.join(harness.BUILD, "generated", "payload.zip")
ROOT_WIN = "C:\\norvane-links"
REFUSED = 'payload cesta opúšťa cieľový priečinok: "%s"'


def manifest_bytes():
    with zipfile.ZipFile(PAYLOAD) as z:
        return z.read("Norvane/Tools/payload-manifest.sha256")


def game_files():
    """The game folder as an install left it: payload files, backups and state
    markers, the unpacked manifest copy, and the older setup's uninstaller."""
    return {
        "hl.exe": b"MZ game",
        "cstrike/config.cfg": b'bind "TAB" "+showscores"\r\n',
        "cstrike/Norvane_TAB.cfg": b"old tab",
        "cstrike/resource/cstrike_english.txt": b"old english",
        ".Norvane/backup/cstrike/config.cfg": b"backup of config",
        ".Norvane/state/cstrike/config.cfg.present": b"",
        "Norvane/Tools/Norvane-Config.ps1": b"old module",
        "Norvane/Tools/payload-manifest.sha256": manifest_bytes(),
        "Uninstall_Norvane_CS16.exe": b"MZ old uninstaller",
    }


def outside_files():
    """What the links point into: files with the names the actions touch, so
    that following a link would change them."""
    return {
        "resource/cstrike_english.txt": b"victim english",
        "resource/gameui_english.txt": b"victim gameui",
        "Norvane_TAB.cfg": b"victim tab",
        "victim.cfg": b"victim of the temporary file",
        "metadata/backup/cstrike/config.cfg": b"victim backup",
        "metadata/state/x.present": b"victim marker",
        "backup/cstrike/config.cfg": b"victim backup",
        "state/cstrike/config.cfg.present": b"victim marker",
        "tools/Norvane-Config.ps1": b"victim module",
        "tools/payload-manifest.sha256": manifest_bytes(),  # ours byte for byte: tempting to delete
        "old-uninstaller.exe": b"MZ victim",
        "other-game/hl.exe": b"MZ other game",
        "other-game/.Norvane/backup/keep.txt": b"victim metadata",
        "other-game/Norvane/Tools/payload-manifest.sha256": manifest_bytes(),
    }


def write_tree(base, files):
    for rel, data in files.items():
        full = os.path.join(base, *rel.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def snapshot(base):
    """Every entry under base: relative path -> (kind, bytes, mtime) without
    following links."""
    out = {}
    for dirpath, dirs, files in os.walk(base):
        for name in dirs + files:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, base)
            st = os.lstat(full)
            if os.path.islink(full):
                out[rel] = ("link", os.readlink(full), None)
            elif os.path.isdir(full):
                out[rel] = ("dir", None, None)
            else:
                with open(full, "rb") as f:
                    out[rel] = ("file", f.read(), st.st_mtime_ns)
    return out


def temporary_files(base):
    return sorted(os.path.relpath(os.path.join(d, n), base)
                  for d, _, files in os.walk(base) for n in files if n.endswith(".norvane-new"))


# Where a link is planted (relative to the game folder) and what it points to
# (relative to the outside folder).
LINKS = {
    "cstrike/resource": "resource",
    "cstrike/Norvane_TAB.cfg": "Norvane_TAB.cfg",
    "cstrike/Norvane_TAB.cfg.norvane-new": "victim.cfg",
    ".Norvane": "metadata",
    ".Norvane/backup": "backup",
    ".Norvane/state": "state",
    "Norvane/Tools": "tools",
    "Uninstall_Norvane_CS16.exe": "old-uninstaller.exe",
}

# (link, action) -> what must happen: None for success (the action does not
# go there), else the quoted name of its refusal. Actions: unpacking the
# built payload; the uninstaller's removal of the manifest copy and .Norvane;
# the removal of the older setup's uninstaller.
CASES = {
    ("cstrike/resource", "unpack"): "cstrike/resource/cstrike_english.txt",
    ("cstrike/resource", "uninstall"): None,
    ("cstrike/Norvane_TAB.cfg", "unpack"): "cstrike/Norvane_TAB.cfg",
    ("cstrike/Norvane_TAB.cfg", "uninstall"): None,
    ("cstrike/Norvane_TAB.cfg.norvane-new", "unpack"): "cstrike/Norvane_TAB.cfg",
    (".Norvane", "unpack"): None,
    (".Norvane", "uninstall"): ".Norvane",
    (".Norvane/backup", "unpack"): None,
    (".Norvane/backup", "uninstall"): ".Norvane\\backup",
    (".Norvane/state", "unpack"): None,
    (".Norvane/state", "uninstall"): ".Norvane\\state",
    ("Norvane/Tools", "unpack"): "Norvane/Tools/Norvane-Config.ps1",
    ("Norvane/Tools", "uninstall"): "Norvane/Tools/payload-manifest.sha256",
    ("Uninstall_Norvane_CS16.exe", "legacy"): None,
}


class LinksBelowTheGameFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for path in (PAYLOAD_PROBE, GAME_PROBE, PAYLOAD):
            if not os.path.isfile(path):
                raise AssertionError("missing build output %s (build the whole project first)" % path)

    def setUp(self):
        self.root = os.path.join(harness.drive_c(), "norvane-links")
        shutil.rmtree(self.root, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.root, True)
        self.count = 0

    def world(self):
        """A fresh game folder, outside folder and install folder; returns
        their Linux paths and the game folder's and manifest's Windows paths."""
        self.count += 1
        base = os.path.join(self.root, str(self.count))
        game, outside, install = (os.path.join(base, n) for n in ("game", "outside", "install"))
        write_tree(game, game_files())
        write_tree(outside, outside_files())
        write_tree(install, {"payload-manifest.sha256": manifest_bytes()})
        base_win = "%s\\%d" % (ROOT_WIN, self.count)
        return game, outside, base_win + "\\game", base_win + "\\install\\payload-manifest.sha256"

    def plant(self, game, outside, at, target):
        path = os.path.join(game, *at.split("/"))
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(os.path.join(outside, *target.split("/")), path)
        return path

    def act(self, action, game_win, manifest_win, env=None):
        if action == "unpack":
            args = [PAYLOAD_PROBE, "extract", harness.to_windows(PAYLOAD), game_win]
        elif action == "uninstall":
            args = [GAME_PROBE, "metadata", game_win, manifest_win]
        else:
            args = [GAME_PROBE, "legacy", game_win]
        out = harness.run_wine(args, env=env)
        return out.returncode, out.stdout.decode("utf-8", "replace").strip()

    def legacy_env(self, game):
        # The older setup's Start-menu folder and desktop shortcut are looked
        # for under these; keep the prefix's own folders out of it.
        base = harness.to_windows(os.path.dirname(game))
        return harness.wine_env(ProgramData=base + "\\pd", PUBLIC=base + "\\public")

    def test_links_below_the_game_folder_are_never_followed(self):
        for (at, action), refused in CASES.items():
            with self.subTest(link=at, action=action):
                game, outside, game_win, manifest_win = self.world()
                link = self.plant(game, outside, at, LINKS[at])
                outside_before = snapshot(outside)
                game_before = snapshot(game)
                env = self.legacy_env(game) if action == "legacy" else None

                code, text = self.act(action, game_win, manifest_win, env)

                self.assertEqual(snapshot(outside), outside_before, "something outside the game folder changed")
                self.assertTrue(os.path.islink(link), "the link itself must stay")
                self.assertEqual(temporary_files(game), ["cstrike/Norvane_TAB.cfg.norvane-new"]
                                 if at.endswith(".norvane-new") else [])
                if refused is None:
                    self.assertEqual((code, text), (0, ""))
                    continue
                self.assertEqual(code, 1, text)
                self.assertEqual(text, "error: " + REFUSED % refused.replace("\\", "\\\\"))
                if action == "uninstall" and at.startswith(".Norvane"):
                    # Nothing of .Norvane went: it is checked whole first.
                    self.assertEqual({k: v for k, v in snapshot(game).items() if k.startswith(".Norvane")},
                                     {k: v for k, v in game_before.items() if k.startswith(".Norvane")})

    def test_the_actions_work_without_links(self):
        """Control: the same fixtures without a link, so the table above can fail."""
        game, outside, game_win, manifest_win = self.world()
        self.assertEqual(self.act("unpack", game_win, manifest_win), (0, ""))
        with open(os.path.join(game, "cstrike", "resource", "cstrike_english.txt"), "rb") as f:
            self.assertTrue(f.read().startswith(b"\xff\xfe"), "the localisation file was unpacked")
        self.assertEqual(self.act("uninstall", game_win, manifest_win), (0, ""))
        self.assertFalse(os.path.lexists(os.path.join(game, ".Norvane")))
        self.assertFalse(os.path.lexists(os.path.join(game, "Norvane", "Tools", "payload-manifest.sha256")))
        self.assertEqual(self.act("legacy", game_win, manifest_win, self.legacy_env(game)), (0, ""))
        self.assertFalse(os.path.lexists(os.path.join(game, "Uninstall_Norvane_CS16.exe")))

    def test_links_above_the_game_folder_are_followed(self):
        """A Steam library moved elsewhere behind a link, and a game folder that
        is itself a link when the setup starts: resolved once, then used."""
        for what in ("library behind a link", "game folder itself a link at install"):
            with self.subTest(what):
                game, outside, game_win, manifest_win = self.world()
                base = os.path.dirname(game)
                real = os.path.join(base, "elsewhere", "real-game")
                os.makedirs(os.path.dirname(real))
                shutil.move(game, real)
                if what == "library behind a link":
                    os.makedirs(os.path.join(base, "library"))
                    os.symlink(os.path.dirname(real), os.path.join(base, "library", "steamapps"))
                    game_win = game_win.replace("\\game", "\\library\\steamapps\\real-game")
                else:
                    os.symlink(real, game)
                outside_before = snapshot(outside)
                self.assertEqual(self.act("unpack", game_win, manifest_win), (0, ""))
                with open(os.path.join(real, "cstrike", "Norvane_TAB.cfg"), "rb") as f:
                    self.assertNotEqual(f.read(), b"old tab")
                if what == "library behind a link":
                    self.assertEqual(self.act("uninstall", game_win, manifest_win), (0, ""))
                    self.assertFalse(os.path.lexists(os.path.join(real, ".Norvane")))
                self.assertEqual(snapshot(outside), outside_before)

    def test_uninstall_leaves_a_game_folder_that_became_a_link(self):
        """The game folder replaced by a link after the install: the uninstaller
        deletes nothing in the tree it points to."""
        game, outside, game_win, manifest_win = self.world()
        shutil.rmtree(game)
        os.symlink(os.path.join(outside, "other-game"), game)
        before = snapshot(outside)
        code, text = self.act("uninstall", game_win, manifest_win)
        self.assertEqual(code, 1, text)
        self.assertEqual(text, "error: " + REFUSED % game_win.replace("\\", "\\\\"))
        self.assertEqual(snapshot(outside), before)


if __name__ == "__main__":
    unittest.main()
