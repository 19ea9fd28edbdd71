#!/usr/bin/env bash
# Builds (installing what is missing) and runs the main job: the host
# application loads the plug-in and describes it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh"
build="${VX_BUILD_DIR:-$here/build}"
"$build/bin/vexo" plugins
