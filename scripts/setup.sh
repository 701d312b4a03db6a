#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: prints nothing and touches nothing when all of them are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # engine
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libeigen3-dev libsuitesparse-dev libopenblas-openmp-dev
  # tests and benchmarks (setfacl: the saved photo keeps its ACL)
  libgtest-dev libgmock-dev googletest libbenchmark-dev acl
  # channel and plug-ins
  uuid-dev
  # desktop application
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6 libtiff-dev
  # the digests of a save's marks (libcrypto's SHA-256 uses the processor's SHA instructions)
  libssl-dev
  # the photo tests compare every tag of a photo, maker notes included, before and after with
  # exiftool and exiv2
  libimage-exiftool-perl exiv2
  # pages joined as users join them: libtiff's tiffcp (and tiffinfo to look) and Pillow; map
  # tools' overviews and cloud-optimised files, as gdaladdo and gdal_translate write them
  libtiff-tools python3-pil gdal-bin
  # camera cards for the tests: FAT and exFAT file systems made in files and mounted through FUSE
  # (exfat-fuse over a loop device), as a card reader's cards are
  fuse3 fusefat exfat-fuse exfatprogs dosfstools
  # fuzz targets: clang with its fuzzer and sanitizer runtimes, and its OpenMP runtime
  clang libclang-rt-14-dev libomp-dev
  # the application font
  fonts-open-sans
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
