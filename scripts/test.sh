#!/usr/bin/env bash
# The whole test run, from a fresh Debian machine: installs what is missing, checks the
# format and which folder includes which, builds and runs every test in the release
# build and again under AddressSanitizer and UndefinedBehaviorSanitizer, builds a Release
# with clang and runs its unit tests, then runs each fuzz target for a bounded time.
# Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.py

scripts/build.sh release
(cd build && ctest --output-on-failure -j "$jobs")

scripts/build.sh asan
(cd build-asan && ctest --output-on-failure -j "$jobs")

scripts/build.sh clang
(cd build-clang && ctest --output-on-failure -j "$jobs" -E '^e2e\.')

scripts/build.sh fuzz
scripts/run-fuzzers.sh build-fuzz "${FUZZ_SECONDS:-60}"
