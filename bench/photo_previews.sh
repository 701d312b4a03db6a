#!/usr/bin/env bash
# photo_previews.sh BUILD_DIR [WORK_DIR]: makes photos with previews and the same photos without
# them, as the tools that write previews make them, and runs photo_preview_bench over the pairs:
#   - an 8448 x 8448 RGB photo (LZW) with 4 overviews made by gdaladdo (average), beside it alone;
#   - a 4000 x 3000 RGB photo with four reduced-resolution pages of 3999 x 3000 (the photo
#     reduced by ImageMagick, marked reduced with tiffset), beside it alone;
#   - a 2658 x 2667 grey photo (LZW) with 4 overviews made by gdaladdo (average), beside it alone.
# Needs gdal-bin, ImageMagick, libtiff-tools and python3-pil with numpy; the files (about 1 GB)
# go to WORK_DIR, kept there (and made again only when missing) for runs of other builds, or to
# a new temporary folder removed at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
samples=$(cd "$(dirname "$0")/../samples" && pwd)
if [ $# -ge 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
if [ ! -f grey_overviews.tif ]; then
# A photo-like picture: the sample photo enlarged, with fine noise so that it is not smooth.
/usr/bin/python3 - "$samples/chelsea.tif" <<'PY'
import sys
import numpy as np
from PIL import Image
base = Image.open(sys.argv[1]).convert('RGB')
rng = np.random.default_rng(1)
for name, (w, h), mode in [('big.tif', (8448, 8448), 'RGB'), ('photo.tif', (4000, 3000), 'RGB'),
                           ('grey.tif', (2658, 2667), 'L')]:
    a = np.asarray(base.convert(mode).resize((w, h), Image.BICUBIC)).astype(np.int16)
    a += rng.integers(-6, 7, size=a.shape, dtype=np.int16)
    Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(name, compression='tiff_lzw')
PY
cp big.tif big_overviews.tif
gdaladdo -q -r average big_overviews.tif 2 4 8 16
convert photo.tif -resize '3999x3000!' reduced.tif
tiffcp -c lzw photo.tif reduced.tif reduced.tif reduced.tif reduced.tif photo_reduced_pages.tif
for d in 1 2 3 4; do tiffset -d $d -s 254 1 photo_reduced_pages.tif; done
cp grey.tif grey_overviews.tif
gdaladdo -q -r average grey_overviews.tif 2 4 8 16
fi
"$build/bench/photo_preview_bench" --rounds 5 big_overviews.tif big.tif photo_reduced_pages.tif \
  photo.tif grey_overviews.tif grey.tif
