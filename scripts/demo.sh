#!/usr/bin/env bash
# The main job: builds the plug-in, the simulated SDK and the reference host, then runs the host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/host/qnhost ]; then
  build/default/host/qnhost list
fi
