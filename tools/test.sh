#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, starts the display and the
# Wine server, then runs the GoogleTest suites (under Wine through ctest), the
# Pester suites (pwsh) and the end-to-end suites (Python driving the real setup).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash tools/bootstrap.sh || { echo "bootstrap failed"; exit 1; }
export PATH="$HOME/.dotnet/tools:$PATH"

build="${NORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null || exit 1
cmake --build "$build" -j2 || { echo "build failed"; exit 1; }
export NORVANE_BUILD_DIR="$build"

source tools/wine-env.sh
trap norvane_wine_cleanup EXIT

passed=0; failed=0
record() { # name rc
  if [ "$2" -eq 0 ]; then echo "== $1: ok"; else echo "== $1: FAILED"; fi
}

# GoogleTest suites, each test a Wine process.
ctest --test-dir "$build" --output-on-failure -j1 2>&1 | tee /tmp/norvane-ctest.log
rc_ctest=${PIPESTATUS[0]}
record ctest "$rc_ctest"
c_pass=$(grep -oE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' /tmp/norvane-ctest.log | tail -1)
if [ -n "$c_pass" ]; then
  total=$(echo "$c_pass" | grep -oE 'out of [0-9]+' | grep -oE '[0-9]+')
  nfail=$(echo "$c_pass" | grep -oE '[0-9]+ tests failed' | grep -oE '^[0-9]+')
  passed=$((passed + total - nfail)); failed=$((failed + nfail))
elif [ "$rc_ctest" -ne 0 ]; then failed=$((failed + 1)); fi

# Pester suites.
pwsh -NoProfile -NonInteractive -File tests/run-pester.ps1 2>&1 | tee /tmp/norvane-pester.log
rc_pester=${PIPESTATUS[0]}
record pester "$rc_pester"
p_line=$(grep -E '^PESTER: [0-9]+ passed, [0-9]+ failed' /tmp/norvane-pester.log | tail -1)
if [ -n "$p_line" ]; then
  passed=$((passed + $(echo "$p_line" | awk '{print $2}'))); failed=$((failed + $(echo "$p_line" | awk '{print $4}')))
elif [ "$rc_pester" -ne 0 ]; then failed=$((failed + 1)); fi

# End-to-end suites.
python3 -m unittest discover -s tests/py -t tests/py -p 'test_*.py' -v 2>&1 | tee /tmp/norvane-py.log
rc_e2e=${PIPESTATUS[0]}
record python "$rc_e2e"
e_ran=$(grep -oE '^Ran [0-9]+ test' /tmp/norvane-py.log | tail -1 | grep -oE '[0-9]+')
e_fail=$(grep -oE '^FAILED \((failures=[0-9]+)?(, )?(errors=[0-9]+)?' /tmp/norvane-py.log | grep -oE '[0-9]+' | awk '{s+=$1} END {print s+0}')
e_ran=${e_ran:-0}; e_fail=${e_fail:-0}
if [ "$rc_e2e" -ne 0 ] && [ "$e_fail" -eq 0 ]; then e_fail=1; fi
passed=$((passed + e_ran - e_fail)); failed=$((failed + e_fail))

echo "$passed passed, $failed failed"
[ "$rc_ctest" -eq 0 ] && [ "$rc_pester" -eq 0 ] && [ "$rc_e2e" -eq 0 ]
