"""A signed release: with a code-signing certificate in the environment the
build signs the launcher before the payload archive, its manifest and the
setup take their copies of it, then signs the setup; tools/release.sh checks
what it built. One release is made in a scratch folder with a throwaway
self-signed certificate, and these tests read what it left.

osslsigncode runs through a recording shim on PATH, so the tests see the exact
command line, environment and password file of every signing run.
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness
from e2e import INSTALL_WIN, Machine, linux

SETUP_NAME = "Norvane_GameLauncher_v1.7.1_Setup.exe"
LAUNCHER_ENTRY = "Norvane/Launcher/Norvane.Launcher.exe"
MANIFEST_ENTRY = "Norvane/Tools/payload-manifest.sha256"
SUCCESS_TEXT = "Setup 1.7.1 bol úspešne nainštalovaný.\n\nChcete teraz spustiť Norvane Game Launcher 1.8.1?"

# Records each osslsigncode run (arguments, whether the password is in its
# environment, the mode of the -readpass file and of its folder), then runs
# the real one.
SHIM = r"""#!/bin/bash
{
  printf 'run'; printf ' [%s]' "$@"; printf '\n'
  printf 'password-in-env %s\n' "${NORVANE_SIGN_PASSWORD+yes}"
  prev=
  for a in "$@"; do
    if [ "$prev" = -readpass ]; then
      printf 'readpass-mode %s %s\n' "$(stat -c %a "$a")" "$(stat -c %a "$(dirname "$a")")"
      printf 'readpass-path %s\n' "$a"
    fi
    prev="$a"
  done
} >>"$NORVANE_SHIM_LOG"
exec "$NORVANE_REAL_OSSLSIGNCODE" "$@"
"""


def run(cmd, env=None, cwd=None, timeout=1800):
    """Runs a Linux command; output through a file, as the suites do for Wine."""
    return harness.run_captured(cmd, env=env or dict(os.environ), timeout=timeout, cwd=cwd)


def make_certificate(folder, name, password):
    """A self-signed code-signing certificate: returns (cert.pem, signing.pfx)."""
    key, cert, pfx = (os.path.join(folder, n) for n in ("key.pem", "cert.pem", "signing.pfx"))
    r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
             "-subj", "/CN=" + name, "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=critical,digitalSignature"])
    assert r.returncode == 0, r.stderr.decode()
    r = run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
             "-passout", "env:NORVANE_TEST_PFX_PASSWORD"], env=dict(os.environ, NORVANE_TEST_PFX_PASSWORD=password))
    assert r.returncode == 0, r.stderr.decode()
    os.remove(key)
    return cert, pfx


def fingerprint(pem_text):
    r = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=pem_text,
                       capture_output=True, check=True)
    return r.stdout.decode().strip()


def signer_fingerprints(exe, folder):
    """SHA-256 fingerprints of the certificates in exe's signature."""
    sig = os.path.join(folder, os.path.basename(exe) + ".sig.pem")
    if os.path.exists(sig):
        os.remove(sig)
    r = run(["osslsigncode", "extract-signature", "-pem", "-in", exe, "-out", sig])
    assert r.returncode == 0, r.stdout.decode()
    certs = subprocess.run(["openssl", "pkcs7", "-print_certs", "-in", sig], capture_output=True, check=True).stdout
    return [fingerprint(c) for c in re.findall(rb"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n",
                                              certs, re.S)]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="norvane-signed-"))
        try:
            cls._release()
        except BaseException:
            shutil.rmtree(cls.scratch, ignore_errors=True)
            raise

    @classmethod
    def _release(cls):
        s = cls.scratch
        cls.keys, cls.build, cls.dist, cls.tmp, shim_dir = (
            os.path.join(s, n) for n in ("keys", "build", "dist", "tmp", "shim"))
        for d in (cls.keys, cls.tmp, shim_dir):
            os.makedirs(d)
        # Unique, with letters outside ASCII: found by chance nowhere, and it must survive the trip intact.
        cls.password = "Heslo-" + os.urandom(12).hex() + "-žľťč"
        cls.cert, cls.pfx = make_certificate(cls.keys, "Norvane Test Publisher", cls.password)

        cls.shim_log = os.path.join(s, "osslsigncode-runs.txt")
        with open(os.path.join(shim_dir, "osslsigncode"), "w") as f:
            f.write(SHIM)
        os.chmod(os.path.join(shim_dir, "osslsigncode"), 0o755)

        env = {k: v for k, v in os.environ.items() if not k.startswith("NORVANE_SIGN_")}
        env.update(NORVANE_SIGN_PFX=cls.pfx, NORVANE_SIGN_PASSWORD=cls.password, NORVANE_SIGN_CAFILE=cls.cert,
                   NORVANE_SHIM_LOG=cls.shim_log, NORVANE_REAL_OSSLSIGNCODE=shutil.which("osslsigncode"),
                   PATH=shim_dir + os.pathsep + os.environ["PATH"], TMPDIR=cls.tmp)
        r = run(["bash", os.path.join(harness.ROOT, "tools", "release.sh"), "--build-dir", cls.build,
                 "--dist", cls.dist], env=env)
        cls.release_output = r.stdout + r.stderr
        if r.returncode != 0:
            raise AssertionError("tools/release.sh failed:\n" + cls.release_output.decode("utf-8", "replace")[-6000:])
        cls.setup = os.path.join(cls.dist, SETUP_NAME)
        cls.launcher = os.path.join(cls.build, "launcher", "Norvane.GameLauncher.exe")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def verify(self, exe, cafile):
        return run(["osslsigncode", "verify", "-CAfile", cafile, "-in", exe])

    def test_setup_and_launcher_carry_a_valid_sha256_signature_by_the_certificate(self):
        other_cert, _ = make_certificate(tempfile.mkdtemp(dir=self.tmp), "Someone Else", "x" * 8)
        ours = fingerprint(read(self.cert))
        for exe in (self.setup, self.launcher):
            with self.subTest(exe=os.path.basename(exe)):
                r = self.verify(exe, self.cert)
                out = r.stdout.decode("utf-8", "replace")
                self.assertEqual(r.returncode, 0, out)
                self.assertIn("Signature verification: ok", out)
                self.assertRegex(out, r"Message digest algorithm\s*:\s*SHA256")
                self.assertEqual(signer_fingerprints(exe, self.tmp), [ours])
                # Trusting another certificate instead, the same file does not verify.
                self.assertNotEqual(self.verify(exe, other_cert).returncode, 0)

    def test_the_release_folder_holds_the_setup_and_its_checksum(self):
        self.assertEqual(sorted(os.listdir(self.dist)), sorted([SETUP_NAME, "SHA256SUMS"]))
        self.assertEqual(read(os.path.join(self.dist, "SHA256SUMS")),
                         ("%s  %s\n" % (hashlib.sha256(read(self.setup)).hexdigest(), SETUP_NAME)).encode())
        self.assertEqual(read(self.setup), read(os.path.join(self.build, SETUP_NAME)))
        text = self.release_output.decode("utf-8", "replace")
        self.assertEqual(text.count("Signature verification: ok"), 2, text[-4000:])
        self.assertIn(SETUP_NAME + ": OK", text)

    def test_every_copy_of_the_launcher_is_the_signed_one(self):
        launcher = read(self.launcher)
        with zipfile.ZipFile(os.path.join(self.build, "generated", "payload.zip")) as z:
            self.assertEqual(z.read(LAUNCHER_ENTRY), launcher)
            manifest = z.read(MANIFEST_ENTRY).decode("ascii")
        lines = [line for line in manifest.split("\r\n") if line.endswith("  " + LAUNCHER_ENTRY)]
        self.assertEqual(lines, [hashlib.sha256(launcher).hexdigest() + "  " + LAUNCHER_ENTRY])
        # The setup carries the launcher as it is, byte for byte.
        self.assertIn(launcher, read(self.setup))

    def test_signing_keeps_the_password_off_command_lines_and_out_of_the_environment(self):
        with open(self.shim_log, encoding="utf-8") as f:
            log = f.read()
        runs = [line for line in log.splitlines() if line.startswith("run [sign]")]
        self.assertEqual(len(runs), 2, log)  # the launcher, then the setup
        self.assertTrue(runs[0].endswith("[%s.signed]" % self.launcher), runs[0])
        self.assertTrue(runs[1].endswith("[%s.signed]" % os.path.join(self.build, SETUP_NAME)), runs[1])
        for line in runs:
            self.assertIn("[-readpass]", line)
            self.assertIn("[-h] [sha256]", line)
        self.assertNotIn(self.password, log)
        self.assertEqual(log.count("password-in-env yes"), 0, log)
        self.assertEqual(log.count("readpass-mode 600 700"), 2, log)
        for path in re.findall(r"^readpass-path (.*)$", log, re.M):
            self.assertFalse(path.startswith(self.build), path)
            self.assertFalse(os.path.exists(os.path.dirname(path)), "the password file's folder stayed: " + path)

    def test_the_password_is_in_no_file_of_the_build_or_the_release(self):
        forms = [self.password.encode("utf-8"), self.password.encode("utf-16-le")]
        found = []
        for top in (self.build, self.dist):
            for base, _, files in os.walk(top):
                for name in files:
                    data = read(os.path.join(base, name))
                    found += [os.path.join(base, name) for form in forms if form in data]
        self.assertEqual(found, [])
        self.assertNotIn(forms[0], self.release_output)
        cache = read(os.path.join(self.build, "CMakeCache.txt"))
        self.assertNotIn(b"NORVANE_SIGN", cache)
        self.assertNotIn(forms[0], cache)

    def test_the_signed_setup_installs_under_wine(self):
        with Machine() as machine:
            box, _ = machine.install(cs16=False, desktop=False, exe=self.setup)
            self.assertEqual((box["title"], box["text"]), ("Norvane Game Launcher", SUCCESS_TEXT))
            install = linux(INSTALL_WIN)
            self.assertEqual(read(os.path.join(install, "Norvane.GameLauncher.exe")), read(self.launcher))
            uninstaller = os.path.join(install, "Uninstall_Norvane_GameLauncher.exe")
            self.assertEqual(read(uninstaller), read(self.setup))
            self.assertEqual(self.verify(uninstaller, self.cert).returncode, 0)


