#!/usr/bin/env bash
# Installs dependencies, builds the release configuration and runs the
# program's demo on a simulated desktop (tools/demo/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)" --target brivel-demo store-service
exec tools/demo/demo.sh build/release "$@"
