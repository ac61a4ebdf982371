#!/usr/bin/env python3
"""Signs a Windows program in place with the publisher's code-signing
certificate when the environment names one; leaves it untouched otherwise.

  NORVANE_SIGN_PFX            the certificate with its private key, a PKCS#12 file
  NORVANE_SIGN_PASSWORD       the PKCS#12 file's password
  NORVANE_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server

Authenticode with SHA-256, made by osslsigncode. The build runs this right
after a program is linked, so the variables are read while the build runs and
never reach the CMake cache or a build file.

The password never appears on a command line, in the output or in the build
tree: it reaches osslsigncode through a file that only this user can read, in
a private temporary folder outside the build tree that is removed afterwards,
and osslsigncode's own environment goes without it.

When signing fails the program is deleted, so that the next build links it
again instead of going on with an unsigned copy.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

PFX = "NORVANE_SIGN_PFX"
PASSWORD = "NORVANE_SIGN_PASSWORD"
TIMESTAMP_URL = "NORVANE_SIGN_TIMESTAMP_URL"


class SigningError(Exception):
    pass


def signing_requested(env):
    """True when the environment names a certificate. A password or a
    time-stamping server without a certificate is a mistake, not a request
    for an unsigned build."""
    if env.get(PFX):
        return True
    stray = [name for name in (PASSWORD, TIMESTAMP_URL) if env.get(name)]
    if stray:
        raise SigningError("%s is set but %s is not" % (" and ".join(stray), PFX))
    return False


def write_private(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


def sign(exe, description, env, envb):
    pfx = env[PFX]
    password = envb.get(PASSWORD.encode())
    if not password:
        raise SigningError("%s is set but %s is not" % (PFX, PASSWORD))
    if not os.path.isfile(pfx):
        raise SigningError("%s names no file: %s" % (PFX, pfx))

    signed = exe + ".signed"
    private = tempfile.mkdtemp(prefix="norvane-sign-")  # mode 0700
    try:
        password_file = os.path.join(private, "password")
        write_private(password_file, password)
        cmd = ["osslsigncode", "sign", "-pkcs12", pfx, "-readpass", password_file, "-h", "sha256",
               "-n", description]
        if env.get(TIMESTAMP_URL):
            cmd += ["-ts", env[TIMESTAMP_URL]]
        cmd += ["-in", exe, "-out", signed]
        if os.path.exists(signed):
            os.remove(signed)
        child_env = {k: v for k, v in env.items() if k != PASSWORD}
        try:
            done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=child_env)
        except OSError as e:
            raise SigningError("osslsigncode could not be started (%s); tools/bootstrap.sh installs it" % e)
        if done.returncode != 0:
            # osslsigncode never prints the password; masked all the same.
            output = done.stdout.replace(password, b"***").decode("utf-8", "replace").strip()
            raise SigningError("osslsigncode failed (exit %d):\n%s" % (done.returncode, output))
        os.replace(signed, exe)
    finally:
        shutil.rmtree(private, ignore_errors=True)
        if os.path.exists(signed):
            os.remove(signed)


def remove_quietly(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def main():
    ap = argparse.ArgumentParser(description="Signs a Windows program when NORVANE_SIGN_PFX is set.")
    ap.add_argument("--description", required=True, help="the program's name shown with the signature")
    ap.add_argument("exe")
    a = ap.parse_args()

    # A build stopped with SIGTERM still removes the password file.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    name = os.path.basename(a.exe)
    try:
        if not signing_requested(os.environ):
            return 0
        sign(a.exe, a.description, os.environ, os.environb)
    except (SigningError, OSError) as e:
        print("signing %s failed: %s" % (name, e), file=sys.stderr)
        remove_quietly(a.exe)
        return 1
    except BaseException:  # stopped half-way: no unsigned program stays behind either
        remove_quietly(a.exe)
        raise
    print("Signed %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
