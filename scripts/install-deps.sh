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

# The S3-compatible test peer, pinned by its lockfile.
if [ -f scripts/s3peer/package-lock.json ]; then
  (cd scripts/s3peer && npm ci --no-audit --no-fund --loglevel=error)
fi
