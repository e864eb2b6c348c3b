#!/usr/bin/env bash
# Builds the YAML reader fuzz target with clang and libFuzzer (separately from
# the CMake build) and runs it for a bounded time.
# Usage: scripts/fuzz-yaml.sh [seconds] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
shift || true
out=build/fuzz
mkdir -p "$out" "$out/corpus"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. yaml/apic.cc yaml/readerc.cc yaml/scannerc.cc yaml/parserc.cc fuzz/yaml_reader_fuzz.cc \
  -o "$out/yaml_reader_fuzz"
# New inputs go to the scratch corpus; the checked-in seeds stay as they are.
exec "$out/yaml_reader_fuzz" "$out/corpus" fuzz/corpus/yaml \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/yaml.dict -print_final_stats=1 "$@"
