#!/usr/bin/env bash
# Start-up time of `zp version` against a no-op C program, in one hyperfine run, pinned to one
# core; prints the ratio. Usage: bench/startup_bench.sh [path to zp] [core]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine >/dev/null || bash scripts/setup.sh bench
zp=${1:-build/bench/zp}
core=${2:-2}
[ -x "$zp" ] || { echo "no program at $zp (scripts/build.sh bench builds it)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -o "$work/noop" "$work/noop.c"
# A home of its own, so that no configuration file of the user's is read or written.
mkdir -p "$work/home"
HOME="$work/home" taskset -c "$core" hyperfine -N --warmup 50 --runs "${RUNS:-1000}" \
  --export-json "$work/result.json" "$work/noop" "$zp version"
python3 - "$work/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
noop, zp = r[0]["mean"], r[1]["mean"]
print(f"zp version {zp * 1e3:.2f} ms, no-op {noop * 1e3:.2f} ms: ratio {zp / noop:.2f}x (target <= 2.5x)")
PY
