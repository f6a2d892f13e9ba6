#!/usr/bin/env bash
# Installs everything the project needs to build, test, package and run a local release
# on a Debian machine: compilers, libraries and tools from Debian's archive (dpkg-dev and
# file for the Debian package, groff and man for its man page, Ceph's monitor, OSD and
# RADOS Gateway for the tests against a production S3 engine), the pinned npm test peer
# with `npm ci`. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev libpugixml-dev libgtest-dev
  clang libclang-rt-14-dev clang-format
  python3 unzip zip libarchive-tools p7zip-full time
  dpkg-dev file groff-base man-db
  ceph-mon ceph-osd radosgw ceph-common
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The signature cross-check needs botocore in the python3 that runs the tests.
python3 -c 'import botocore' >/dev/null 2>&1 || packages+=(python3-botocore)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The S3-compatible test peer, pinned by its lockfile, installed when any locked package
# is missing or of another version. A node_modules that is a link (to another checkout's)
# is left alone: npm ci empties the directory node_modules points to before it installs.
peer=scripts/s3peer
if [ -f "$peer/package-lock.json" ] && [ ! -L "$peer/node_modules" ] && ! python3 - "$peer" <<'CHECK'
import json, os, sys
peer = sys.argv[1]
with open(os.path.join(peer, "package-lock.json")) as f:
    locked = json.load(f)["packages"]
for path, entry in locked.items():
    if not path or entry.get("optional"):
        continue
    try:
        with open(os.path.join(peer, path, "package.json")) as f:
            installed = json.load(f).get("version")
    except (OSError, ValueError):
        sys.exit(1)
    if installed != entry.get("version"):
        sys.exit(1)
CHECK
then
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
fi
