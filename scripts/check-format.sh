#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a C++ file of the project differs from what clang-format makes
# of it, or when a source file (C++, shell, CMake, Python, the resource
# script) lacks its licence line "SPDX-License-Identifier: GPL-3.0-or-later";
# prints the files. `--fix` rewrites the C++ files' formatting instead.
set -euo pipefail
cd "$(dirname "$0")/.."
list=$(git ls-files '*.cpp' '*.h')
mapfile -t files <<<"$list"
if [ -z "$list" ]; then
    echo "No C++ files found to check" >&2
    exit 1
fi
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        bad+=("$f")
    fi
done
if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted (run scripts/check-format.sh --fix):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
unlicensed=()
while IFS= read -r f; do
    if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
        unlicensed+=("$f")
    fi
done < <(git ls-files '*.cpp' '*.h' '*.sh' '*.cmake' '*.py' '*.rc.in' 'CMakeLists.txt' '*/CMakeLists.txt' .ci/run)
if [ ${#unlicensed[@]} -gt 0 ]; then
    echo "No SPDX-License-Identifier line in the first three lines:"
    printf '  %s\n' "${unlicensed[@]}"
    exit 1
fi
