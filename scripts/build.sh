#!/usr/bin/env bash
# Configures and builds one flavour: "release" (the program), "test" (tests with sanitizers),
# "bench", "release-all" (every target optimised, warnings as errors: what CI checks so that a
# warning only optimised builds show cannot slip in), or "clang" (libraries and tests built with
# clang, warnings as errors).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$flavour" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_TESTS=OFF -DZP_BENCH=OFF >/dev/null
    cmake --build build/release -j "$jobs" --target zp
    ;;
  test)
    # Every host the program could reach points at a closed loopback port in tests.
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZP_TESTS=ON -DZP_SANITIZE=ON -DZP_WERROR=ON \
      -DZP_DOWNLOAD_HOST=http://127.0.0.1:9 -DZP_ARTIFACT_HOST=http://127.0.0.1:9 \
      -DZP_GITHUB_API_URL=http://127.0.0.1:9 >/dev/null
    cmake --build build/test -j "$jobs"
    ;;
  bench)
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZP_TESTS=OFF -DZP_BENCH=ON >/dev/null
    cmake --build build/bench -j "$jobs"
    ;;
  release-all)
    cmake -S . -B build/release-all -G Ninja -DCMAKE_BUILD_TYPE=Release -DZP_TESTS=ON -DZP_BENCH=ON -DZP_WERROR=ON >/dev/null
    cmake --build build/release-all -j "$jobs"
    ;;
  clang)
    # The libraries and tests with clang as well, warnings as errors; no sanitizers.
    cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZP_TESTS=ON -DZP_BENCH=OFF -DZP_WERROR=ON \
      -DZP_DOWNLOAD_HOST=http://127.0.0.1:9 -DZP_ARTIFACT_HOST=http://127.0.0.1:9 \
      -DZP_GITHUB_API_URL=http://127.0.0.1:9 >/dev/null
    cmake --build build/clang -j "$jobs"
    ;;
  *) echo "usage: $0 release|test|bench|release-all|clang" >&2; exit 2 ;;
esac
