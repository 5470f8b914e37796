#!/usr/bin/env bash
# Times the page's selection tree in headless Chromium on a generated scan result of 200,000 nodes: the
# tree on screen after the scan's answer (goal < 1 s), ticking a top-level row (< 50 ms), opening a folder
# of 10,000 children (< 200 ms). Prints the load average too: the figures are only as quiet as the machine.
# Usage: bench/page_tree_bench.sh [nodes] [runs]   (needs a release build and `npm ci`)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${FERRYWISE_BIN:-build/release/ferrywise}
[ -x "$bin" ] || { echo "build $bin first: cmake --preset release && cmake --build --preset release" >&2; exit 2; }
[ -d node_modules/playwright-core ] || { echo "install the page tools first: npm ci" >&2; exit 2; }
FERRYWISE_BIN="$(realpath "$bin")" exec node bench/page_tree_bench.mjs "$@"
