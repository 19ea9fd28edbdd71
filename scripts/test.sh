#!/usr/bin/env bash
# Builds (installing what is missing) and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/build.sh" "$@"
build="${VX_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
# glibc fills each allocation with this byte's complement, so that a read of
# memory never written shows (a float of 0xfe bytes is past any scene's range).
# AddressSanitizer ignores it and fills with its own byte (sanitizers/).
export MALLOC_PERTURB_="${MALLOC_PERTURB_:-1}"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
