#!/usr/bin/env bash
# Benchmark of the archive builder (prints figures; it is not a test).
#
#   scripts/bench-zip.sh [BUILD_DIR]
#
# Generates, deterministically and once (kept in $BENCH_DIR, default /tmp/uploader-bench),
# a tree of about 255 MiB of mixed text, binary and incompressible files, plus one 64 MiB
# and one 1 GiB file. In $ROUNDS interleaved rounds (default 3) it packs the tree with
# zip_tool and with `zip -5 -r -q` on 15 cores (taskset -c 0-14), on 2 cores (taskset -c
# 0,1) and zip_tool on one, and once with `7z a -tzip -mx=5 -mmt=on`; it prints wall time,
# CPU time (user + sys), peak memory (GNU time) and archive size of each run, then the
# medians, and whether zip_tool's archives on one, two and many cores are the same bytes.
# Then the archive size and CPU time of other libdeflate levels and block sizes against
# `zip -5` (also for each tree named in $BENCH_SIZE_TREES, e.g. "/usr/include /usr/bin",
# against `zip -5 -r -y`), the peak memory for the 64 MiB and the 1 GiB file beside the
# bound the encoder keeps to, and a whole release of the 1 GiB file (staging, archive,
# upload to the pinned test peer on loopback). The last lines are the figures the builder
# is held to, with the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$(realpath "$build/zip_tool")
bench=${BENCH_DIR:-/tmp/uploader-bench}
rounds=${ROUNDS:-3}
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
cpus_many=$(taskset -c "$many" nproc)
echo "tree: ${tree_mib} MiB, $(find "$bench/tree" -type f | wc -l) files; CPUs: $many and $two; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# measure NAME CPUS ARCHIVE COMMAND...: runs it, prints "NAME wall cpu peak bytes" and
# appends "wall cpu peak bytes" to $work/NAME.runs.
measure() {
  local name=$1 cpus=$2 archive=$3
  shift 3
  rm -f "$archive"
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' taskset -c "$cpus" "$@" > /dev/null 2>&1
  local seconds user sys peak size
  read -r seconds user sys peak < "$work/time"
  size=$(stat -c %s "$archive")
  local cpu
  cpu=$(python3 -c "print(f'{$user + $sys:.2f}')")
  printf '%-28s %7.2f s wall %7.2f s cpu %9d KiB %12d bytes\n' "$name" "$seconds" "$cpu" "$peak" "$size"
  echo "$seconds $cpu $peak $size" >> "$work/${name// /_}.runs"
}

zip_tree() { (cd "$bench/tree" && zip -5 -r -q "$1" .); }
export -f zip_tree
export bench
for round in $(seq "$rounds"); do
  echo "round $round"
  measure "zip-5 many" "$many" "$work/zip.zip" bash -c 'zip_tree "$0"' "$work/zip.zip"
  measure "zip_tool many" "$many" "$work/ours.zip" "$tool" "$work/ours.zip" "$bench/tree"
  measure "zip-5 two" "$two" "$work/zip.zip" bash -c 'zip_tree "$0"' "$work/zip.zip"
  measure "zip_tool two" "$two" "$work/ours-two.zip" "$tool" "$work/ours-two.zip" "$bench/tree"
  measure "zip_tool one" 0 "$work/ours-one.zip" "$tool" "$work/ours-one.zip" "$bench/tree"
done
measure "7z many" "$many" "$work/7z.zip" sh -c "cd '$bench/tree' && 7z a -tzip -mx=5 -mmt=on '$work/7z.zip' . "
measure "7z two" "$two" "$work/7z.zip" sh -c "cd '$bench/tree' && 7z a -tzip -mx=5 -mmt=on '$work/7z.zip' . "
# The archive is a function of its input: the same bytes whatever the number of cores.
same_archive=yes
cmp -s "$work/ours.zip" "$work/ours-two.zip" || same_archive=NO
cmp -s "$work/ours.zip" "$work/ours-one.zip" || same_archive=NO
rm -f "$work/ours-two.zip" "$work/ours-one.zip"

# Other levels and block sizes: archive size against zip -5's, and CPU time (one run
# each, on the many cores).
echo "levels and block sizes (archive size vs zip -5, CPU time):"
zip_bytes=$(stat -c %s "$work/zip.zip")
for setting in "4 1048576" "5 1048576" "6 1048576" "6 2097152" "6 4194304" "7 1048576"; do
  read -r level block <<< "$setting"
  ZIP_TOOL_LEVEL=$level ZIP_TOOL_BLOCK_SIZE=$block \
    /usr/bin/time -o "$work/time" -f '%e %U %S' taskset -c "$many" "$tool" "$work/l.zip" "$bench/tree" > /dev/null
  read -r seconds user sys < "$work/time"
  python3 -c "print(f'  level $level, {$block >> 20} MiB blocks: {100 * ($(stat -c %s "$work/l.zip") / $zip_bytes - 1):+.2f}%, {$user + $sys:.2f} s cpu')"
