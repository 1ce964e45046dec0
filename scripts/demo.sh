#!/usr/bin/env bash
# The main job: builds the plug-in, the simulated SDK and the reference host, then runs one
# data-driven measurement on a simulated Timepix3 readout in a field of clusters and tracks,
# saves its raw packets and preview, decodes the raw file again into text and binary pixel
# files by replaying it, and clusters the hits.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
# Only what the demo runs, one compiler a core: the tests are built by scripts/test-all.sh.
cmake --build --preset default -j "$(nproc)" --target BrixHwlib brix_sim qnhost
out=build/demo
mkdir -p "$out"
rm -f "$out"/run.* "$out"/centroids.png
export BRIX_SIM_SETUP="$PWD/scripts/demo-setup.yaml"
qnhost=build/default/host/qnhost
"$qnhost" --log-dir "$out" list
"$qnhost" --log-dir "$out" stream --time 1 --out "$out/run.t3r" --preview "$out/preview.png"
"$qnhost" --log-dir "$out" stream --replay "$out/run.t3r" --out "$out/run.t3pa"
"$qnhost" --log-dir "$out" stream --replay "$out/run.t3r" --out "$out/run.t3p" \
  --clusters "$out/run.clusters" --centroid-image "$out/centroids.png"
"$qnhost" --log-dir "$out" cluster "$out/run.t3r" --out "$out/run.csv"
echo "demo: files in $out (run.t3r, run.t3pa, run.t3p with their .info files, the clusters" \
     "run.clusters and run.csv, preview.png, centroids.png)"
