#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is already there. `setup.sh bench` also installs the
# start-up benchmark's timer.
set -euo pipefail
PKGS=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libarchive-dev libssl-dev libgit2-dev libre2-dev libpcre2-dev
  clang libclang-rt-14-dev
  python3 zip unzip bash
  openjdk-17-jre-headless
  libyaml-dev
)
# libyaml-dev: only the YAML comparison benchmark links it (the optimised CI build compiles the
# benchmarks), never the program. hyperfine times the start-up: `setup.sh bench` adds it.
if [ "${1:-}" = bench ]; then
  PKGS+=(hyperfine)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
