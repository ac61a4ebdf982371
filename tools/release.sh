#!/usr/bin/env bash
# Builds the release in a fresh build folder and puts the setup and its
# SHA256SUMS into dist/, then checks what it built. Signed when the
# environment names the publisher's certificate:
#   NORVANE_SIGN_PFX            the certificate with its private key (PKCS#12)
#   NORVANE_SIGN_PASSWORD       its password
#   NORVANE_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server
#   NORVANE_SIGN_CAFILE         optional: the certificates to verify the signature
#                               against (default: the system's trusted authorities)
# Options: --build-dir DIR (default build-release/, emptied first), --dist DIR (default dist/).
# Exits non-zero with a message naming the check when a check fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
dist="$root/dist"
while (($#)); do
  case "$1" in
    --build-dir) build="$(realpath -m "$2")"; shift 2 ;;
    --dist) dist="$(realpath -m "$2")"; shift 2 ;;
    *) echo "usage: tools/release.sh [--build-dir DIR] [--dist DIR]" >&2; exit 2 ;;
  esac
done

setup_name="Norvane_GameLauncher_v1.7.1_Setup.exe"
wrote_dist=0
fail() {
  # What failed a check is no release: it does not stay in dist/.
  if ((wrote_dist)); then rm -f "$dist/$setup_name" "$dist/SHA256SUMS"; fi
  echo "release: FAILED: $*" >&2
  exit 1
}

if [ -n "${NORVANE_SIGN_PFX:-}" ]; then
  [ -n "${NORVANE_SIGN_PASSWORD:-}" ] || fail "NORVANE_SIGN_PFX is set but NORVANE_SIGN_PASSWORD is not"
  [ -f "$NORVANE_SIGN_PFX" ] || fail "NORVANE_SIGN_PFX names no file: $NORVANE_SIGN_PFX"
  NORVANE_SIGN_PFX="$(realpath "$NORVANE_SIGN_PFX")"  # the signing step runs in the build folder
  signed=1
  echo "release: signed build with $NORVANE_SIGN_PFX"
else
  signed=0
  echo "release: unsigned build (NORVANE_SIGN_PFX is not set)"
fi

bash "$root/tools/bootstrap.sh" >/dev/null || fail "tools/bootstrap.sh"
export PATH="$HOME/.dotnet/tools:$PATH"

# A fresh folder: a program linked by an earlier build would not be signed again.
# Only an earlier build folder (or an empty one) is emptied, never anything else.
if [ -e "$build" ] && [ -n "$(ls -A "$build")" ] && [ ! -f "$build/CMakeCache.txt" ]; then
  fail "$build is not a build folder; not emptying it"
fi
rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DNORVANE_TESTS=OFF >/dev/null \
  || fail "configuring the build"
cmake --build "$build" -j2 --target norvane_setup || fail "the build"
unset NORVANE_SIGN_PASSWORD  # nothing after the build needs it

mkdir -p "$dist"
rm -f "$dist/$setup_name" "$dist/SHA256SUMS"
wrote_dist=1
cp "$build/$setup_name" "$dist/$setup_name"
(cd "$dist" && sha256sum "$setup_name" >SHA256SUMS)

echo "release: checking $dist"
if ((signed)); then
  verify=(osslsigncode verify)
  trusted="the system's trusted authorities (NORVANE_SIGN_CAFILE names others)"
  if [ -n "${NORVANE_SIGN_CAFILE:-}" ]; then
    verify+=(-CAfile "$NORVANE_SIGN_CAFILE")
    trusted="$NORVANE_SIGN_CAFILE"
  fi
  for exe in "$dist/$setup_name" "$build/launcher/Norvane.GameLauncher.exe"; do
    echo "release: osslsigncode verify $(basename "$exe")"
    out="$("${verify[@]}" -in "$exe" 2>&1)" || {
      echo "$out" >&2
      fail "the signature of $(basename "$exe") does not verify against $trusted"
    }
    sed 's/^/  | /' <<<"$out"
  done
fi
# The launcher the payload carries into the game folder is the one just built (and signed).
echo "release: payload's launcher copy against the built launcher"
unzip -p "$build/generated/payload.zip" Norvane/Launcher/Norvane.Launcher.exe \
  | cmp - "$build/launcher/Norvane.GameLauncher.exe" || fail "the payload's launcher differs from the built launcher"
echo "release: sha256sum -c SHA256SUMS"
(cd "$dist" && sha256sum -c SHA256SUMS) || fail "the checksum of $setup_name does not match SHA256SUMS"
echo "release: ok: $dist/$setup_name$( ((signed)) && echo ' (signed)' || echo ' (unsigned)')"
