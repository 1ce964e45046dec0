#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config clang-format
          libyaml-cpp-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libpng-dev libcpp-httplib-dev nlohmann-json3-dev python3-numpy
          # the live view's browser test: headless Chromium driven by Selenium
          chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
