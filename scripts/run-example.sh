#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job on the bundled example:
# `zp blueprint` instantiates examples/blueprints/hello-service with its answers file in a
# scratch folder (HOME there too, so the user's configuration is left alone), then shows what
# was generated.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
root=$(pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zp-example.XXXXXX")
mkdir -p "$scratch/home" "$scratch/project"
echo "== zp blueprint in $scratch/project"
# The final confirmation is a terminal prompt: run under a pseudo-terminal and answer it.
(cd "$scratch/project" && printf 'y\n' | HOME="$scratch/home" script -qec \
  "'$root/build/release/zp' blueprint -l '$root/examples/blueprints' -b hello-service -a '$root/examples/blueprints/hello-service/__test__/answers.yaml'" /dev/null)
echo
echo "== generated files"
(cd "$scratch/project" && find . -type f | sort)
for f in README.md k8s/deployment.yaml kelvanor/values.zpvals; do
  echo
  echo "== $f"
  cat "$scratch/project/$f"
done
