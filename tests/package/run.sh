#!/usr/bin/env bash
# Installs the built project into a temporary prefix, builds the consumer and the host against
# it (with CMake, and the host once more with pkg-config) and runs them and the installed
# qnhost. Arguments: the build tree and a scratch folder.
set -euo pipefail
build=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch" && mkdir -p "$scratch/logs"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$here" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$here/chips.yaml"
plugin=$(find "$scratch/prefix" -name libBrixHwlib.so)
"$scratch/consumer/host" "$plugin" "$scratch/logs"
pc=$(dirname "$(find "$scratch/prefix" -name brix-hwlib.pc)")
export PKG_CONFIG_PATH="$pc"
test "$(pkg-config --modversion brix-hwlib)" = "$("$scratch/prefix/bin/qnhost" --version | sed -n 's/^qnhost //p')"
# shellcheck disable=SC2046
c++ -std=c++20 "$here/host.cpp" -o "$scratch/pkg-config-host" $(pkg-config --cflags --libs brix-hwlib)
"$scratch/pkg-config-host" "$(pkg-config --variable=plugin brix-hwlib)" "$scratch/logs"
"$scratch/prefix/bin/qnhost" --log-dir "$scratch/logs" list
