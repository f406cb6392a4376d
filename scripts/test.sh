#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up, builds once (the program, every test suite, the
# micro-benchmarks) and runs every test suite. Extra arguments go to ctest,
# for example `-L fast` or `-R test_cli`.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh all
# Warnings in the project's own code fail the build here and in CI.
./scripts/build.sh -DQUILTORA_BUILD_TESTS=ON -DQUILTORA_WERROR=ON
cd build
ctest --output-on-failure --parallel "$(nproc)" "$@"
