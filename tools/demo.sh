#!/usr/bin/env bash
# The main job: builds the setup and runs it, as a player would, in a throwaway
# Wine prefix against a demo Steam copy of Counter-Strike 1.6. Screenshots, the
# setup log, the install state and the game folder's listing go to out/demo/.
#   tools/demo.sh              install (with the CS 1.6 option) and start the launcher
#   tools/demo.sh --uninstall  ... then uninstall again
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/bootstrap.sh
export PATH="$HOME/.dotnet/tools:$PATH"
build="${NORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j2
export NORVANE_BUILD_DIR="$build"

unset NORVANE_WINEPREFIX
source tools/wine-env.sh
trap 'norvane_wine_cleanup; rm -rf "$WINEPREFIX"' EXIT

python3 tools/demo.py "$@"
