#!/usr/bin/env bash
# Benchmark of the payload archive code (not a test): unpacking throughput of
# our reader under Wine beside unzip and bsdtar (native) on the same archives,
# and the peak memory of the Wine process while it unpacks an archive with one
# 256 MiB entry.
#   NORVANE_BUILD_DIR   the build (default: build); needs probes/payload_probe.exe
#   RUNS                runs per measurement (default 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NORVANE_BUILD_DIR:-$root/build}"
probe="$build/probes/payload_probe.exe"
runs="${RUNS:-3}"
[ -f "$probe" ] || { echo "missing $probe: build the project first" >&2; exit 1; }

source "$root/tools/wine-env.sh"
work="$(mktemp -d /tmp/norvane-bench.XXXXXX)"
trap 'rm -rf "$work"; norvane_wine_cleanup' EXIT
win() { echo "Z:$(echo "$1" | tr / '\\')"; }

# A mixed archive (text that compresses well, bytes that do not) and one with a
# single 256 MiB entry of compressible text, both Deflate.
python3 - "$work" <<'EOF'
import os, sys, zipfile
work = sys.argv[1]
with zipfile.ZipFile(os.path.join(work, "mixed.zip"), "w", zipfile.ZIP_DEFLATED) as zf:
    for i in range(16):
        zf.writestr("cstrike/resource/text%02d.txt" % i, "".join("riadok %d textu %d\r\n" % (n, i) for n in range(120000)))
        zf.writestr("bin/random%02d.bin" % i, os.urandom(2 * 1024 * 1024))
with zipfile.ZipFile(os.path.join(work, "big.zip"), "w", zipfile.ZIP_DEFLATED) as zf:
    info = zipfile.ZipInfo("big.txt")
    info.compress_type = zipfile.ZIP_DEFLATED
    with zf.open(info, "w", force_zip64=False) as w:
        line = b"0123456789 abcdefghijklmnopqrstuvwxyz payload line\r\n"
        chunk = line * (1024 * 1024 // len(line) + 1)
        left = 256 * 1024 * 1024
        while left:
            piece = chunk[:min(left, len(chunk))]
            w.write(piece)
            left -= len(piece)
EOF
cp "$build/generated/payload.zip" "$work/payload.zip"

usize() { python3 -c "import sys,zipfile; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()))" "$1"; }
seconds() { python3 -c "import sys,time,subprocess; t=time.perf_counter(); subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL); print('%.3f' % (time.perf_counter()-t))" "$@"; }
best() { sort -n | head -1; }
rate() { python3 -c "import sys; print('%.1f MiB/s' % (int(sys.argv[1]) / 1048576 / float(sys.argv[2])))" "$1" "$2"; }

echo "== unpacking throughput (best of $runs; uncompressed MiB per second of wall time)"
printf '%-12s %10s %10s  %-18s %-18s %-18s %-18s\n' archive compressed unpacked "ours (in-process)" "ours (wine start)" "unzip" "bsdtar"
for name in payload mixed; do
  zip="$work/$name.zip"; out="$work/out-$name"; mkdir -p "$out"
  size=$(usize "$zip")
  inproc=$(wine "$probe" bench "$(win "$zip")" "$(win "$out")" "$runs" </dev/null | tr -d '\r' | sed -n 's/^run [0-9]*: \([0-9.]*\) s$/\1/p' | best)
  whole=$(for _ in $(seq "$runs"); do seconds wine "$probe" extract "$(win "$zip")" "$(win "$out")"; done | best)
  uz=$(for _ in $(seq "$runs"); do seconds unzip -o -q "$zip" -d "$out-unzip"; done | best)
  bt=$(for _ in $(seq "$runs"); do mkdir -p "$out-bsdtar"; seconds bsdtar -xf "$zip" -C "$out-bsdtar"; done | best)
  printf '%-12s %9.1fM %9.1fM  %-18s %-18s %-18s %-18s\n' "$name" "$(echo "$(stat -c %s "$zip") / 1048576" | bc -l)" \
    "$(echo "$size / 1048576" | bc -l)" "$(rate "$size" "$inproc")" "$(rate "$size" "$whole")" "$(rate "$size" "$uz")" "$(rate "$size" "$bt")"
done

echo
echo "== peak memory while unpacking one 256 MiB entry ($(stat -c %s "$work/big.zip") bytes compressed)"
mkdir -p "$work/out-big"
/usr/bin/time -v wine "$probe" bench "$(win "$work/big.zip")" "$(win "$work/out-big")" 1 </dev/null 2>"$work/time.txt" | tr -d '\r'
grep -E "Maximum resident set size|Elapsed" "$work/time.txt" | sed 's/^\s*/wine process (time -v): /'
ls -l "$work/out-big/big.txt" | awk '{print "unpacked file: " $5 " bytes"}'
