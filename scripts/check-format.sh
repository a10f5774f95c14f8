#!/usr/bin/env bash
# Fails when a C++ file of the project differs from its clang-format style.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ((${#files[@]} > 0)); then
    clang-format --dry-run --Werror "${files[@]}"
fi
echo "Formatting: ${#files[@]} files checked"
