/* A C program linked only to the shared library: smart paint through the public header on a photo
 * composed as a F + (1 - a) B, with a keep and a cut stroke already painted. Exits with 0 when the
 * result is ZO_OK, flags is 4 and the band's alpha falls from the keep side to the cut side. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zoipellix40.h"

enum { W = 120, H = 64, RAMP_START = 50, RAMP_END = 70 };

int main(void)
{
  static uint8_t image[H][W * 4];
  static uint8_t map[H][W];
  static uint8_t aux[H][W];
  const int fg[3] = {220, 160, 0};
  const int bg[3] = {20, 60, 200};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int step = x < RAMP_START ? 0 : x > RAMP_END ? RAMP_END - RAMP_START : x - RAMP_START;
      for (int c = 0; c < 3; ++c)
        image[y][4 * x + c] = (uint8_t)(bg[c] + (fg[c] - bg[c]) * step / (RAMP_END - RAMP_START));
      image[y][4 * x + 3] = 255;
      /* Earlier alpha 0, a cut stroke on the left and a keep stroke on the right. */
      map[y][x] = x < 30 ? ZO_MAP_CUT : x >= 90 ? ZO_MAP_KEEP : 0;
      aux[y][x] = map[y][x];
    }
  }

  ZOPSStructMsk2 req;
  memset(&req, 0, sizeof req);
  req.image = &image[0][0];
  req.imageStride = W * 4;
  req.map = &map[0][0];
  req.mapStride = W;
  req.aux = &aux[0][0];
  req.auxStride = W;
  req.width = W;
  req.height = H;
  req.roiWidth = W;
  req.roiHeight = H;

  const int32_t result = zoSmartPaintAlphaSmooth(&req, 1, 1.0f);
  if (result != ZO_OK) {
    fprintf(stderr, "result %d: %s\n", (int)result, getErrMsg());
    return 1;
  }
  if (req.flags != 4) {
    fprintf(stderr, "flags %d\n", (int)req.flags);
    return 2;
  }
  const int y = H / 2;
  int previous = 256;
  for (int x = 85; x >= 35; x -= 5) {
    const int a = map[y][x];
    printf("%d ", a);
    if (a > previous + 2) {
      fprintf(stderr, "\nalpha rises towards the cut side at column %d\n", x);
      return 3;
    }
    previous = a;
  }
  printf("\n");
  if (map[y][85] < 200 || map[y][35] > 55) {
    fprintf(stderr, "band alpha does not fall from keep to cut: %d .. %d\n", map[y][85],
            map[y][35]);
    return 4;
  }
  return 0;
}
