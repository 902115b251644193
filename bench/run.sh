#!/usr/bin/env bash
# Reading and writing benchmark, one command:
#   bench/run.sh [BUILD_DIR] [FILES] [ROWS]
# Generates the deterministic corpus (../shared/bench/gen_corpus.py, default 50 x 5000 rows),
# then measures in the same run: the zlib inflate floor (Python's, and the C one of
# bench/inflate_floor.cpp: every member, one thread), openpyxl read-only and write-only,
# and our reader and writer (1 thread and all cores); prints cells/s and the ratios, and the
# output size against zlib level 6 on the same parts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
files=${2:-50}
rows=${3:-5000}
shared=${TABULOR_SHARED_DIR:-$(cd "$root/../shared" && pwd)}
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target xlsx_bench inflate_floor >/dev/null
corpus="$work/corpus"
$py "$shared/bench/gen_corpus.py" "$corpus" "$files" "$rows" >/dev/null

floor=$($py "$shared/bench/floor_inflate.py" "$corpus" 2>&1 | sed -n 's/.*time=\([0-9.]*\)s.*/\1/p')
c_floor=$("$build/bench/inflate_floor" "$corpus" zlib | sed -n 's/.*time=\([0-9.]*\)s.*/\1/p')
peer_read=$($py "$shared/bench/openpyxl_merge.py" "$corpus" - 2>&1 | sed -n 's/.*read=\([0-9.]*\)s.*/\1/p')
peer=$($py "$shared/bench/openpyxl_merge.py" "$corpus" "$work/peer.xlsx" 2>&1)
peer_save=$(echo "$peer" | sed -n 's/.*save=\([0-9.]*\)s.*/\1/p')
peer_total=$(echo "$peer" | sed -n 's/.*total=\([0-9.]*\)s.*/\1/p')
# openpyxl's write-only cost is its append loop (inside "read") plus the save; append-only is
# the read+write run minus the read-only run.
peer_write=$($py -c "print(max(0.001, $peer_total - $peer_read))")

ours_read=$("$build/bench/xlsx_bench" read "$corpus")
read_s=$(echo "$ours_read" | sed -n 's/.*time=\([0-9.]*\)s.*/\1/p')
w1=$("$build/bench/xlsx_bench" write "$corpus" "$work/ours1.xlsx" 1)
wn=$("$build/bench/xlsx_bench" write "$corpus" "$work/oursn.xlsx" 0)
w1_s=$(echo "$w1" | sed -n 's/.*time=\([0-9.]*\)s.*/\1/p')
wn_s=$(echo "$wn" | sed -n 's/.*time=\([0-9.]*\)s.*/\1/p')
sizes=$($py - "$work/ours1.xlsx" <<'PY'
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
ours = sum(i.compress_size for i in z.infolist())
l6 = sum(len(zlib.compress(z.read(i.filename), 6)) - 6 for i in z.infolist())
print(ours, l6, f"{ours / l6:.3f}")
PY
)
echo "openpyxl read-only: ${peer_read}s   openpyxl write-only: ${peer_write}s (save ${peer_save}s)   zlib inflate floor: ${floor}s"
echo "ours $ours_read"
echo "ours $w1"
echo "ours $wn"
$py - <<PY
floor, pr, pw, r, w1, wn = $floor, $peer_read, $peer_write, $read_s, $w1_s, $wn_s
print(f"reading: {r / floor:.2f}x the inflate floor, {pr / r:.1f}x openpyxl read-only")
print(f"reading: {r / $c_floor:.2f}x the C zlib inflate floor ({$c_floor:.3f}s, every member, one thread)")
print(f"writing: {pw / w1:.1f}x openpyxl write-only on 1 thread, {pw / wn:.1f}x on all cores")
ours, l6, ratio = "$sizes".split()
print(f"output: {ours} bytes, zlib level 6 on the same parts {l6} bytes, ratio {ratio}")
PY
