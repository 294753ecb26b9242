#!/usr/bin/env bash
# Renders the default pipeline of ppbase_pipeline to docs/topology.dot and
# docs/topology.png with Graphviz's dot, installing Debian's graphviz when dot
# is missing.
#
#   tools/render_topology.sh [path/to/ppbase_pipeline]
#
# The runner defaults to the release preset's build
# (cmake --preset release && cmake --build --preset release -j).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runner=${1:-$root/build/release/demo/ppbase_pipeline}

if [[ ! -x $runner ]]; then
    echo "render_topology: no runner at $runner; build it first:" >&2
    echo "  cmake --preset release && cmake --build --preset release -j" >&2
    exit 1
fi
if ! command -v dot >/dev/null 2>&1; then
    echo "render_topology: installing graphviz"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends graphviz
fi

mkdir -p "$root/docs"
# Only the topology matters here; the run's own summary is not kept.
"$runner" --quiet --quiet --count-log --dot "$root/docs/topology.dot"
dot -Tpng -Gdpi=72 "$root/docs/topology.dot" -o "$root/docs/topology.png"
echo "render_topology: wrote docs/topology.dot and docs/topology.png"
