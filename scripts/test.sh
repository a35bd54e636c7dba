#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j "$jobs"
# The end-to-end runs mostly wait on real time, so run more of them than cores.
ctest --test-dir build --output-on-failure -j "$((jobs * 2))"
