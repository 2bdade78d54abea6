#!/usr/bin/env bash
# On a fresh Debian 12 machine: installs what is needed, builds the Release tree and runs the sample host and the
# load test against each other on 127.0.0.1 for a short run with the built-in defaults (100 clients, 10 s),
# printing the per-second lines and the summary. Exits with the load test's status. Options after the command go
# to the load test (see build/release/tools/tarn_loadtest --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target tarn_server_host tarn_loadtest
exec scripts/loadtest-pair.sh build/release/tools "$@"
