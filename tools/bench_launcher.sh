#!/usr/bin/env bash
# Benchmark of the launcher (not a test): time from window shown to the first
# values of all eight server lines, against eight fake servers on 127.0.0.1.
#   NORVANE_BUILD_DIR   the build (default: build)
#   RUNS                launcher starts (default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export NORVANE_BUILD_DIR="${NORVANE_BUILD_DIR:-$root/build}"
[ -f "$NORVANE_BUILD_DIR/launcher/Norvane.GameLauncher.exe" ] || { echo "build the project first" >&2; exit 1; }
source "$root/tools/wine-env.sh"
trap norvane_wine_cleanup EXIT
python3 "$root/tools/bench_launcher.py"
