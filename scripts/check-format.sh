#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes
# of it; prints the files. `--fix` rewrites them instead.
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
