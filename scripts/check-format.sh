#!/usr/bin/env bash
# Fails when a C++ source is not formatted by the checked-in .clang-format (clang-format 14;
# CLANG_FORMAT names another binary of it).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs -r "${CLANG_FORMAT:-clang-format}" --dry-run -Werror
