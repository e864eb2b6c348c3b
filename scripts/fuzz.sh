#!/usr/bin/env bash
# Builds every libFuzzer target in fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (build/fuzz), then runs each for the given number of seconds, one after the other.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default: 60 seconds, every target)
# Targets: yaml_reader, yaml_roundtrip, template, expr, blueprint, properties, semver, server_json.
# New inputs go to build/fuzz/corpus/<target>; the checked-in seeds in fuzz/corpus/ stay as they
# are. A crash, a leak or a hang (an input running longer than 10 seconds) stops the run with the
# input saved in build/fuzz/artifacts/. FUZZ_FLAGS adds libFuzzer flags (say "-jobs=2").
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for f in fuzz/*_fuzz.cc; do
    n=$(basename "$f" _fuzz.cc)
    targets+=("$n")
  done
fi
out=build/fuzz
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZP_FUZZ=ON -DZP_SANITIZE=ON -DZP_TESTS=OFF -DZP_BENCH=OFF >/dev/null
build=()
for t in "${targets[@]}"; do build+=("${t}_fuzz"); done
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target "${build[@]}"
mkdir -p "$out/artifacts"
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  dict=()
  case "$t" in yaml_*) dict=(-dict=fuzz/yaml.dict) ;; esac
  mkdir -p "$out/corpus/$t"
  echo "== $t for ${seconds}s"
  "$out/fuzz/${t}_fuzz" "$out/corpus/$t" "$seeds" "${dict[@]}" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/${t}-" -print_final_stats=1 ${FUZZ_FLAGS:-}
done
