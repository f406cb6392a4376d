#!/usr/bin/env bash
# Sets everything up, builds once (the program, every test suite, the
# micro-benchmarks) and runs every test suite. Extra arguments go to ctest,
# for example `-L fast` or `-R test_cli`.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh all
./scripts/build.sh -DQUILTORA_BUILD_TESTS=ON
cd build
ctest --output-on-failure --parallel "$(nproc)" "$@"
