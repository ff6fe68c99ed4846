#!/usr/bin/env bash
# Installs dependencies, builds the release configuration and runs the
# program's main job.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target TracewellDemo
exec build/release/logging/TracewellDemo "$@"
