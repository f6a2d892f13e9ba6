#!/usr/bin/env bash
# Benchmark of the archive builder (prints figures; it is not a test).
#
#   scripts/bench-zip.sh [BUILD_DIR]
#
# Generates, deterministically and once (kept in $BENCH_DIR, default /tmp/uploader-bench),
# a tree of about 300 MiB of mixed text, binary and incompressible files, plus one 64 MiB
# and one 1 GiB file. Packs the tree with zip_tool and with `zip -5 -r -q`, and with
# `7z a -tzip -mx=5 -mmt=on`, on 15 cores (taskset -c 0-14) and on 2 cores (taskset -c
# 0,1), and prints wall time, peak memory (GNU time) and archive size of each run, and
# whether zip_tool's archives on one, two and many cores are the same bytes. Then
# runs a whole release of the 1 GiB file (staging, archive, upload to the pinned test peer
# on loopback) with the program. The last lines are the ratios the builder is held to and
# the peak memory for the 64 MiB and the 1 GiB file and of the whole release.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$(realpath "$build/zip_tool")
bench=${BENCH_DIR:-/tmp/uploader-bench}
many=0-14
two=0,1
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }
for command in zip 7z taskset /usr/bin/time python3; do
  command -v "$command" >/dev/null || { echo "missing $command" >&2; exit 1; }
done
if [ "$(nproc --all)" -lt 15 ]; then many=0-$(( $(nproc --all) - 1 )); fi

mkdir -p "$bench"
if [ ! -f "$bench/.generated-v1" ]; then
  rm -rf "$bench/tree" "$bench/one64" "$bench/one1g"
  python3 - "$bench" <<'PY'
import os, random, sys

base = sys.argv[1]
rng = random.Random(20261221)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))))
         for _ in range(5000)]
# Low-entropy byte maps for "binary" content: each maps bytes onto a small alphabet.
maps = [bytes(rng.choice(range(0, 256, step)) for _ in range(256)) for step in (4, 16, 64)]

def text(size):
    out = []
    n = 0
    while n < size:
        line = " ".join(rng.choices(words, k=rng.randint(4, 16))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]

def binary(size):
    out = bytearray()
    while len(out) < size:
        piece = rng.randbytes(rng.randint(256, 8192)).translate(rng.choice(maps))
        out += piece
        out += bytes(rng.randint(0, 512))
        out += (rng.randint(0, 1 << 30)).to_bytes(8, "little") * rng.randint(1, 16)
    return bytes(out[:size])

def incompressible(size):
    return rng.randbytes(size)

kinds = [text, binary, incompressible]
def write(path, size, kind):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            step = min(left, 4 << 20)
            f.write(kind(step))
            left -= step

tree = os.path.join(base, "tree")
total = 0
i = 0
# Many small files, some medium ones, a few large ones: about 300 MiB in all.
plan = [(300, 1 << 10, 64 << 10), (60, 256 << 10, 4 << 20), (6, 16 << 20, 32 << 20)]
for count, low, high in plan:
    for _ in range(count):
        size = rng.randint(low, high)
        kind = kinds[i % 3] if i % 5 else text
        write(os.path.join(tree, f"d{i % 7}", f"s{i % 3}", f"f{i:04}.{kind.__name__[:3]}"), size, kind)
        total += size
        i += 1
