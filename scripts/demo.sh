#!/usr/bin/env bash
# The main job: builds the plug-in, the simulated SDK and the reference host, then runs one
# data-driven measurement on a simulated Timepix3 readout and writes its hit map.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
out=build/demo
mkdir -p "$out"
export BRIX_SIM_SETUP="$PWD/scripts/demo-setup.yaml"
build/default/host/qnhost --log-dir "$out" list
build/default/host/qnhost --log-dir "$out" measure --time 1 --preview "$out/preview.png"