done
# The Deflate data alone: the compressed sizes of the regular files' entries, without the
# headers (whose size differs between the two programs).
data_bytes() {
  python3 -c 'import stat, sys, zipfile
print(sum(i.compress_size for i in zipfile.ZipFile(sys.argv[1]).infolist() if stat.S_ISREG(i.external_attr >> 16)))' "$1"
}
for extra in ${BENCH_SIZE_TREES:-}; do
  (cd "$extra" && zip -5 -r -y -q "$work/extra-zip.zip" .)
  echo "  $extra ($(du -sm --apparent-size "$extra" | cut -f1) MiB, $(find "$extra" -type f | wc -l) files) vs zip -5 -r -y:"
  zip_data=$(data_bytes "$work/extra-zip.zip")
  for level in 4 5 6; do
    ZIP_TOOL_LEVEL=$level /usr/bin/time -o "$work/time" -f '%U %S' taskset -c "$many" "$tool" "$work/extra.zip" "$extra" > /dev/null
    read -r user sys < "$work/time"
    python3 -c "print(f'    level $level: archive {100 * ($(stat -c %s "$work/extra.zip") / $(stat -c %s "$work/extra-zip.zip") - 1):+.2f}%, Deflate data {100 * ($(data_bytes "$work/extra.zip") / $zip_data - 1):+.2f}%, {$user + $sys:.2f} s cpu')"
  done
  rm -f "$work/extra.zip" "$work/extra-zip.zip"
done
rm -f "$work/l.zip"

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

python3 - "$work" "$tree_mib" "$release_kib" "$same_archive" "$cpus_many" <<'PY'
import os, statistics, sys
work, mib, release_kib, same_archive, cpus_many = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], int(sys.argv[5])
def runs(name):
    with open(os.path.join(work, name.replace(" ", "_") + ".runs")) as f:
        return [tuple(map(float, line.split())) for line in f]
def median(name, field):
    return statistics.median(r[field] for r in runs(name))
def ratio(slow, fast):
    # the median of the ratios of each round: the two runs of a round saw the same load
    return statistics.median(a[0] / b[0] for a, b in zip(runs(slow), runs(fast)))
WALL, CPU, PEAK, BYTES = range(4)
for name in ("zip-5 many", "zip_tool many", "zip-5 two", "zip_tool two", "zip_tool one"):
    print(f"median {name:<22} {median(name, WALL):7.2f} s wall {median(name, CPU):7.2f} s cpu {median(name, PEAK) / 1024:6.1f} MiB")
# What the encoder holds at most: buffers of one block size and 1% (three per worker in
# flight, four more, three on the walking thread), a compressor per worker, and the
# program itself (about 4 MiB).
MIB = 1 << 20
buffer = (1049635 + 5 + 8192) / MIB
def bound(workers):
    buffers = 3 if workers == 1 else 3 * workers + 7
    return buffers * buffer + workers * 0.64 + 4
print(f"throughput zip_tool: {mib / median('zip_tool many', WALL):.0f} MiB/s on many cores, {mib / median('zip_tool two', WALL):.0f} on two, {mib / median('zip_tool one', WALL):.0f} on one; zip -5: {mib / median('zip-5 many', WALL):.0f} MiB/s")
print(f"CPU time zip_tool vs zip -5: {median('zip_tool many', CPU) / median('zip-5 many', CPU):.2f} on many cores, {median('zip_tool one', CPU) / median('zip-5 two', CPU):.2f} on one")
print(f"speed vs zip -5 on many cores: {ratio('zip-5 many', 'zip_tool many'):.2f}x (target 18x)")
print(f"speed vs zip -5 on two cores: {ratio('zip-5 two', 'zip_tool two'):.2f}x (target 2.5x)")
print(f"speed vs 7z -mmt=on, many cores: {runs('7z many')[0][WALL] / median('zip_tool many', WALL):.2f}x; two cores: {runs('7z two')[0][WALL] / median('zip_tool two', WALL):.2f}x")
print(f"single core vs zip -5: {ratio('zip-5 two', 'zip_tool one'):.2f}x")
print(f"archive size vs zip -5: {100 * (runs('zip_tool many')[0][BYTES] / runs('zip-5 many')[0][BYTES] - 1):+.2f}% (target at most 0)")
print(f"the same archive on one, two and many cores: {same_archive}")
print(f"peak memory: {runs('zip_tool 64MiB')[0][PEAK] / 1024:.1f} MiB for the 64 MiB file, {runs('zip_tool 1GiB')[0][PEAK] / 1024:.1f} MiB for the 1 GiB file, {median('zip_tool many', PEAK) / 1024:.1f} MiB for the tree (bound {bound(cpus_many):.1f} MiB on {cpus_many} CPUs); {runs('zip_tool 1GiB two')[0][PEAK] / 1024:.1f} MiB on two cores (bound {bound(2):.1f}), {median('zip_tool one', PEAK) / 1024:.1f} MiB on one (bound {bound(1):.1f})")
if release_kib:
    print(f"peak memory of a whole release with the 1 GiB file: {release_kib / 1024:.1f} MiB")
with open("/proc/loadavg") as f:
    print(f"load average after: {' '.join(f.read().split()[:3])} on {os.cpu_count()} CPUs")
PY