def mixed(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            step = min(left, 4 << 20)
            f.write(kinds[(left // step) % 3](step))
            left -= step
mixed(os.path.join(base, "one64", "file"), 64 << 20)
mixed(os.path.join(base, "one1g", "file"), 1 << 30)
print(f"generated {total / (1 << 20):.0f} MiB in {i} files")
PY
  touch "$bench/.generated-v1"
fi
# Warm the page cache so that every run reads from memory.
cat "$bench"/tree/*/*/* "$bench"/one64/file "$bench"/one1g/file > /dev/null

work=$(mktemp -d)
peer=""
trap '[ -z "$peer" ] || kill "$peer" 2>/dev/null; rm -rf "$work"' EXIT
tree_mib=$(du -sm --apparent-size "$bench/tree" | cut -f1)
echo "tree: ${tree_mib} MiB, $(find "$bench/tree" -type f | wc -l) files; CPUs: $many and $two"

# measure NAME CPUS ARCHIVE COMMAND...: runs it, prints "NAME seconds peak-KiB bytes".
measure() {
  local name=$1 cpus=$2 archive=$3
  shift 3
  rm -f "$archive"
  /usr/bin/time -o "$work/time" -f '%e %M' taskset -c "$cpus" "$@" > /dev/null 2>&1
  read -r seconds peak < "$work/time"
  local size
  size=$(stat -c %s "$archive")
  printf '%-28s %8.2f s %9d KiB %12d bytes\n' "$name" "$seconds" "$peak" "$size"
  local var=v_${name//[^a-zA-Z0-9]/_}
  eval "${var}_s=$seconds; ${var}_kib=$peak; ${var}_bytes=$size"
}

measure "zip-5 many" "$many" "$work/zip.zip" sh -c "cd '$bench/tree' && zip -5 -r -q '$work/zip.zip' ."
measure "zip-5 two" "$two" "$work/zip.zip" sh -c "cd '$bench/tree' && zip -5 -r -q '$work/zip.zip' ."
measure "7z many" "$many" "$work/7z.zip" sh -c "cd '$bench/tree' && 7z a -tzip -mx=5 -mmt=on '$work/7z.zip' . "
measure "7z two" "$two" "$work/7z.zip" sh -c "cd '$bench/tree' && 7z a -tzip -mx=5 -mmt=on '$work/7z.zip' . "
measure "zip_tool many" "$many" "$work/ours.zip" "$tool" "$work/ours.zip" "$bench/tree"
measure "zip_tool two" "$two" "$work/ours-two.zip" "$tool" "$work/ours-two.zip" "$bench/tree"
measure "zip_tool one" 0 "$work/ours-one.zip" "$tool" "$work/ours-one.zip" "$bench/tree"
# The archive is a function of its input: the same bytes whatever the number of cores.
same_archive=yes
cmp -s "$work/ours.zip" "$work/ours-two.zip" || same_archive=NO
cmp -s "$work/ours.zip" "$work/ours-one.zip" || same_archive=NO
rm -f "$work/ours-two.zip" "$work/ours-one.zip"
measure "zip_tool 64MiB" "$many" "$work/f64.zip" "$tool" "$work/f64.zip" "$bench/one64"
measure "zip_tool 1GiB" "$many" "$work/f1g.zip" "$tool" "$work/f1g.zip" "$bench/one1g"
measure "zip_tool 1GiB two" "$two" "$work/f1g.zip" "$tool" "$work/f1g.zip" "$bench/one1g"

# A whole release of a project whose staging directory holds the 1 GiB file, against the
# pinned test peer on loopback: the staging copy, the archive and the streamed upload in
# one run of the program, whose peak memory is the one that counts.
release_kib=0
program=$(realpath "$build/uploader")
if [ -x "$program" ] && [ -d scripts/s3peer/node_modules ]; then
  project=$work/project
  mkdir -p "$project/stage"
  cp "$bench/one1g/file" "$project/big.bin"
  printf '{"Key":"tarvello","Size":"1024MB"}' > "$project/app.json"
  printf '{"Tarvello":{"Files":["big.bin"],"Dest":"stage","Modify":"app.json"}}' \
    > "$project/uploader.json"
  printf '{"version":"1.0.0"}' > "$project/package.json"
  node scripts/s3peer/start.js --dir "$work/store" --bucket bench --port 0 \
    > "$work/peer.out" 2> "$work/peer.err" &
  peer=$!
  for _ in $(seq 300); do
    grep -q '^listening' "$work/peer.out" && break
    sleep 0.1
  done
  port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$work/peer.out")
  (cd "$project" && OBS_ACCESS_KEY_ID=S3RVER OBS_SECRET_ACCESS_KEY=S3RVER \
    OBS_ENDPOINT="http://127.0.0.1:$port" OBS_BUCKET=bench \
    /usr/bin/time -o "$work/time" -f '%e %M' taskset -c "$many" "$program" > "$work/release.out")
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  peer=""
  [ "$(tail -n 1 "$work/release.out")" = "上传成功" ] || { cat "$work/release.out" >&2; exit 1; }
  read -r release_s release_kib < "$work/time"
  printf '%-28s %8.2f s %9d KiB\n' "uploader release 1GiB" "$release_s" "$release_kib"
else
  echo "uploader release 1GiB: skipped (build the program and run scripts/install-deps.sh)"
fi

python3 - "$v_zip_5_many_s" "$v_zip_5_two_s" "$v_7z_many_s" "$v_7z_two_s" "$v_zip_tool_many_s" \
  "$v_zip_tool_two_s" "$v_zip_tool_one_s" "$v_zip_5_many_bytes" "$v_zip_tool_many_bytes" \
  "$v_zip_tool_64MiB_kib" "$v_zip_tool_1GiB_kib" "$v_zip_tool_1GiB_two_kib" "$tree_mib" \
  "$release_kib" "$same_archive" <<'PY'
import sys
same_archive = sys.argv.pop()
(zip_many, zip_two, sz_many, sz_two, ours_many, ours_two, ours_one, zip_bytes, ours_bytes,
 kib64, kib1g, kib1g_two, mib, release_kib) = map(float, sys.argv[1:])
print(f"throughput zip_tool: {mib / ours_many:.0f} MiB/s on many cores, {mib / ours_two:.0f} on two, {mib / ours_one:.0f} on one; zip -5: {mib / zip_many:.0f} MiB/s")
print(f"speed vs zip -5 on many cores: {zip_many / ours_many:.2f}x (target 8x)")
print(f"speed vs zip -5 on two cores: {zip_two / ours_two:.2f}x (target 1.7x)")
print(f"speed vs 7z -mmt=on, many cores: {sz_many / ours_many:.2f}x; two cores: {sz_two / ours_two:.2f}x (target > 1)")
print(f"single core vs zip -5: {zip_two / ours_one:.2f}x")
print(f"archive size vs zip -5: {100 * (ours_bytes / zip_bytes - 1):+.2f}% (target within 1%)")
print(f"the same archive on one, two and many cores: {same_archive}")
print(f"peak memory: {kib64 / 1024:.1f} MiB for the 64 MiB file, {kib1g / 1024:.1f} MiB for the 1 GiB file ({kib1g_two / 1024:.1f} MiB on two cores) (target < 64 MiB)")
if release_kib:
    print(f"peak memory of a whole release with the 1 GiB file: {release_kib / 1024:.1f} MiB (target < 64 MiB)")
PY
