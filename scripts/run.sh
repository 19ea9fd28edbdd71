#!/usr/bin/env bash
# Builds (installing what is missing) and runs the main job: the host
# application renders the example scene through the plug-in.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
build="${VX_BUILD_DIR:-$here/build}"
mkdir -p "$build/examples"
"$build/bin/vexo" render "$here/examples/shadows.json" -o "$build/examples/shadows.png"
echo "Wrote $build/examples/shadows.png"