class SigningFailure(unittest.TestCase):
    def test_a_wrong_password_stops_the_build_and_leaves_no_unsigned_launcher(self):
        scratch = tempfile.mkdtemp(prefix="norvane-signfail-")
        try:
            password = "Spravne-" + os.urandom(8).hex()
            wrong = "Zle-" + os.urandom(8).hex()
            _, pfx = make_certificate(scratch, "Norvane Test Publisher", password)
            build = os.path.join(scratch, "build")
            env = {k: v for k, v in os.environ.items() if not k.startswith("NORVANE_SIGN_")}
            r = run(["cmake", "-S", harness.ROOT, "-B", build, "-DNORVANE_TESTS=OFF",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(harness.ROOT, "cmake", "mingw-w64.cmake")], env=env)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            env.update(NORVANE_SIGN_PFX=pfx, NORVANE_SIGN_PASSWORD=wrong)
            r = run(["cmake", "--build", build, "-j2", "--target", "norvane_launcher"], env=env)
            output = (r.stdout + r.stderr).decode("utf-8", "replace")
            self.assertNotEqual(r.returncode, 0, output)
            self.assertIn("signing Norvane.GameLauncher.exe failed: osslsigncode failed", output)
            self.assertNotIn(wrong, output)
            self.assertFalse(os.path.exists(os.path.join(build, "launcher", "Norvane.GameLauncher.exe")))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
