#!/usr/bin/env bash
# Installs the built project into a temporary prefix, builds the consumer against it and runs
# both the consumer and the installed qnhost. Arguments: the build tree and a scratch folder.
set -euo pipefail
build=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch" && mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$here" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$here/chips.yaml"
"$scratch/prefix/bin/qnhost" --log-dir "$scratch/logs" list
