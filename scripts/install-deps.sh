#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtscript5-dev qt5-image-formats-plugins
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libembree-dev libopenimageio-dev libopencv-core-dev
  # The RIB reader reads gzip-compressed files and archives; vexo deflates its PNG images itself.
  zlib1g-dev
  # The "file" display writes TIFF through libtiff, so that a render loads OpenImageIO only for textures.
  libtiff-dev
  # OpenImageIO's CMake package names its command-line tools (iconvert, maketx...)
  # as imported targets and fails at configure when they are missing.
  openimageio-tools
  clang libclang-rt-14-dev clang-format
  # The window's screenshot test runs vexo on a virtual X server; the window needs a font to show text.
  xvfb xauth fonts-dejavu-core
  # vexo farm submits to Slurm; the farm tests run a one-node cluster (scripts/local-slurm.sh).
  slurm-wlm munge
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
